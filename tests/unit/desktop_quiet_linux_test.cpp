// Do not disturb as the desktops say it, followed while the program runs:
// GNOME's, Cinnamon's and MATE's GSettings keys (schemas of their own
// compiled here, the memory settings backend standing in for dconf), XFCE's
// xfconf property (the real xfconfd on a private session bus), LXQt's file
// (in a temporary folder), and the Inhibited property of a notification
// server that lists "inhibitions" (tests/support/notify_recorder.py, which
// also says which desktop's server it is).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/desktop_quiet_watch.h"
#include "shell/linux/gobject.h"
#include "shell/linux/quiet_rule.h"

#include "processes.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
using shell::linux_backend::adopt;
using shell::linux_backend::GObjectPtr;
using shell::linux_backend::Holder;
using shell::linux_backend::QuietDesktop;
using shell::linux_backend::QuietSignals;
using shell::linux_backend::VariantPtr;

namespace {

// --- which word counts ----------------------------------------------------------

TEST(QuietRule, EachDesktopIsHeardThroughItsOwnSettingAndAnInhibitionOverAll) {
  // Every setting at its quiet value but the one of the desktop in question.
  const QuietSignals all_quiet{.gnome_show_banners = false,
                               .xfce_do_not_disturb = true,
                               .cinnamon_display_notifications = false,
                               .mate_do_not_disturb = true,
                               .lxqt_do_not_disturb = true};
  struct Row {
    QuietDesktop desktop;
    bool QuietSignals::*own;
    bool quiet_value;
  };
  const Row rows[] = {
      {QuietDesktop::Other, &QuietSignals::gnome_show_banners, false},
      {QuietDesktop::Xfce, &QuietSignals::xfce_do_not_disturb, true},
      {QuietDesktop::Cinnamon, &QuietSignals::cinnamon_display_notifications, false},
      {QuietDesktop::Mate, &QuietSignals::mate_do_not_disturb, true},
      {QuietDesktop::Lxqt, &QuietSignals::lxqt_do_not_disturb, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.desktop));
    QuietSignals s = all_quiet;
    s.desktop = row.desktop;
    EXPECT_TRUE(is_quiet(s));
    s.*row.own = !row.quiet_value;  // only its own setting counts
    EXPECT_FALSE(is_quiet(s));
    QuietSignals loud{.desktop = row.desktop};  // nothing set: not quiet
    EXPECT_FALSE(is_quiet(loud));
    // A server that speaks for itself is believed alone.
    s.inhibited = true;
    EXPECT_TRUE(is_quiet(s));
    QuietSignals speaking = all_quiet;
    speaking.desktop = row.desktop;
    speaking.inhibited = false;
    EXPECT_FALSE(is_quiet(speaking));
  }
}

TEST(QuietRule, KnowsTheDesktopsByTheirServersAndSessions) {
  using shell::linux_backend::desktop_of_server;
  using shell::linux_backend::desktop_of_session;
  // What each server answers to GetServerInformation (measured on Debian 12).
  EXPECT_EQ(desktop_of_server("Xfce Notify Daemon", "Xfce"), QuietDesktop::Xfce);
  EXPECT_EQ(desktop_of_server("cinnamon", "GNOME"), QuietDesktop::Cinnamon);
  EXPECT_EQ(desktop_of_server("Notification Daemon", "MATE"), QuietDesktop::Mate);
  EXPECT_EQ(desktop_of_server("lxqt-notificationd", "lxqt.org"), QuietDesktop::Lxqt);
  EXPECT_EQ(desktop_of_server("gnome-shell", "GNOME"), QuietDesktop::Other);
  EXPECT_EQ(desktop_of_server("Plasma", "KDE"), QuietDesktop::Other);
  EXPECT_EQ(desktop_of_server("", ""), QuietDesktop::Other);
  // "matebook-notifier" is not MATE.
  EXPECT_EQ(desktop_of_server("matebook-notifier", "someone"), QuietDesktop::Other);

  EXPECT_EQ(desktop_of_session("XFCE"), QuietDesktop::Xfce);
  EXPECT_EQ(desktop_of_session("X-Cinnamon"), QuietDesktop::Cinnamon);
  EXPECT_EQ(desktop_of_session("MATE"), QuietDesktop::Mate);
  EXPECT_EQ(desktop_of_session("LXQt"), QuietDesktop::Lxqt);
  EXPECT_EQ(desktop_of_session("ubuntu:GNOME"), QuietDesktop::Other);
  EXPECT_EQ(desktop_of_session("Budgie:MATE"), QuietDesktop::Mate);  // the first one known
  EXPECT_EQ(desktop_of_session(""), QuietDesktop::Other);
}

