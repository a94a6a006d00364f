// The five desktop commands against a fake shell: a temporary data directory,
// a fake start-at-login facility, a calling web view whose page URL the test
// sets, and the real Poller with a scripted transport that tells which tasks
// are alive and which device they ask for.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "device/creds.h"
#include "commands/desktop_commands.h"
#include "poller/poller.h"
#include "shell/bridge.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "sound/sound_player.h"
#include "temp_dir.h"
#include "wait_until.h"

using namespace veltrana;
using namespace std::chrono_literals;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// kDeviceA and kDeviceB are two distinct lowercase identifiers that the tests link in turn. The
// uppercase spelling of kDeviceA is rejected as an invalid identifier in
// SetDeviceChecksTheValuesBeforeThePagesOrigin.
const std::string kDeviceA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kDeviceB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Every link sends this secret. InfoHasItsMembersInOrderAndHasDeviceOnlyOnTheServiceOrigin checks
// that it never shows up in desktop_info's output.
const std::string kSecret = "s3cr3t-s3cr3t-s3cr3t";

// The polling tasks as the fake transport sees them: each task builds one
// client; a client lives as long as its task.
struct Wire {
  // Guards every member below. FakeClient's constructor, destructor and get all take it, and wait
  // hands it to wait_until together with cv.
  std::mutex m;
  std::condition_variable cv;
  int next_id = 0;
  // An entry is created as "" when a client is built, set by each get, and erased when the client
  // is destroyed. Its size is therefore the number of clients alive.
  std::map<int, std::string> live;  // client -> device it asked for ("" before its first request)
  // Each get appends here in call order. A larger size than before shows that some task made a new
  // request.
  std::vector<std::string> requests;

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 30s) {
    // get and the destructor notify cv under m after changing live or requests, so a predicate
    // over them can be checked again after each change.
    return wait_until(m, cv, pred, limit);
  }
};

// make_client builds one of these per call. Its lifetime inside Wire marks one polling task, from
// construction to destruction.
class FakeClient final : public shell::HttpClient {
 public:
  explicit FakeClient(Wire& w) : w_(w) {
    std::lock_guard lock(w_.m);
    // Ids come from an increasing counter and are never reused, so a new client never overwrites
    // the entry of one still alive.
    id_ = w_.next_id++;
    w_.live[id_] = "";
  }
  ~FakeClient() override {
    std::lock_guard lock(w_.m);
    // Erasing and notifying lets a waiter see a task end, as
    // ClearEndsTheLinkAndIsNoErrorWithNothingLinked does with live.empty().
    w_.live.erase(id_);
    w_.cv.notify_all();
  }
  // Records which device the request asked for and answers 200 with the body "{}". If several
  // X-Desktop-Device headers are sent, the last one wins; with none, "" is recorded.
  asio::awaitable<shell::Result<shell::HttpResponse>> get(const shell::HttpRequest& request) override {
    std::string device;
    for (const auto& [k, v] : request.headers)
      if (k == "X-Desktop-Device") device = v;
    {
      std::lock_guard lock(w_.m);
      w_.live[id_] = device;
      w_.requests.push_back(device);
      w_.cv.notify_all();
    }
    co_return shell::HttpResponse{200, "{}"};
  }

 private:
  Wire& w_;
  int id_ = 0;
};

// registered is the whole state. fail_change makes enable and disable fail without touching it,
// and fail_query makes query fail.
class FakeAutostart final : public shell::AutostartFacility {
 public:
  bool registered = false;
  std::optional<std::string> fail_change, fail_query;
  std::function<void()> before_enable;
  shell::Status enable() override {
    // This hook runs before the failure check, so a test can hold a command inside enable, as
    // DiskWorkOfACommandLeavesTheWorkerFree does.
    if (before_enable) before_enable();
    if (fail_change) return std::unexpected(*fail_change);
    registered = true;
    return {};
  }
  shell::Status disable() override {
    if (fail_change) return std::unexpected(*fail_change);
    registered = false;
    return {};
  }
  shell::Result<bool> query() override {
    if (fail_query) return std::unexpected(*fail_query);
    return registered;
  }
};

// current_url always yields the URL given at construction; std::nullopt stands for a web view that
// is gone. asked lets a test tell whether the command looked at the page.
class FakeView final : public shell::CallingWebView {
 public:
  explicit FakeView(std::optional<std::string> url) : url_(std::move(url)) {}
  asio::awaitable<std::optional<std::string>> current_url() override {
    ++asked;
    // Runs while the command is suspended waiting for the page. This lets a test probe the poller
    // at exactly that moment.
    if (on_ask) on_ask();
    co_return url_;
  }
  std::atomic<int> asked{0};
  std::function<void()> on_ask;

