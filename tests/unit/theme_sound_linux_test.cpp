// Where the desktop's theme sound is looked for: the XDG data directories,
// of which only absolute paths count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/audio.h"
#include "shell/linux/audio_pulse.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets the XDG variables for one test and puts them back after it.
class Environment {
 public:
  Environment() {
    for (const char* name : kNames)
      if (const char* value = ::getenv(name)) saved_.emplace_back(name, value);
  }
  ~Environment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// <root>/sounds/freedesktop/stereo/message-new-instant.oga
fs::path put_theme_sound(const fs::path& root) {
  const fs::path file = root / "sounds/freedesktop/stereo/message-new-instant.oga";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "ogg";
  return file;
}

TEST(ThemeSound, OnlyAbsoluteXdgDataPathsAreSearched) {
  TempDir tmp("theme-sound");
  const Environment restore;
  // Relative paths resolve against the working folder: put the sound there
  // under the relative names, so that a search that used them would find it.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  put_theme_sound(tmp.path() / "rel-home");
  put_theme_sound(tmp.path() / "rel-dir");
  const fs::path home_sound = put_theme_sound(tmp.path() / "home/.local/share");
  const fs::path data_home_sound = put_theme_sound(tmp.path() / "data-home");
  const fs::path system_sound = put_theme_sound(tmp.path() / "system");
  ::setenv("HOME", (tmp.path() / "home").c_str(), 1);

  auto audio = veltrana::shell::linux_backend::make_pulse_audio();
  const auto found = [&] {
    auto file = audio->event_sound_file("message-new-instant");
    return file ? std::optional<fs::path>(*file) : std::nullopt;
  };
  struct Case {
    std::optional<std::string> data_home;  // none: unset
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {(tmp.path() / "data-home").string(), data_home_sound},
      // A relative XDG_DATA_HOME counts as unset: $HOME/.local/share.
      {"rel-home", home_sound},
      {std::nullopt, home_sound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("(unset)"));
    if (c.data_home)
      ::setenv("XDG_DATA_HOME", c.data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(found(), c.expected);
  }

  // Without a sound in the user's folders, the system's are searched: the
  // relative entries are skipped, the absolute one after them is used.
  ::setenv("XDG_DATA_HOME", (tmp.path() / "empty").c_str(), 1);
  ::setenv("HOME", (tmp.path() / "empty").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", ("rel-dir:./rel-dir:" + (tmp.path() / "system").string()).c_str(), 1);
  EXPECT_EQ(found(), system_sound);
  ::setenv("XDG_DATA_DIRS", "rel-dir:./rel-dir", 1);
  EXPECT_FALSE(found());

  fs::current_path(cwd);
}

}  // namespace