TEST(QuietRule, ReadsLxqtsDoNotDisturbFromItsGeneralGroup) {
  using shell::linux_backend::lxqt_do_not_disturb;
  EXPECT_TRUE(lxqt_do_not_disturb("[General]\ndoNotDisturb=true\nplacement=bottom-right\n"));
  EXPECT_TRUE(lxqt_do_not_disturb("[General]\r\n doNotDisturb = true \r\n"));
  EXPECT_FALSE(lxqt_do_not_disturb("[General]\ndoNotDisturb=false\n"));
  EXPECT_FALSE(lxqt_do_not_disturb("[Other]\ndoNotDisturb=true\n"));
  EXPECT_FALSE(lxqt_do_not_disturb("doNotDisturb=true\n"));  // no group: not General
  EXPECT_FALSE(lxqt_do_not_disturb("[General]\ndoNotDisturbX=true\n"));
  EXPECT_FALSE(lxqt_do_not_disturb(""));
  EXPECT_FALSE(lxqt_do_not_disturb("\x01\xff[General"));
}

// --- the watch, against the real places ------------------------------------------

// Runs the main loop until `pred` holds, for a minute at the most.
template <class Pred>
bool loop_until(Pred pred) {
  return wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return pred();
  });
}

// The three desktops' schemas, as they name their keys.
constexpr const char kSchemas[] = R"xml(<schemalist>
  <schema id="org.gnome.desktop.notifications" path="/org/gnome/desktop/notifications/">
    <key name="show-banners" type="b"><default>true</default></key>
  </schema>
  <schema id="org.cinnamon.desktop.notifications" path="/org/cinnamon/desktop/notifications/">
    <key name="display-notifications" type="b"><default>true</default></key>
  </schema>
  <schema id="org.mate.NotificationDaemon" path="/org/mate/notification-daemon/">
    <key name="do-not-disturb" type="b"><default>false</default></key>
  </schema>
</schemalist>)xml";

constexpr const char kXfconfd[] = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

using SchemaSourcePtr = Holder<GSettingsSchemaSource, g_settings_schema_source_unref>;

class DesktopQuietWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    char tmpl[] = "/tmp/quiet-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "schemas");
    fs::create_directories(dir_ / "empty");
    std::ofstream(dir_ / "schemas" / "quiet.gschema.xml") << kSchemas;
    ASSERT_EQ(std::system(("glib-compile-schemas " + (dir_ / "schemas").string()).c_str()), 0);
    schemas_.reset(g_settings_schema_source_new_from_directory((dir_ / "schemas").c_str(), nullptr, FALSE, nullptr));
    ASSERT_TRUE(schemas_);
    no_schemas_.reset(g_settings_schema_source_new_from_directory((dir_ / "empty").c_str(), nullptr, FALSE, nullptr));
    bus_ = start_private_bus();
    ASSERT_GT(bus_, 0);
    banners_ = settings("org.gnome.desktop.notifications");
    cinnamon_ = settings("org.cinnamon.desktop.notifications");
    mate_ = settings("org.mate.NotificationDaemon");
    // The memory backend outlives each test: every key back to its default.
    for (GSettings* s : {banners_.get(), cinnamon_.get(), mate_.get()}) {
      StrvPtr keys(g_settings_schema_list_keys(schema_of(s)));
      for (char** k = keys.get(); *k; ++k) g_settings_reset(s, *k);
    }
  }
  void TearDown() override {
    watch_.reset();
    // Calls the watch cancelled answer through the main loop, and hold the
    // session connection until then: the next test's bus needs a new one.
    loop_until([] { return true; });
    end_process(server_);
    end_process(xfconfd_);
    end_private_bus(bus_);
    fs::remove_all(dir_);
  }

  using StrvPtr = shell::linux_backend::StrvPtr;
  static GSettingsSchema* schema_of(GSettings* s) {
    GSettingsSchema* schema = nullptr;
    g_object_get(s, "settings-schema", &schema, nullptr);
    g_settings_schema_unref(schema);  // the settings keep theirs
    return schema;
  }

  GObjectPtr<GSettings> settings(const char* id) {
    Holder<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(schemas_.get(), id, FALSE));
    return adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
  }

  void watch(QuietDesktop session = QuietDesktop::Other, bool with_schemas = true) {
    const char* names[] = {"GNOME", "XFCE", "X-Cinnamon", "MATE", "LXQt"};
    watch_ = shell::linux_backend::make_desktop_quiet_watch(
        {.schemas = with_schemas ? schemas_.get() : no_schemas_.get(),
         .config_home = dir_ / "config",
         .current_desktop = names[static_cast<int>(session)]});
  }

  void start_server(const std::string& capabilities, bool inhibited = false,
                    const std::string& identity = "notify-recorder,tests,1.0") {
    fs::path ready = dir_ / "ready";
    fs::remove(ready);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(VELTRANA_SOURCE_DIR) + "/tests/support/notify_recorder.py",
                                     "--out",
                                     (dir_ / "notes.jsonl").string(),
                                     "--ready",
                                     ready.string(),
                                     "--capabilities",
                                     capabilities,
                                     "--server",
                                     identity};
    if (inhibited) argv.push_back("--inhibited");
    server_ = spawn_process(argv);
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); })) << "the recorder never owned its name";
  }

  // XFCE's settings daemon, keeping its files in the test's folder.
  void start_xfconfd() {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    xfconfd_ = spawn_process({kXfconfd});
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_GT(xfconfd_, 0);
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(wait_until([&] {
      VariantPtr owner(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new("(s)", "org.xfce.Xfconf"), G_VARIANT_TYPE("(b)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      gboolean has = FALSE;
      if (owner) g_variant_get(owner.get(), "(b)", &has);
      return has == TRUE;
    })) << "xfconfd never owned its name";
  }

  // What XFCE's notification settings (and xfconf-query) do.
  void set_xfconf(bool dnd) {
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty",
        g_variant_new("(ssv)", "xfce4-notifyd", "/do-not-disturb", g_variant_new_boolean(dnd)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ASSERT_TRUE(reply);
  }

  // What LXQt's notification settings do: Qt writes a new file and renames
  // it into place.
  void write_lxqt(bool dnd) {
    fs::create_directories(dir_ / "config" / "lxqt");
    const fs::path file = dir_ / "config" / "lxqt" / "notifications.conf";
    const fs::path temp = dir_ / "config" / "lxqt" / "notifications.conf.tmp";
    std::ofstream(temp) << "[General]\ndoNotDisturb=" << (dnd ? "true" : "false") << "\nserver_decides=10\n";
    fs::rename(temp, file);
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

  // The main loop turns for a while and the watch still says `expected`.
  bool quiet_stays(bool expected) {
    for (int i = 0; i < 25; ++i) {
      loop_until([] { return true; });
      if (watch_->quiet() != expected) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  fs::path dir_;
  pid_t bus_ = -1;
  pid_t server_ = -1;
  pid_t xfconfd_ = -1;
  SchemaSourcePtr schemas_, no_schemas_;
  GObjectPtr<GSettings> banners_, cinnamon_, mate_;
  std::shared_ptr<shell::DesktopQuiet> watch_;
};

TEST_F(DesktopQuietWatch, FollowsTheServersInhibitionAndForgetsItWhenTheServerGoes) {
  start_server("body,actions,inhibitions", true);
  watch();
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
  start_server("actions,body,body-markup,icon-static,persistence,sound", true, "gnome-shell,GNOME,43.9");
  watch();
  g_settings_set_boolean(banners_.get(), "show-banners", FALSE);
  EXPECT_TRUE(quiet_becomes(true));
  g_settings_set_boolean(banners_.get(), "show-banners", TRUE);
  EXPECT_TRUE(quiet_becomes(false));
  // Not listed: its Inhibited property and its signal do not count.
  set_inhibited(true);
  EXPECT_TRUE(quiet_stays(false));
}

// Each desktop's server: its own setting followed live, every other
// desktop's (left at "quiet", as a setting from another desktop lingers)
// ignored.
TEST_F(DesktopQuietWatch, FollowsTheSettingOfTheDesktopWhoseServerShowsTheAlerts) {
  start_xfconfd();
  struct Desktop {
    std::string server;  // what its GetServerInformation answers
    std::function<void(bool quiet)> set;
  };
  const Desktop desktops[] = {
      {"Xfce Notify Daemon,Xfce,0.7.3", [&](bool q) { set_xfconf(q); }},
      {"cinnamon,GNOME,5.6.8", [&](bool q) { g_settings_set_boolean(cinnamon_.get(), "display-notifications", !q); }},
      {"Notification Daemon,MATE,1.26.0", [&](bool q) { g_settings_set_boolean(mate_.get(), "do-not-disturb", q); }},
      {"lxqt-notificationd,lxqt.org,1.2.0", [&](bool q) { write_lxqt(q); }},
  };
  watch();
  for (const Desktop& d : desktops) d.set(false);
  for (const Desktop& d : desktops) {
    SCOPED_TRACE(d.server);
    start_server("actions,body,body-markup", false, d.server);
    EXPECT_TRUE(quiet_becomes(false));
    d.set(true);
    EXPECT_TRUE(quiet_becomes(true));
    d.set(false);
    EXPECT_TRUE(quiet_becomes(false));
    d.set(true);  // lingers for the next desktop
    end_process(server_);
  }
  // Every desktop's setting says quiet now; GNOME's server hears banners only.
  start_server("actions,body,body-markup,sound", false, "gnome-shell,GNOME,43.9");
  EXPECT_TRUE(quiet_becomes(false));
  g_settings_set_boolean(banners_.get(), "show-banners", FALSE);
  EXPECT_TRUE(quiet_becomes(true));
}

// Without a server the session's desktop counts; a schema, a service or a
// file that is not there says "not quiet", and one that comes later is
// heard.
TEST_F(DesktopQuietWatch, AbsentPlacesSayNotQuietAndPlacesThatComeLaterAreHeard) {
  for (QuietDesktop session :
       {QuietDesktop::Other, QuietDesktop::Xfce, QuietDesktop::Cinnamon, QuietDesktop::Mate, QuietDesktop::Lxqt}) {
    SCOPED_TRACE(static_cast<int>(session));
    watch(session, false);
    EXPECT_TRUE(quiet_stays(false));
  }
  // XFCE's session: xfconfd comes, and goes.
  watch(QuietDesktop::Xfce);
  start_xfconfd();
  set_xfconf(true);
  EXPECT_TRUE(quiet_becomes(true));
  end_process(xfconfd_);
  EXPECT_TRUE(quiet_becomes(false));
  // LXQt's session: the file's folder does not exist when the watch starts.
  watch(QuietDesktop::Lxqt);
  EXPECT_TRUE(quiet_stays(false));
  write_lxqt(true);
  EXPECT_TRUE(quiet_becomes(true));
  fs::remove(dir_ / "config" / "lxqt" / "notifications.conf");
  EXPECT_TRUE(quiet_becomes(false));
  // MATE's session, its schema there: the setting counts before any server.
  watch(QuietDesktop::Mate);
  g_settings_set_boolean(mate_.get(), "do-not-disturb", TRUE);
  EXPECT_TRUE(quiet_becomes(true));
}

}  // namespace
