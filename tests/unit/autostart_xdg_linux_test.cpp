// The XDG autostart entry: what enable writes (checked by desktop-file-validate
// and parsed back the way a session reads it), query, disable, and the
// facility's registration.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "shell/linux/autostart_xdg.h"
#include "shell/linux/gobject.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using veltrana::shell::linux_backend::desktop_exec;
using veltrana::shell::linux_backend::XdgAutostart;

namespace {

// An unreadable or missing path gives an empty string rather than an error, so a check against
// expected text fails instead of the test stopping.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent directories are created first so each case can put its entry under a fresh temporary
// tree; the stream is a temporary, so it is flushed and closed by the end of the statement, before
// any facility reads the file.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// desktop-file-validate's verdict: empty when the file passes.
std::string validate(const fs::path& p) {
  // The path is put in single quotes for the shell, and standard error is merged into the pipe so
  // the validator's complaints are part of the verdict.
  std::string cmd = "desktop-file-validate '" + p.string() + "' 2>&1";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return "popen failed";
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose gives the command's wait status; a failing run that printed nothing still yields a
  // non-empty verdict, so it cannot pass as empty.
  int status = pclose(pipe);
  if (status != 0 && out.empty()) out = "exit status " + std::to_string(status);
  return out;
}

// The entry as a session reads it: the Exec value through GKeyFile, split by
// g_shell_parse_argv, with "%%" as a literal "%".
std::vector<std::string> exec_argv(const fs::path& p) {
  using namespace veltrana::shell::linux_backend;
  // Any failure (no file, no Exec key, an Exec that does not parse) returns an empty vector, which
  // never equals the expected argv, so the comparison fails rather than the test crashing.
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), p.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
  GCharPtr exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
  if (!exec) return {};
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(exec.get(), nullptr, &parsed, nullptr)) return {};
  StrvPtr argv(parsed);
  std::vector<std::string> out;
  for (gchar** a = argv.get(); *a; ++a) {
    std::string arg = *a, plain;
    // Collapses each "%%" to "%" and keeps a lone "%": for "100%%" it copies '1', '0', '0', '%',
    // then skips the second '%', giving "100%".
    for (std::size_t i = 0; i < arg.size(); ++i) {
      plain += arg[i];
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    out.push_back(plain);
  }
  return out;
}

}  // namespace

TEST(XdgAutostart, EnableWritesAValidEntryThatRoundTrips) {
  // Plain path, path with spaces, and a path holding quotes, '$', backquotes, a backslash, '%',
  // '#' and parentheses, characters that Exec quoting or shell-style splitting treat specially.
  const std::vector<std::string> executables = {
      "/opt/veltrana/bin/veltrana",
      "/home/ana/Mis Programas/Veltrana Desktop/veltrana",
      R"(/tmp/raro "comillas" $HOME `uno` \barra 100% #(x)'y'/veltrana)",
  };
  for (const std::string& exe : executables) {
    SCOPED_TRACE(exe);
    // A new directory per path, so the autostart directory starts missing and the file count below
    // is exact.
    TempDir tmp("autostart-test");
    const fs::path entry = tmp.path() / "config" / "autostart" / "ar.example.app.desktop";
    XdgAutostart facility(entry, {exe, "--autostart"}, "Veltrana");

    // Before enable no entry exists, so query must report false.
    ASSERT_EQ(facility.query(), false);
    ASSERT_TRUE(facility.enable().has_value());
    EXPECT_EQ(validate(entry), "");
    // The round trip: parsing the written Exec the way a session does must give back exactly the
    // argv given to the constructor.
    EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{exe, "--autostart"}));
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Veltrana\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=" + std::string(veltrana::build::kAppId) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment=Abre Veltrana en la bandeja al iniciar la sesión\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Terminal=false\n"), std::string::npos) << text;
    EXPECT_EQ(facility.query(), true);

    // Enabling over an existing entry must succeed and leave it registered.
    ASSERT_TRUE(facility.enable().has_value());  // twice is fine
    EXPECT_EQ(facility.query(), true);
    // Nothing but the entry is left in the directory (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    // disable removes the file; a second disable, with nothing to remove, must still succeed.
    ASSERT_TRUE(facility.disable().has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(facility.query(), false);
    EXPECT_TRUE(facility.disable().has_value());  // nothing registered: no error
  }
}

