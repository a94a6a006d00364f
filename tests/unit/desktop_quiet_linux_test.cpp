// Do not disturb as the desktop says it, followed while the program runs:
// GNOME's show-banners setting (the memory settings backend stands in for
// dconf) and the Inhibited property of a notification server that lists
// "inhibitions" (tests/support/notify_recorder.py on a private session bus).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/desktop_quiet_watch.h"
#include "shell/linux/gobject.h"

#include "processes.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
using veltrana::shell::linux_backend::adopt;
using veltrana::shell::linux_backend::GObjectPtr;
using veltrana::shell::linux_backend::VariantPtr;

namespace {

// Runs the main loop until `pred` holds, for a minute at the most.
template <class Pred>
bool loop_until(Pred pred) {
  return wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return pred();
  });
}

class DesktopQuietWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
    char tmpl[] = "/tmp/quiet-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bus_ = start_private_bus();
    ASSERT_GT(bus_, 0);
    banners_ = adopt(g_settings_new("org.gnome.desktop.notifications"));
  }
  void TearDown() override {
    watch_.reset();
    end_process(server_);
    end_private_bus(bus_);
    fs::remove_all(dir_);
  }

  void start_server(const std::string& capabilities, bool inhibited = false) {
    fs::path ready = dir_ / "ready";
    fs::remove(ready);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(VELTRANA_SOURCE_DIR) + "/tests/support/notify_recorder.py",
                                     "--out",
                                     (dir_ / "notes.jsonl").string(),
                                     "--ready",
                                     ready.string(),
                                     "--capabilities",
                                     capabilities};
    if (inhibited) argv.push_back("--inhibited");
    server_ = spawn_process(argv);
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); })) << "the recorder never owned its name";
  }

  // What a user does on Plasma: the server's Inhibited property changes.
  void set_inhibited(bool inhibited) {
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                                 "/org/freedesktop/Notifications/Quiet", "tests.NotifyRecorder.Quiet",
                                                 "SetInhibited", g_variant_new("(b)", inhibited), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ASSERT_TRUE(reply);
  }

  bool quiet_becomes(bool expected) {
    return loop_until([&] { return watch_->quiet() == expected; });
  }

  fs::path dir_;
  pid_t bus_ = -1;
  pid_t server_ = -1;
  GObjectPtr<GSettings> banners_;
  std::shared_ptr<shell::DesktopQuiet> watch_;
};

TEST_F(DesktopQuietWatch, FollowsTheServersInhibitionAndForgetsItWhenTheServerGoes) {
  start_server("body,actions,inhibitions", true);
  watch_ = veltrana::shell::linux_backend::make_desktop_quiet_watch();
  EXPECT_TRUE(quiet_becomes(true)) << "inhibited at start";
  set_inhibited(false);
  EXPECT_TRUE(quiet_becomes(false));
  set_inhibited(true);
  EXPECT_TRUE(quiet_becomes(true));
  // Such a server is believed over GNOME's setting.
  g_settings_set_boolean(banners_.get(), "show-banners", FALSE);
  set_inhibited(false);
  EXPECT_TRUE(quiet_becomes(false));
  set_inhibited(true);
  EXPECT_TRUE(quiet_becomes(true));
  // The server ends: its word ends with it; banners off speak again.
  end_process(server_);
  g_settings_set_boolean(banners_.get(), "show-banners", TRUE);
  EXPECT_TRUE(quiet_becomes(false));
}

TEST_F(DesktopQuietWatch, FollowsGnomesBannersAndIgnoresAnInhibitionTheServerDoesNotList) {
  start_server("actions,body,body-markup,icon-static,persistence,sound", true);
  watch_ = veltrana::shell::linux_backend::make_desktop_quiet_watch();
  g_settings_set_boolean(banners_.get(), "show-banners", FALSE);
  EXPECT_TRUE(quiet_becomes(true));
  g_settings_set_boolean(banners_.get(), "show-banners", TRUE);
  EXPECT_TRUE(quiet_becomes(false));
  // Not listed: its Inhibited property and its signal do not count.
  set_inhibited(true);
  for (int i = 0; i < 50; ++i) {
    loop_until([] { return true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(watch_->quiet());
}

}  // namespace