 private:
  std::optional<std::string> url_;
};

// Runs a command's task to its end on a context of its own.
template <class T>
T finish(asio::awaitable<T> task) {
  // A fresh context per call means run() returns once this task and anything it posted to the
  // context are done.
  asio::io_context context;
  auto result = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  // get() rethrows any exception the task ended with, so a throwing command fails the test.
  return result.get();
}

std::string read_file(const fs::path& p) {
  // Binary mode makes the bytes compare exactly against serialize_creds output.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CommandsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, in declaration order, so runtime_ and autostart_
  // already exist when app_ is created. The poller gets a fake client, a sleep that never ends on
  // its own, and a deliver that drops items.
  CommandsTest() {
    dir_ = make_temp_dir("commands-test");
    shell::Dirs dirs;
    dirs.data = dir_ / "data";
    dirs.config = dir_ / "config";
    dirs.resource = fs::path(VELTRANA_SOURCE_DIR);  // holds sounds/
    shell::Services services;
    services.autostart = autostart_;
    app_ = std::make_unique<shell::App>(veltrana::app::app_config(), runtime_, std::move(dirs), std::move(services));
    poller::PollerDeps deps;
    deps.make_client = [this](const shell::App&,
                              asio::any_io_executor) -> shell::Result<std::unique_ptr<shell::HttpClient>> {
      return std::make_unique<FakeClient>(wire_);
    };
    deps.sleep = [](const shell::App&, std::chrono::seconds) -> asio::awaitable<void> {
      // The timer is not cancelled anywhere in this file. Within a test, each task therefore makes
      // one request and then waits here, so requests grows only when a new task starts.
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);  // ends only when cancelled
      co_await timer.async_wait(asio::use_awaitable);
    };
    deps.deliver = [](const shell::App&, const std::vector<poller::Item>&) {};
    poller_ = std::make_shared<poller::Poller>(std::move(deps));
  }
  ~CommandsTest() override {
    // This runs in the body, before poller_, app_ and wire_ are destroyed. The error_code overload
    // keeps a failed cleanup from throwing out of the destructor.
    runtime_.shutdown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string service() const { return veltrana::app::app_config().service_origin; }
  fs::path creds_file() const { return dir_ / "data" / "device.json"; }
  // An empty base means the service origin. The page URL only feeds the FakeView; base, device and
  // secret go to desktop_set_device.
  shell::Result<Json> link(const std::string& page, const std::string& device = kDeviceA,
                           const std::string& base = "") {
    FakeView view(page);
    return finish(
        commands::desktop_set_device(*app_, *poller_, view, base.empty() ? service() : base, device, kSecret));
  }
  Json info(const std::optional<std::string>& page) {
    FakeView view(page);
    // A failure is recorded by EXPECT_TRUE and then yields a null Json, so later comparisons fail
    // rather than throw.
    auto r = finish(commands::desktop_info(*app_, *poller_, view));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
  }
  // Polling settles on exactly one task, asking for `device`.
  bool polling_only(const std::string& device) {
    // A task that has not sent its first request still reads "", so it never satisfies this check.
    // A second live task also fails it.
    return wire_.wait([&] { return wire_.live.size() == 1 && wire_.live.begin()->second == device; });
  }

  fs::path dir_;
  Wire wire_;
  shell::Runtime runtime_{2, 1};
  // Shared with every App built here, so changing its fields changes what the commands see.
  std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<poller::Poller> poller_;
};

}  // namespace

// The system this build runs on, as the page learns it.
#ifdef _WIN32
constexpr std::string_view kThisOs = "windows";
#else
constexpr std::string_view kThisOs = "linux";
#endif
// Compared as exact dump text, so the member order version, os, autostart, has_device is part of
// what is checked.
const std::string kInfoUnlinked = R"({"version":"1.0.1","os":")" + std::string(kThisOs) +
                                  R"(","autostart":false,"has_device":false})";