TEST(XdgAutostart, PathWithSpacesIsQuoted) {
  // Arguments without special characters stay bare; one with a space is double-quoted, and inside
  // the quotes '$' and '"' get a backslash while '%' is doubled, so "100%" becomes "100%%".
  EXPECT_EQ(desktop_exec({"/usr/bin/veltrana", "--autostart"}), "/usr/bin/veltrana --autostart");
  EXPECT_EQ(desktop_exec({"/a b/veltrana", "--autostart"}), "\"/a b/veltrana\" --autostart");
  EXPECT_EQ(desktop_exec({"/a b/$x\"y\"/100%", "--autostart"}), R"("/a b/\$x\"y\"/100%%" --autostart)");
}

TEST(XdgAutostart, QueryReadsOnlyAValidEnabledEntryForThisProgram) {
  const std::string exe = "/opt/Veltrana Desktop/veltrana";
  const std::string good_exec = "Exec=\"/opt/Veltrana Desktop/veltrana\" --autostart\n";
  struct Case {
    const char* what;
    std::string text;
    bool expected;
  };
  // query is true only for a Type=Application entry that is neither hidden nor explicitly disabled
  // and whose Exec parses to exactly this program's argv; an unquoted path, a missing argument or
  // an extra field code each make it false.
  const std::vector<Case> cases = {
      {"as written", "[Desktop Entry]\nType=Application\nName=V\n" + good_exec, true},
      {"enabled key explicitly true",
       "[Desktop Entry]\nType=Application\nName=V\n" + good_exec + "X-GNOME-Autostart-enabled=true\n", true},
      {"disabled", "[Desktop Entry]\nType=Application\nName=V\n" + good_exec + "X-GNOME-Autostart-enabled=false\n",
       false},
      {"hidden", "[Desktop Entry]\nType=Application\nName=V\n" + good_exec + "Hidden=true\n", false},
      {"not an application", "[Desktop Entry]\nType=Link\nName=V\n" + good_exec, false},
      {"another program", "[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/otro --autostart\n", false},
      {"path not quoted",
       "[Desktop Entry]\nType=Application\nName=V\nExec=/opt/Veltrana Desktop/veltrana --autostart\n", false},
      {"without the argument", "[Desktop Entry]\nType=Application\nName=V\nExec=\"/opt/Veltrana Desktop/veltrana\"\n",
       false},
      {"with a field code",
       "[Desktop Entry]\nType=Application\nName=V\n"
       "Exec=\"/opt/Veltrana Desktop/veltrana\" --autostart %u\n",
       false},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=V\n", false},
      {"not a key file", "esto no es una entrada\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp("autostart-test");
    const fs::path entry = tmp.path() / "autostart" / "x.desktop";
    // The text is written directly, not through enable, so query is checked against entries it did
    // not write.
    write_file(entry, c.text);
    XdgAutostart facility(entry, {exe, "--autostart"}, "Veltrana");
    EXPECT_EQ(facility.query(), c.expected);
  }
}

TEST(XdgAutostart, FailuresCarryTheSystemsText) {
  TempDir tmp("autostart-test");
  // The autostart directory cannot be created: a file stands in its way.
  write_file(tmp.path() / "config", "");
  XdgAutostart blocked(tmp.path() / "config" / "autostart" / "x.desktop", {"/bin/v", "--autostart"}, "Veltrana");
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().find("config/autostart"), std::string::npos) << enabled.error();
  EXPECT_NE(enabled.error().find(g_strerror(ENOTDIR)), std::string::npos) << enabled.error();

  // The entry is a directory with something in it: no entry, and not removable.
  const fs::path entry = tmp.path() / "autostart" / "x.desktop";
  // Writing "inside" below x.desktop makes the entry path a non-empty directory.
  write_file(entry / "inside", "");
  XdgAutostart odd(entry, {"/bin/v", "--autostart"}, "Veltrana");
  // A directory is not a readable key file, so query is false.
  EXPECT_EQ(odd.query(), false);
  // A non-empty directory cannot be removed, so disable fails and its error names the entry.
  auto disabled = odd.disable();
  ASSERT_FALSE(disabled.has_value());
  EXPECT_NE(disabled.error().find("x.desktop"), std::string::npos) << disabled.error();
}

TEST(XdgAutostart, RegisteredOnlyWhenTheProgramAsksForIt) {
  using namespace veltrana::shell;
  // Without autostart arguments no facility is made.
  EXPECT_EQ(linux_backend::make_xdg_autostart(std::nullopt), nullptr);

  // With arguments, the entry goes in the user's config directory under autostart, named after the
  // app id.
  auto made = linux_backend::make_xdg_autostart(std::vector<std::string>{"--autostart"});
  auto* facility = dynamic_cast<XdgAutostart*>(made.get());
  ASSERT_NE(facility, nullptr);
  EXPECT_EQ(facility->entry(),
            fs::path(g_get_user_config_dir()) / "autostart" / (std::string(veltrana::build::kAppId) + ".desktop"));
}
