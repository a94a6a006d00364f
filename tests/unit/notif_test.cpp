// Alert delivery: which notifications one answer becomes, which sound it
// asks for, the application identity rule, and what failures leave on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "notify/notification.h"
#include "poller/alerts.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "shell/desktop_quiet.h"
#include "stderr_capture.h"
#include "wait_until.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
namespace poller = veltrana::poller;
namespace notify = veltrana::notify;
using namespace std::chrono_literals;
using poller::Item;
using poller::PlannedNotification;

namespace {

const std::string kMore1 = "Tenés 1 aviso más. Abrí Veltrana para verlo.";

std::vector<Item> titled(int n, std::optional<std::string> first_sound = std::nullopt) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) items.push_back({"t" + std::to_string(i), "b" + std::to_string(i), std::nullopt});
  if (n > 0) items[0].sound = first_sound;
  return items;
}

TEST(PlanDelivery, TitlesTextsAndTheSummary) {
  auto d = poller::plan_delivery({{"  Hola  ", "Texto", std::nullopt}});
  EXPECT_EQ(d.notifications, (std::vector<PlannedNotification>{{"  Hola  ", "Texto", true}}));
  EXPECT_FALSE(d.sound);

  // Absent, empty or blank titles (non-ASCII blanks too) fall back; a missing body is empty.
  for (std::optional<std::string> blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t\r\n"),
        std::optional<std::string>("\u00A0\u2003\u3000")}) {
    d = poller::plan_delivery({{blank, std::nullopt, std::nullopt}});
    ASSERT_EQ(d.notifications.size(), 1u);
    EXPECT_EQ(d.notifications[0].title, "Veltrana");
    EXPECT_EQ(d.notifications[0].body, "");
  }
  // A zero-width space is not white space: the title is kept.
  EXPECT_EQ(poller::plan_delivery({{"\u200B", "", std::nullopt}}).notifications[0].title, "\u200B");

  struct Row {
    int n;
    size_t shown;
    std::string summary;  // empty: none
  };
  for (const Row& row : {Row{5, 5, ""}, Row{6, 6, kMore1}, Row{12, 6, "Tenés 7 avisos más. Abrí Veltrana para verlos."},
                         Row{7, 6, "Tenés 2 avisos más. Abrí Veltrana para verlos."}}) {
    SCOPED_TRACE(row.n);
    d = poller::plan_delivery(titled(row.n, "veltrana_caja.wav"));
    ASSERT_EQ(d.notifications.size(), row.shown);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.notifications[i].title, "t" + std::to_string(i));
    if (!row.summary.empty()) {
      EXPECT_EQ(d.notifications.back(), (PlannedNotification{"Veltrana", row.summary, false}));
    }
  }
}

TEST(PlanDelivery, OneSoundPerBatchChosenFromTheFirstAlert) {
  struct Row {
    std::string name;
    std::vector<Item> items;
    std::optional<std::string> sound;
    bool first_default;
  };
  auto later_valid = titled(3);
  later_valid[1].sound = "veltrana_moneda.wav";
  const Row rows[] = {
      {"catalogue sound", titled(6, "veltrana_moneda.wav"), "veltrana_moneda.wav", false},
      {"no sound", titled(6), std::nullopt, true},
      {"unknown sound", titled(2, "bocina.wav"), std::nullopt, true},
      {"other letter case", titled(2, "Veltrana_Moneda.wav"), std::nullopt, true},
      {"only a later alert names one", later_valid, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto d = poller::plan_delivery(row.items);
    EXPECT_EQ(d.sound, row.sound);
    ASSERT_FALSE(d.notifications.empty());
    EXPECT_EQ(d.notifications[0].default_sound, row.first_default);
    for (size_t i = 1; i < d.notifications.size(); ++i) EXPECT_FALSE(d.notifications[i].default_sound) << i;
  }
}

// Records what reaches the desktop; fails when told to, or hangs until
// released like a server that does not answer.
class FakeNotifier : public shell::Notifier {
 public:
  shell::Status show(const shell::Notification& n) override {
    std::unique_lock lock(mutex);
    shown.push_back(n);
    changed.notify_all();
    changed.wait(lock, [&] { return !hang; });
    if (!fail_with.empty()) return std::unexpected(fail_with);
    return {};
  }
  bool plays_sounds() override { return server_sound; }
  void release() {
    {
      std::lock_guard lock(mutex);
      hang = false;
    }
    changed.notify_all();
  }
  bool wait_for(size_t count) {
    return wait_until(mutex, changed, [&] { return shown.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::Notification> shown;
  std::string fail_with;
  bool hang = false;
  bool server_sound = true;
};

shell::App make_app(shell::Runtime& runtime, std::shared_ptr<shell::Notifier> notifier,
                    const shell::AppConfig& config = veltrana::app::app_config()) {
  shell::Services services;
  services.notifier = std::move(notifier);
  shell::Dirs dirs;
  dirs.resource = fs::path(VELTRANA_SOURCE_DIR);  // play_sound looks here before it looks for the player
  return shell::App(config, runtime, std::move(dirs), std::move(services));
}

TEST(DeliverAlerts, HandsOverTheNotificationsAndReportsAnUnavailablePlayer) {
  shell::Runtime runtime(1, 2);
  auto notifier = std::make_shared<FakeNotifier>();
  auto app = make_app(runtime, notifier);
  StderrCapture err;
  poller::deliver_alerts(app, nullptr, titled(12, "veltrana_moneda.wav"));
  ASSERT_TRUE(notifier->wait_for(6));
  ASSERT_TRUE(err.wait_lines(1));
  runtime.shutdown();
  EXPECT_EQ(err.text(), "[avisos] El reproductor de sonidos no está disponible\n");
  ASSERT_EQ(notifier->shown.size(), 6u);
  // One lane: they reach the server in the order they were handed over.
  std::vector<std::string> seen;
  for (const auto& n : notifier->shown) {
    EXPECT_EQ(n.app_name, "Veltrana");
    EXPECT_FALSE(n.default_sound);
    EXPECT_EQ(n.app_identity, veltrana::app::app_config().identity.app_id);  // run from build/<preset>/tests
    EXPECT_TRUE(n.opens_app);  // a click on an alert or on the summary opens the window
    seen.push_back(n.title + "|" + n.body);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"t0|b0", "t1|b1", "t2|b2", "t3|b3", "t4|b4",
                                            "Veltrana|Tenés 7 avisos más. Abrí Veltrana para verlos."}));
}

TEST(DeliverAlerts, TheDefaultSoundIsPlayedByTheProgramOnlyWhereTheServerPlaysNone) {
  for (bool server_sound : {true, false}) {
    SCOPED_TRACE(server_sound ? "server with sound" : "server without sound");
    shell::Runtime runtime(1, 2);
    auto notifier = std::make_shared<FakeNotifier>();
    notifier->server_sound = server_sound;
    auto app = make_app(runtime, notifier);
    StderrCapture err;
    poller::deliver_alerts(app, nullptr, titled(3));  // no sound of its own: the first brings the default one
    ASSERT_TRUE(notifier->wait_for(3));
    // A mark after the batch: the lane has finished with the batch by then.
    notify::show_notification(app, "Veltrana", "fin", false, nullptr);
    ASSERT_TRUE(notifier->wait_for(4));
    if (!server_sound) {
      ASSERT_TRUE(err.wait_lines(1));
    }
    runtime.shutdown();
    // No player here: asking it for the desktop sound says so, once per batch.
    EXPECT_EQ(err.text(), server_sound ? "" : "[avisos] El reproductor de sonidos no está disponible\n");
  }
}

TEST(ShowNotification, AServerThatDoesNotAnswerHoldsUpNothingElse) {
  shell::Runtime runtime(1, 2);
  auto notifier = std::make_shared<FakeNotifier>();
  notifier->hang = true;
  auto app = make_app(runtime, notifier);
  StderrCapture err;
  notify::show_notification(app, "Veltrana", "uno", false, nullptr);
  notify::show_notification(app, "Veltrana", "dos", false, nullptr);
  // Other blocking work (opening a link) runs meanwhile.
  std::promise<void> other;
  runtime.spawn_blocking([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(60s), std::future_status::ready);
  // Each call is given up on after its bound, one line each.
  ASSERT_TRUE(err.wait_lines(2));
  const std::string late =
      "[avisos] no se pudo mostrar la notificación: el servicio de notificaciones no respondió en 3 s\n";
  EXPECT_EQ(err.text(), late + late);
  // "dos" never reached the server: the lane's worker was still held by "uno".
  {
    std::lock_guard lock(notifier->mutex);
    EXPECT_EQ(notifier->shown.size(), 1u);
  }
  notifier->release();
  notify::show_notification(app, "Veltrana", "tres", false, nullptr);
  ASSERT_TRUE(notifier->wait_for(2));
  runtime.shutdown();
  EXPECT_EQ(notifier->shown.back().body, "tres");
  EXPECT_EQ(err.text(), late + late);
}

TEST(ShowNotification, FailuresBecomeOneLineEach) {
  shell::Runtime runtime(1, 2);
  auto notifier = std::make_shared<FakeNotifier>();
  notifier->fail_with = "Connection refused";
  shell::AppConfig unnamed = veltrana::app::app_config();
  unnamed.identity.product_name.clear();
  auto app = make_app(runtime, notifier, unnamed);
  StderrCapture err;
  notify::show_notification(app, "Descarga completa", "informe.pdf", false, nullptr);
  ASSERT_TRUE(err.wait_lines(1));
  auto no_service = make_app(runtime, nullptr);
  notify::show_notification(no_service, "Veltrana", "", true, nullptr);
  ASSERT_TRUE(err.wait_lines(2));
  runtime.shutdown();
  EXPECT_EQ(err.text(),
            "[avisos] no se pudo mostrar la notificación: Connection refused\n"
            "[avisos] no se pudo mostrar la notificación: no hay servicio de notificaciones\n");
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].app_name, "Veltrana");  // no configured name
  EXPECT_EQ(notifier->shown[0].title, "Descarga completa");
  EXPECT_EQ(notifier->shown[0].body, "informe.pdf");
  EXPECT_FALSE(notifier->shown[0].opens_app);  // only alerts open the window
}

}  // namespace

// Do not disturb against the batch's two kinds of sound.
TEST(PlanDelivery, WhileTheDesktopAsksForQuietTheBatchMakesNoSound) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "out loud");
    // The catalogue sound, and the desktop's default sound on the first
    // notification where the batch has none of its own.
    auto own = poller::plan_delivery(titled(7, "veltrana_sirena.wav"), quiet);
    EXPECT_EQ(own.sound, quiet ? std::nullopt : std::optional<std::string>("veltrana_sirena.wav"));
    auto fallback = poller::plan_delivery(titled(2), quiet);
    EXPECT_EQ(fallback.sound, std::nullopt);
    EXPECT_EQ(fallback.notifications[0].default_sound, !quiet);
    // Every notification is still handed over, the same as out loud.
    EXPECT_EQ(own.notifications.size(), 6u);
    for (const auto& n : own.notifications) EXPECT_FALSE(n.default_sound);
  }
}

struct FakeQuiet final : shell::DesktopQuiet {
  bool quiet() const override { return now.load(); }
  std::atomic<bool> now = true;
};

TEST(DeliverAlerts, FollowsTheDesktopsQuietFromBatchToBatch) {
  shell::Runtime runtime(1, 2);
  auto notifier = std::make_shared<FakeNotifier>();
  notifier->server_sound = false;  // the program itself would play the default sound
  shell::Services services;
  services.notifier = notifier;
  auto quiet = std::make_shared<FakeQuiet>();
  services.quiet = quiet;
  shell::Dirs dirs;
  dirs.resource = fs::path(VELTRANA_SOURCE_DIR);
  shell::App app(veltrana::app::app_config(), runtime, std::move(dirs), std::move(services));
  StderrCapture err;
  // No player here: every sound asked for leaves a line saying so.
  poller::deliver_alerts(app, nullptr, titled(2, "veltrana_moneda.wav"));
  poller::deliver_alerts(app, nullptr, titled(2));
  ASSERT_TRUE(notifier->wait_for(4));
  quiet->now = false;
  poller::deliver_alerts(app, nullptr, titled(1, "veltrana_moneda.wav"));
  ASSERT_TRUE(notifier->wait_for(5));
  ASSERT_TRUE(err.wait_lines(1));
  runtime.shutdown();
  EXPECT_EQ(err.text(), "[avisos] El reproductor de sonidos no está disponible\n");
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(notifier->shown[i].default_sound) << i;
}