TEST_F(CommandsTest, InfoHasItsMembersInOrderAndHasDeviceOnlyOnTheServiceOrigin) {
  EXPECT_EQ(info(service() + "/").dump(), kInfoUnlinked);

  // The link must exist first, so that a false has_device in the cases below comes from the page's
  // origin, not from a missing link.
  ASSERT_TRUE(link(service() + "/"));
  struct Case {
    std::optional<std::string> page;
    bool has_device;
  };
  const std::string host = veltrana::app::app_config().service_host;
  // Only the service origin counts, with any path, query or fragment. Another port, plain http, a
  // subdomain, the app's own scheme, about:blank and a gone view all give false.
  const std::vector<Case> cases = {
      {service() + "/", true},
      {service() + "/otra/ruta?q=1#f", true},
      {"https://" + host + ":1234/", false},
      {"http" + service().substr(5) + "/", false},
      {"https://sub." + service().substr(8) + "/", false},
      {"veltrana://localhost/index.html", false},
      {"about:blank", false},
      {std::nullopt, false},  // the web view is gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.value_or("(none)"));
    EXPECT_EQ(info(c.page)["has_device"], c.has_device);
  }
  // The stored identifier and secret never come back.
  const std::string shown = info(service() + "/").dump();
  // The dump is searched as plain text, so the values are absent anywhere in it, not only under
  // some key.
  EXPECT_EQ(shown.find(kDeviceA), std::string::npos);
  EXPECT_EQ(shown.find(kSecret), std::string::npos);
}

TEST_F(CommandsTest, InfoReportsStartAtLoginAndFalseWhenItCannotBeTold) {
  autostart_->registered = true;
  EXPECT_EQ(info(service() + "/")["autostart"], true);
  // A failing query makes info report false; the info helper still expects a value, so this is not
  // an error.
  autostart_->fail_query = "sin acceso";
  EXPECT_EQ(info(service() + "/")["autostart"], false);

  // Default Services carry no start-at-login facility. The result is the same text as with nothing
  // registered.
  shell::App bare(veltrana::app::app_config(), runtime_, shell::Dirs{}, shell::Services{});  // no facility
  FakeView view(service() + "/");
  auto r = finish(commands::desktop_info(bare, *poller_, view));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), kInfoUnlinked);
}

TEST_F(CommandsTest, SetDeviceChecksTheValuesBeforeThePagesOrigin) {
  const std::string other = "https://" + veltrana::app::app_config().service_host + ":1234/";
  struct Case {
    std::string base, device, page, error;
  };
  // The first case has a bad device and a bad page, and fails on the device. The second and third
  // have a disallowed base, with a good page and a bad page, and both fail on the base. So the
  // values are checked before the page.
  const std::vector<Case> cases = {
      {service(), "0F8FAD5B-D9CB-469F-A165-70867728950E", other, "Identificador de dispositivo inválido"},
      {"https://otro.example", kDeviceA, service() + "/", "Servidor no permitido"},
      {"https://otro.example", kDeviceA, other, "Servidor no permitido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.device + " " + c.page);
    FakeView view(c.page);
    auto r = finish(commands::desktop_set_device(*app_, *poller_, view, c.base, c.device, kSecret));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(view.asked, 0) << "the page was looked at before the values";
  }
  // Generation 0 and no file show that no failed call saved anything or restarted polling.
  EXPECT_EQ(poller_->generation(), 0u);
  EXPECT_FALSE(fs::exists(creds_file()));
}

TEST_F(CommandsTest, SetDeviceFromAnotherOriginChangesNothing) {
  ASSERT_TRUE(link(service() + "/"));
  const std::string before = read_file(creds_file());
  const auto generation = poller_->generation();
  const std::string host = veltrana::app::app_config().service_host;
  // The cases are another port, plain http, the app's own scheme, text that is not a URL, and a
  // gone view. Each must fail with kOriginMismatch and leave the file bytes, the generation, the
  // stored device and the running task unchanged.
  for (std::optional<std::string> page : {std::optional<std::string>("https://" + host + ":1234/"),
                                          std::optional<std::string>("http" + service().substr(5) + "/"),
                                          std::optional<std::string>("veltrana://localhost/index.html"),
                                          std::optional<std::string>("no es una url"), std::optional<std::string>()}) {
    SCOPED_TRACE(page.value_or("(none)"));
    FakeView view(page);
    auto r = finish(commands::desktop_set_device(*app_, *poller_, view, service(), kDeviceB, kSecret));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), commands::kOriginMismatch);
  }
  EXPECT_EQ(read_file(creds_file()), before);
  EXPECT_EQ(poller_->generation(), generation);
  EXPECT_EQ(poller_->creds()->device, kDeviceA);
  EXPECT_TRUE(polling_only(kDeviceA));
}

