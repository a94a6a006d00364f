// The libnotify notifier against a notification server on a private session
// bus (tests/support/notify_recorder.py): what reaches the bus, hint by hint.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/notifier_libnotify.h"

#include "processes.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
using veltrana::shell::linux_backend::adopt;
using veltrana::shell::linux_backend::VariantPtr;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::vector<json> read_lines(const fs::path& p) {
  std::vector<json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

class LibnotifyNotifier : public ::testing::Test {
 protected:
  // One private bus for the whole program: the process's session connection
  // stays bound to it.
  static void SetUpTestSuite() {
    dir_ = make_temp_dir("notif-bus");
    bus_ = start_private_bus();
    ASSERT_GT(bus_, 0);
    notifier_ = veltrana::shell::linux_backend::make_libnotify_notifier(
        "Veltrana", [] { clicks_.push_back(std::this_thread::get_id()); });

    out_ = dir_ / "notifications.jsonl";
    fail_ = dir_ / "fail";
    caps_ = dir_ / "capabilities";
    fs::path ready = dir_ / "ready";
    recorder_ = spawn_process({"/usr/bin/python3",
                               std::string(VELTRANA_SOURCE_DIR) + "/tests/support/notify_recorder.py", "--out",
                               out_.string(), "--ready", ready.string(), "--fail-file", fail_.string(),
                               "--capabilities-file", caps_.string()});
    ASSERT_GT(recorder_, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); })) << "the recorder never owned its name";
  }
  static void TearDownTestSuite() {
    end_process(recorder_);
    end_private_bus(bus_);
    fs::remove_all(dir_);
  }

  static inline fs::path dir_;
  static inline pid_t bus_ = -1;
  static inline pid_t recorder_ = -1;
  static inline fs::path out_, fail_, caps_;

  // Shared for the program's life: libnotify keeps global state.
  static inline std::shared_ptr<shell::Notifier> notifier_;
  // The threads that heard of a click (only the main thread touches it).
  static inline std::vector<std::thread::id> clicks_;
};

TEST_F(LibnotifyNotifier, SoundAndIdentityBecomeHints) {
  ASSERT_TRUE(notifier_->show({"Veltrana", "Nuevo pedido", "Mesa 4: dos cafés", true, "ar.example.app"}));
  ASSERT_TRUE(notifier_->show({"Veltrana", "Veltrana", "", false, std::nullopt}));
  std::vector<json> lines;
  ASSERT_TRUE(wait_until([&] { return (lines = read_lines(out_)).size() == 2; }));

  const json& loud = lines[0];
  EXPECT_EQ(loud["app_name"], "Veltrana");
  EXPECT_EQ(loud["summary"], "Nuevo pedido");
  EXPECT_EQ(loud["body"], "Mesa 4: dos cafés");
  EXPECT_EQ(loud["expire_timeout"], -1);
  EXPECT_EQ(loud["hints"]["sound-name"], (json{{"type", "s"}, {"value", "message-new-instant"}}));
  EXPECT_EQ(loud["hints"]["desktop-entry"], (json{{"type", "s"}, {"value", "ar.example.app"}}));
  EXPECT_FALSE(loud["hints"].contains("suppress-sound"));
  EXPECT_EQ(loud["app_icon"], "ar.example.app");  // the icon named after the program
  EXPECT_EQ(loud["actions"], json::array());      // nothing to click but alerts

  const json& silent = lines[1];
  EXPECT_EQ(silent["summary"], "Veltrana");
  EXPECT_EQ(silent["body"], "");
  EXPECT_EQ(silent["hints"]["suppress-sound"], (json{{"type", "b"}, {"value", true}}));
  EXPECT_FALSE(silent["hints"].contains("sound-name"));
  EXPECT_FALSE(silent["hints"].contains("desktop-entry"));
}

TEST_F(LibnotifyNotifier, AClickReachesTheProgramOnTheMainThreadOnce) {
  // This thread is the main thread: it owns the main context while it runs it.
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  std::size_t before = read_lines(out_).size();
  ASSERT_TRUE(notifier_->show({"Veltrana", "Nuevo pedido", "Mesa 4", false, std::nullopt, true}));
  std::vector<json> lines;
  ASSERT_TRUE(wait_until([&] { return (lines = read_lines(out_)).size() == before + 1; }));
  EXPECT_EQ(lines.back()["actions"], (json{"default", "Abrir"}));

  // The user clicks it: the server sends ActionInvoked, then closes it.
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications/Clicks",
      "tests.NotifyRecorder.Clicks", "Invoke", g_variant_new("(us)", lines.back()["id"].get<guint32>(), "default"),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(wait_until([&] {
    while (g_main_context_iteration(main, FALSE)) {
    }
    return !clicks_.empty();
  }));
  EXPECT_EQ(clicks_, std::vector<std::thread::id>{std::this_thread::get_id()});

  // A notification that opens nothing has nothing to click.
  ASSERT_TRUE(notifier_->show({"Veltrana", "Veltrana", "x", false, std::nullopt, false}));
  ASSERT_TRUE(wait_until([&] { return (lines = read_lines(out_)).size() == before + 2; }));
  EXPECT_EQ(lines.back()["actions"], json::array());
  g_main_context_release(main);
}

TEST_F(LibnotifyNotifier, TheBodyIsEscapedOnlyForServersThatReadMarkup) {
  const std::string title = "Precio <100 & subiendo";
  const std::string body = "Precio <100 & subiendo: <b>informe</b> \"Q&A\".pdf";
  struct Row {
    std::string capabilities;
    std::string body_seen;
    bool plays_sounds;
  };
  const Row rows[] = {
      {"body,sound", body, true},
      {"body,body-markup,sound", "Precio &lt;100 &amp; subiendo: &lt;b&gt;informe&lt;/b&gt; &quot;Q&amp;A&quot;.pdf",
       true},
      {"body", body, false},
      {"body,body-markup", "Precio &lt;100 &amp; subiendo: &lt;b&gt;informe&lt;/b&gt; &quot;Q&amp;A&quot;.pdf", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.capabilities);
    std::ofstream(caps_) << row.capabilities;
    std::size_t before = read_lines(out_).size();
    ASSERT_TRUE(notifier_->show({"Veltrana", title, body, true, std::nullopt}));
    std::vector<json> lines;
    ASSERT_TRUE(wait_until([&] { return (lines = read_lines(out_)).size() == before + 1; }));
    EXPECT_EQ(lines.back()["summary"], title);  // plain text everywhere
    EXPECT_EQ(lines.back()["body"], row.body_seen);
    EXPECT_EQ(notifier_->plays_sounds(), row.plays_sounds);
  }
  fs::remove(caps_);
}

TEST_F(LibnotifyNotifier, RefusalGivesTheServersText) {
  std::ofstream(fail_) << "Demasiadas notificaciones";
  auto shown = notifier_->show({"Veltrana", "Veltrana", "x", false, std::nullopt});
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().find("Demasiadas notificaciones"), std::string::npos) << shown.error();
  fs::remove(fail_);
}

TEST_F(LibnotifyNotifier, NoServerIsAFailureNotAHang) {
  end_process(recorder_);
  auto shown = notifier_->show({"Veltrana", "Veltrana", "x", false, std::nullopt});
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace
