// The window-state file: what a save leaves for the next run, and a save that
// cannot be made says so on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/linux/window_state.h"
#include "stderr_capture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;

namespace {

using States = std::map<std::string, SavedWindowState, std::less<>>;

TEST(WindowState, ASaveIsReadBackAndKeepsWhatThisRunDidNotTrack) {
  const fs::path root = make_temp_dir("window-state-test");
  const fs::path file = root / "config" / "app" / "window-state.json";
  const States before = {{"main", {800, 600, 10, 20, true}}};
  StderrCapture err;
  save_window_states(file, {{"main", {1024, 700, 30, 40, false}}}, before, {true, true, false});
  auto read = load_window_state(file, "main");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 1024);
  EXPECT_EQ(read->height, 700);
  EXPECT_EQ(read->x, 30);
  EXPECT_EQ(read->y, 40);
  EXPECT_TRUE(read->maximized);  // kept from the saved state
  EXPECT_EQ(err.text(), "");
  // Replaced whole, through its temporary file, and private to the user.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(root);
}

TEST(WindowState, ASaveThatCannotBeMadeWritesOneLine) {
  const fs::path root = make_temp_dir("window-state-test");
  std::ofstream(root / "file") << "x";  // a file where the folder should be
  const fs::path file = root / "file" / "app" / "window-state.json";
  StderrCapture err;
  save_window_states(file, {{"main", {1024, 700, {}, {}, false}}}, {}, {});
  const std::string text = err.text();
  EXPECT_TRUE(text.starts_with("[ventana] no se pudo guardar el estado de la ventana en " + file.string() + ": "))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_FALSE(load_window_state(file, "main"));
  fs::remove_all(root);
}

}  // namespace