TEST_F(CommandsTest, SetDeviceSavesAndPollsAtOnceWithoutHoldingTheLockWhileAskingThePage) {
  FakeView view(service() + "/panel?x=1#y");
  // While the page is asked for, the poller's lock must be free.
  view.on_ask = [this] {
    auto probe = std::async(std::launch::async, [this] { return poller_->generation(); });
    EXPECT_EQ(probe.wait_for(10s), std::future_status::ready) << "page_origin waited with the lock held";
  };
  // The base has extra trailing slashes. The file must still equal what validate_creds gives for
  // the plain origin.
  auto r = finish(commands::desktop_set_device(*app_, *poller_, view, service() + "///", kDeviceA, kSecret));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(view.asked, 1);

  auto creds = device::validate_creds(app_->config(), service(), kDeviceA, kSecret);
  EXPECT_EQ(read_file(creds_file()), device::serialize_creds(*creds));
  EXPECT_EQ(poller_->creds(), creds);
  EXPECT_TRUE(polling_only(kDeviceA));

  // Linking again, even with the same values, replaces the task by one that asks at once.
  const auto asked_before = [&] {
    // Read under m because polling tasks append to requests from runtime threads.
    std::lock_guard lock(wire_.m);
    return wire_.requests.size();
  }();
  ASSERT_TRUE(link(service() + "/"));
  // The old task sleeps an hour after its one request. A new request therefore shows that a fresh
  // task replaced it, even though the values did not change.
  EXPECT_TRUE(wire_.wait([&] { return wire_.requests.size() > asked_before; }));
  EXPECT_TRUE(polling_only(kDeviceA));
}

TEST_F(CommandsTest, AFailedSaveKeepsTheOldFileAndTheRunningPoller) {
  ASSERT_TRUE(link(service() + "/"));
  const std::string before = read_file(creds_file());
  const auto generation = poller_->generation();
  // The temporary file cannot be created: a directory stands in its place.
  fs::create_directories(dir_ / "data" / "device.json.tmp" / "x");
  auto r = link(service() + "/", kDeviceB);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // The save failure must not be reported as the disallowed-server message.
  EXPECT_EQ(r.error().find("Servidor"), std::string::npos);
  EXPECT_EQ(read_file(creds_file()), before);
  EXPECT_EQ(poller_->generation(), generation);
  EXPECT_EQ(poller_->creds()->device, kDeviceA);
  EXPECT_TRUE(polling_only(kDeviceA));
}

TEST_F(CommandsTest, TwoRacingLinksEndOnTheSameWinnerInFileAndPoller) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> go;
    // A shared_future lets both threads wait on the same start signal, so the two links run as
    // close together as possible.
    auto started = go.get_future().share();
    auto racer = [&](const std::string& device) {
      // device is captured by value. The rest is captured by reference, which holds because both
      // futures are joined with get() within the round.
      return std::async(std::launch::async, [&, device] {
        started.wait();
        return link(service() + "/", device);
      });
    };
    auto a = racer(kDeviceA);
    auto b = racer(kDeviceB);
    go.set_value();
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());

    auto held = poller_->creds();
    ASSERT_TRUE(held);
    // Whichever link won, the poller's credentials and the file must match byte for byte, and
    // exactly one task must ask for that device.
    EXPECT_EQ(read_file(creds_file()), device::serialize_creds(*held));
    EXPECT_TRUE(polling_only(held->device)) << "the loser's task still runs, or none runs";
  }
}

TEST_F(CommandsTest, ClearEndsTheLinkAndIsNoErrorWithNothingLinked) {
  auto r = commands::desktop_clear_device(*app_, *poller_);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json(nullptr));
  // Clearing with nothing linked still moves the generation from 0 to 1.
  EXPECT_EQ(poller_->generation(), 1u);
  EXPECT_FALSE(fs::exists(creds_file()));

  ASSERT_TRUE(link(service() + "/"));
  ASSERT_TRUE(polling_only(kDeviceA));
  ASSERT_TRUE(commands::desktop_clear_device(*app_, *poller_));
  EXPECT_FALSE(fs::exists(creds_file()));
  EXPECT_EQ(poller_->creds(), std::nullopt);
  // live becomes empty only when the old task's client is destroyed, showing the task ended.
  EXPECT_TRUE(wire_.wait([&] { return wire_.live.empty(); }));
  EXPECT_EQ(info(service() + "/")["has_device"], false);
}

TEST_F(CommandsTest, PlaySoundPassesThePlayersOutcomeOn) {
  // An unknown name is rejected even with no player, so the name is checked before the player.
  auto unknown = commands::desktop_play_sound(*app_, nullptr, "veltrana_desconocido.wav");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Sonido desconocido");
  // No player in this program.
  auto none = commands::desktop_play_sound(*app_, nullptr, "veltrana_moneda.wav");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "El reproductor de sonidos no está disponible");
}

TEST_F(CommandsTest, SetAutostart) {
  auto on = commands::desktop_set_autostart(*app_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->dump(), R"({"autostart":true})");
  EXPECT_EQ(info(service() + "/")["autostart"], true);
  auto off = commands::desktop_set_autostart(*app_, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->dump(), R"({"autostart":false})");
  EXPECT_EQ(info(service() + "/")["autostart"], false);

  // A query that fails after the change reports the requested value.
  autostart_->fail_query = "sin acceso";
  EXPECT_EQ(commands::desktop_set_autostart(*app_, true)->dump(), R"({"autostart":true})");

  autostart_->fail_change = "Permiso denegado";
  auto failed = commands::desktop_set_autostart(*app_, false);
  ASSERT_FALSE(failed);
  // The facility's message is appended after a fixed prefix.
  EXPECT_EQ(failed.error(), "No se pudo cambiar el inicio automático: Permiso denegado");

  shell::App bare(veltrana::app::app_config(), runtime_, shell::Dirs{}, shell::Services{});
  // Without a facility, both values give the same fixed error.
  for (bool enabled : {true, false}) {
    auto r = commands::desktop_set_autostart(bare, enabled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "El inicio automático no está disponible en esta computadora");
  }
}

// A command's disk work (the start-at-login entry, device.json) runs on the
// blocking pool: the one worker, which the polling task shares, stays free.
TEST_F(CommandsTest, DiskWorkOfACommandLeavesTheWorkerFree) {
  // A separate runtime shared by App and command. Its executor is the one worker that must stay
  // free while enable is held.
  shell::Runtime one{1, 1};
  shell::Services services;
  services.autostart = autostart_;
  shell::App app(veltrana::app::app_config(), one, shell::Dirs{}, std::move(services));
  const std::shared_ptr<sound::SoundPlayer> no_player;
  const auto table = commands::command_table({.poller = *poller_, .sound = no_player});
  std::promise<void> entered, release;
  // enable signals entered and then blocks until release. From then on the command is known to be
  // inside the disk work.
  autostart_->before_enable = [&entered, released = release.get_future().share()] {
    entered.set_value();
    released.wait();
  };
  FakeView view(service() + "/");
  auto done = asio::co_spawn(
      one.executor(),
      std::ranges::find(table, "desktop_set_autostart", &shell::Command::name)->run(app, {{"enabled", true}}, view),
      asio::use_future);
  ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
  std::promise<void> ran;
  // If enable ran on the worker itself, this job could not run until release, and the wait would
  // time out.
  asio::post(one.executor(), [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready) << "the worker waits for the disk";
  release.set_value();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(done.get()->dump(), R"({"autostart":true})");
  // one is local and app refers to it, so it is shut down before either goes out of scope.
  one.shutdown();
}

TEST_F(CommandsTest, TheTableRunsEachCommandWithItsArguments) {
  const std::shared_ptr<sound::SoundPlayer> no_player;
  const auto table = commands::command_table({.poller = *poller_, .sound = no_player});
  std::vector<std::string> names;
  for (const auto& c : table) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"desktop_info", "desktop_set_device", "desktop_clear_device",
                                             "desktop_play_sound", "desktop_set_autostart"}));
  // The table's order and names must match kCommandNames exactly, not just as a set.
  EXPECT_TRUE(std::ranges::equal(names, commands::kCommandNames));  // the names the configuration grants
  auto run = [&](std::string_view name, const Json& args, const std::string& page) {
    FakeView view(page);
    return finish(std::ranges::find(table, name, &shell::Command::name)->run(*app_, args, view));
  };
  EXPECT_EQ(run("desktop_set_device", {{"base", service()}, {"device", kDeviceB}, {"secret", kSecret}}, service() + "/")
                .value_or("falló"),
            Json(nullptr));
  EXPECT_EQ(poller_->creds()->device, kDeviceB);
  EXPECT_EQ(run("desktop_info", Json::object(), service() + "/")->at("has_device"), true);
  EXPECT_EQ(run("desktop_set_autostart", {{"enabled", true}}, service() + "/")->dump(), R"({"autostart":true})");
  // "x.wav" is not a known sound, so the command fails before it needs a player.
  EXPECT_EQ(run("desktop_play_sound", {{"file", "x.wav"}}, service() + "/").error(), "Sonido desconocido");
  EXPECT_EQ(run("desktop_clear_device", Json::object(), service() + "/").value_or("falló"), Json(nullptr));
  EXPECT_EQ(poller_->creds(), std::nullopt);
}
