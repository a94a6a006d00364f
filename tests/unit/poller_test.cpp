// The poller's logic against a scripted transport and a virtual clock: what
// it asks, how long it waits after each kind of answer, what it delivers,
// when it drops the link, and how start and stop replace or end the task.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_config.h"
#include "device/creds.h"
#include "poller/poller.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
namespace poller = veltrana::poller;
using namespace std::chrono_literals;
using veltrana::device::Creds;

namespace {

const Creds kCreds{veltrana::app::app_config().service_origin, "0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1c",
                   "s3cr3t_Secret-0123456789abcdef"};
const Creds kOther{veltrana::app::app_config().service_origin, "1b2c3d4e-aaaa-4bbb-8ccc-0123456789ab",
                   "another-secret-0000"};

using Answer = shell::Result<shell::HttpResponse>;
Answer ok(std::string body) { return shell::HttpResponse{200, std::move(body)}; }
Answer status(long s) { return shell::HttpResponse{s, ""}; }
Answer no_answer() { return std::unexpected("Couldn't connect to server"); }
// The client throws this text instead of answering.
Answer throws(std::string what) { return shell::HttpResponse{-1, std::move(what)}; }

// Everything the fakes see, on a virtual clock that only sleeps move.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Answer> answers;
  std::function<void()> before_answer;  // runs inside get(), on the task's strand
  std::chrono::seconds now{0};
  std::vector<std::string> events;  // "get <device> @<t>", "sleep <s>", "deliver <n>"
  std::vector<shell::HttpRequest> requests;
  std::vector<std::vector<poller::Item>> delivered;
  int clients = 0, parked = 0, cancelled = 0;
  std::string client_error;  // make_client fails with it when set

  template <class Pred>
  bool wait(Pred pred) {
    return wait_until(mutex, changed, pred);
  }
  void note(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  std::vector<std::string> sleeps() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : events)
      if (e.starts_with("sleep")) out.push_back(e.substr(6));
    return out;
  }
};

class FakeClient : public shell::HttpClient {
 public:
  explicit FakeClient(Script& s) : s_(s) {}
  asio::awaitable<Answer> get(const shell::HttpRequest& request) override {
    std::optional<Answer> answer;
    std::function<void()> hook;
    s_.note([&] {
      s_.events.push_back("get " + request.headers.at(0).second.substr(0, 8) + " @" + std::to_string(s_.now.count()));
      s_.requests.push_back(request);
      if (!s_.answers.empty()) {
        answer = std::move(s_.answers.front());
        s_.answers.pop_front();
        hook = std::exchange(s_.before_answer, nullptr);
      } else {
        ++s_.parked;
      }
    });
    if (answer) {
      if (hook) hook();
      if (*answer && (*answer)->status == -1) throw std::runtime_error((*answer)->body);
      co_return *answer;
    }
    // Out of answers: wait like a request that never ends, until cancelled.
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
    std::error_code ec;
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    s_.note([&] {
      --s_.parked;
      ++s_.cancelled;
    });
    co_return std::unexpected("cancelada");
  }

 private:
  Script& s_;
};

poller::PollerDeps fake_deps(Script& s) {
  poller::PollerDeps d;
  d.make_client = [&s](const shell::App&, asio::any_io_executor) -> shell::Result<std::unique_ptr<shell::HttpClient>> {
    std::string error;
    s.note([&] {
      ++s.clients;
      error = s.client_error;
    });
    if (!error.empty()) return std::unexpected(error);
    return std::make_unique<FakeClient>(s);
  };
  d.sleep = [&s](const shell::App&, std::chrono::seconds wait) -> asio::awaitable<void> {
    s.note([&] {
      s.now += wait;
      s.events.push_back("sleep " + std::to_string(wait.count()));
    });
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  d.deliver = [&s](const shell::App&, const std::vector<poller::Item>& items) {
    s.note([&] {
      s.delivered.push_back(items);
      s.events.push_back("deliver " + std::to_string(items.size()));
    });
  };
  return d;
}

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("poller-test");
    shell::Dirs dirs;
    dirs.data = root / "data";
    app = std::make_unique<shell::App>(veltrana::app::app_config(), runtime, std::move(dirs), shell::Services{});
    p = std::make_unique<poller::Poller>(fake_deps(script));
  }
  void TearDown() override {
    p.reset();
    runtime.shutdown();
    fs::remove_all(root);
  }
  // Runs one task over `answers` until it parks on an unanswered request.
  void run(std::vector<Answer> answers) {
    script.note([&] { script.answers.assign(answers.begin(), answers.end()); });
    p->start(*app, kCreds);
    ASSERT_TRUE(script.wait([&] { return script.parked == 1; })) << "the task never ran out of answers";
  }
  std::vector<std::string> events() {
    std::lock_guard lock(script.mutex);
    return script.events;
  }

  fs::path root;
  shell::Runtime runtime{2, 1};
  std::unique_ptr<shell::App> app;
  Script script;
  std::unique_ptr<poller::Poller> p;
};

using V = std::vector<std::string>;

TEST(ParsePending, WellFormedAndMalformedBodies) {
  struct Row {
    std::string body;
    bool well_formed;
    size_t items;
  };
  const Row rows[] = {
      {"{}", true, 0},
      {"{\"items\":[]}", true, 0},
      {" {\"next\":5,\"items\":[{\"title\":null,\"body\":null,\"sound\":null,\"id\":7}]} ", true, 1},
      {"{\"items\":[{}, {\"title\":\"a\"}]}", true, 2},
      {"", false, 0},
      {"no es JSON", false, 0},
      {"[]", false, 0},
      {"{\"items\":3}", false, 0},
      {"{\"items\":null}", false, 0},
      {"{\"items\":{}}", false, 0},
      {"{\"items\":[],\"items\":[]}", false, 0},
      {"{\"items\":[\"x\"]}", false, 0},
      {"{\"items\":[1]}", false, 0},
      {"{\"items\":[null]}", false, 0},
      {"{\"items\":[{\"title\":5}]}", false, 0},
      {"{\"items\":[{\"body\":{}}]}", false, 0},
      {"{\"items\":[{\"sound\":true}]}", false, 0},
      {"{\"items\":[{\"title\":\"a\",\"title\":\"b\"}]}", false, 0},
      {"{\"items\":[]} x", false, 0},
      {"\xEF\xBB\xBF{\"items\":[]}", false, 0},
      // A raw NUL ends the parser's input early: what follows must not slip through.
      {std::string("{\"items\":[{\"title\":\"a\"}]}") + '\0' + "{\"x\":", false, 0},
      {std::string("{\"items\":[]}") + '\0', false, 0},
      {std::string("{\"items\":[{\"body\":\"a") + '\0' + "b\"}]}", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto parsed = poller::parse_pending(row.body);
    ASSERT_EQ(parsed.has_value(), row.well_formed);
    if (parsed) {
      EXPECT_EQ(parsed->items.size(), row.items);
    }
  }
  auto parsed = poller::parse_pending(
      R"({"items":[{"title":" Hola ","body":"Texto","sound":"veltrana_moneda.wav"},{"body":"b"}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->items[0], (poller::Item{" Hola ", "Texto", "veltrana_moneda.wav"}));
  EXPECT_EQ(parsed->items[1], (poller::Item{std::nullopt, "b", std::nullopt}));
}

TEST_F(PollerTest, FirstRequestAtOnceWithTheDeviceHeaders) {
  run({});
  ASSERT_EQ(script.requests.size(), 1u);
  const auto& r = script.requests[0];
  EXPECT_EQ(r.url, veltrana::app::app_config().service_origin + "/api/push/desktop/pending");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Desktop-Device", kCreds.device},
                                                                         {"X-Desktop-Secret", kCreds.secret}}));
  EXPECT_EQ(events(), V{"get 0f8e6c2a @0"});
  EXPECT_EQ(p->creds(), kCreds);
  EXPECT_EQ(p->generation(), 1u);
}

TEST_F(PollerTest, BacksOffWhileUnreachableAndResetsOnAWellFormedAnswer) {
  run({no_answer(), no_answer(), no_answer(), no_answer(), no_answer(), ok("{\"items\":[]}"), no_answer()});
  EXPECT_EQ(script.sleeps(), (V{"12", "24", "48", "60", "60", "6", "12"}));
  EXPECT_EQ(events().back(), "get 0f8e6c2a @222");
  EXPECT_TRUE(script.delivered.empty());
}

TEST_F(PollerTest, AnAnswerOverTheSizeBoundSaysSoAndBacksOff) {
  StderrCapture err;
  run({shell::HttpResponse{.status = 200, .over_limit = 1 << 20}, ok("{}"),
       shell::HttpResponse{.status = 200, .over_limit = 5000}});
  EXPECT_EQ(script.sleeps(), (V{"12", "6", "12"}));
  ASSERT_TRUE(err.wait_lines(2));
  EXPECT_EQ(err.text(),
            "[avisos] la respuesta de avisos pendientes supera el límite de 1 MiB y se descartó\n"
            "[avisos] la respuesta de avisos pendientes supera el límite de 5000 bytes y se descartó\n");
}

TEST_F(PollerTest, TooManyRequestsWaitsSixAndKeepsTheBackoff) {
  run({no_answer(), no_answer(), status(429), no_answer(), status(429), ok("{}"), no_answer()});
  EXPECT_EQ(script.sleeps(), (V{"12", "24", "6", "48", "6", "6", "12"}));
}

TEST_F(PollerTest, WaitAndDeliveryForEachKindOfAnswer) {
  struct Row {
    std::string name;
    Answer answer;
    std::string sleep;
    size_t delivered;  // items handed over
  };
  std::string twelve = "{\"items\":[";
  for (int i = 0; i < 12; ++i) twelve += std::string(i ? "," : "") + "{\"title\":\"t" + std::to_string(i) + "\"}";
  twelve += "]}";
  const Row rows[] = {
      {"empty object", ok("{}"), "6", 0},
      {"empty list", ok("{\"items\":[]}"), "6", 0},
      {"twelve items", ok(twelve), "6", 12},
      {"unknown members", ok("{\"more\":1,\"items\":[{\"title\":null,\"x\":[]}]}"), "6", 1},
      {"not JSON", ok("<html>"), "12", 0},
      {"items a number", ok("{\"items\":3}"), "12", 0},
      {"items null", ok("{\"items\":null}"), "12", 0},
      {"items twice", ok("{\"items\":[],\"items\":[]}"), "12", 0},
      {"a string for an item", ok("{\"items\":[\"x\"]}"), "12", 0},
      {"redirect", status(302), "12", 0},
      {"no content", status(204), "12", 0},
      {"not found", status(404), "12", 0},
      {"server error", status(503), "12", 0},
      {"no answer", no_answer(), "12", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    p.reset();  // cancels the previous row's parked task
    ASSERT_TRUE(script.wait([&] { return script.parked == 0; }));
    script.note([&] {
      script.events.clear();
      script.delivered.clear();
      script.requests.clear();
      script.now = 0s;
    });
    p = std::make_unique<poller::Poller>(fake_deps(script));
    run({row.answer});
    EXPECT_EQ(script.sleeps(), V{row.sleep});
    size_t n = script.delivered.empty() ? 0 : script.delivered[0].size();
    EXPECT_EQ(n, row.delivered);
    EXPECT_LE(script.delivered.size(), 1u);
  }
  // The twelve were handed over at once, in order.
  p.reset();
  script.note([&] { script.delivered.clear(); });
  p = std::make_unique<poller::Poller>(fake_deps(script));
  ASSERT_TRUE(script.wait([&] { return script.parked == 0; }));
  run({ok(twelve)});
  ASSERT_EQ(script.delivered.size(), 1u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(script.delivered[0][i].title, "t" + std::to_string(i));
}

TEST_F(PollerTest, RejectedDeviceIsRetired) {
  for (long code : {401L, 410L}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(veltrana::device::save_creds(*app, kCreds).has_value());
    script.note([&] {
      script.events.clear();
      script.answers = {ok("{}"), status(code), ok("{}")};
    });
    StderrCapture err;
    p->start(*app, kCreds);
    // The task ends by itself after writing its line.
    ASSERT_TRUE(err.wait_lines());
    for (int i = 0; i < 3000 && p->has_task(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(err.text(), "[avisos] el server ya no reconoce este dispositivo; hay que volver a registrarlo\n");
    EXPECT_FALSE(p->has_task());
    EXPECT_FALSE(p->creds().has_value());
    EXPECT_FALSE(fs::exists(root / "data" / "device.json"));
    EXPECT_EQ(events(), (V{"get 0f8e6c2a @" + std::to_string(script.now.count() - 6), "sleep 6",
                           "get 0f8e6c2a @" + std::to_string(script.now.count())}));
    EXPECT_EQ(script.answers.size(), 1u);  // nothing asked after the rejection
  }
}

TEST_F(PollerTest, RejectionReachingAReplacedTaskChangesNothing) {
  // The 401 is answered while a newer start happens: the old task still sees
  // its answer, but its generation is no longer current.
  script.note([&] {
    script.answers = {status(401)};
    script.before_answer = [&] {
      ASSERT_TRUE(veltrana::device::save_creds(*app, kOther).has_value());
      p->start(*app, kOther);
    };
  });
  StderrCapture err;
  p->start(*app, kCreds);
  ASSERT_TRUE(err.wait_lines());
  ASSERT_TRUE(script.wait([&] { return script.parked == 1; }));  // the new task's first request
  EXPECT_NE(err.text().find("ya no reconoce"), std::string::npos);
  EXPECT_EQ(p->generation(), 2u);
  EXPECT_EQ(p->creds(), kOther);
  EXPECT_TRUE(p->has_task());
  EXPECT_TRUE(fs::exists(root / "data" / "device.json"));
  EXPECT_EQ(events(), (V{"get 0f8e6c2a @0", "get 1b2c3d4e @0"}));
}

TEST_F(PollerTest, StartReplacesTheTaskAndStopEndsIt) {
  run({});
  // Same credentials: still a new task, asking at once; the old one is cancelled.
  p->start(*app, kCreds);
  ASSERT_TRUE(script.wait([&] { return script.cancelled == 1 && script.parked == 1; }));
  EXPECT_EQ(script.clients, 2);
  EXPECT_EQ(p->generation(), 2u);
  EXPECT_EQ(events(), (V{"get 0f8e6c2a @0", "get 0f8e6c2a @0"}));

  // Linking saves the credentials and restarts with them.
  EXPECT_EQ(p->creds(), kCreds);
  ASSERT_TRUE(p->link(*app, kOther).has_value());
  ASSERT_TRUE(script.wait([&] { return script.cancelled == 2 && script.parked == 1; }));
  EXPECT_EQ(p->creds(), kOther);
  EXPECT_EQ(p->generation(), 3u);
  EXPECT_EQ(veltrana::device::load_creds(*app), kOther);

  p->unlink(*app);
  ASSERT_TRUE(script.wait([&] { return script.cancelled == 3 && script.parked == 0; }));
  EXPECT_EQ(p->generation(), 4u);
  EXPECT_FALSE(p->creds());
  EXPECT_FALSE(p->has_task());
  EXPECT_FALSE(fs::exists(root / "data" / "device.json"));
  // Stopping an idle poller still advances the generation.
  p->unlink(*app);
  EXPECT_EQ(p->generation(), 5u);
  EXPECT_EQ(script.requests.size(), 3u);
}

TEST_F(PollerTest, AClientThatThrowsIsReportedAndPollingGoesOnWithItsBackoff) {
  StderrCapture err;
  run({no_answer(), throws("respuesta rota"), ok("{\"items\":[{}]}"), throws("otra vez")});
  // The failed cycle doubles the wait like a failed request; the task that
  // takes over keeps the link and builds its own client.
  EXPECT_EQ(script.sleeps(), (V{"12", "24", "6", "12"}));
  EXPECT_EQ(script.delivered.size(), 1u);
  EXPECT_EQ(script.clients, 3);
  const std::string lines =
      "[avisos] la consulta de avisos pendientes falló: respuesta rota\n"
      "[avisos] la consulta de avisos pendientes falló: otra vez\n";
  EXPECT_EQ(err.text(), lines);
  EXPECT_EQ(p->creds(), kCreds);
  EXPECT_EQ(p->generation(), 1u);
  EXPECT_TRUE(p->has_task());

  // Cancelling the task that took over stays silent and starts nothing.
  p->unlink(*app);
  ASSERT_TRUE(script.wait([&] { return script.cancelled == 1 && script.parked == 0; }));
  EXPECT_FALSE(p->has_task());
  EXPECT_EQ(script.clients, 3);
  EXPECT_EQ(err.text(), lines);
}

TEST_F(PollerTest, ClientThatCannotBeBuiltIsTriedAgainWithBackoff) {
  script.note([&] { script.client_error = "sin TLS"; });
  StderrCapture err;
  p->start(*app, kCreds);
  // Tried again after 12, 24 s...; one line for the outage.
  ASSERT_TRUE(script.wait([&] { return script.clients >= 3; }));
  EXPECT_EQ(err.text(), "[avisos] no se pudo crear el cliente HTTP: sin TLS\n");
  EXPECT_EQ(p->creds(), kCreds);
  EXPECT_TRUE(p->has_task());
  EXPECT_TRUE(script.requests.empty());
  auto sleeps = script.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], "12");
  EXPECT_EQ(sleeps[1], "24");
  // Once it can be built, the same task polls.
  script.note([&] { script.client_error.clear(); });
  ASSERT_TRUE(script.wait([&] { return !script.requests.empty(); }));
  EXPECT_EQ(p->generation(), 1u);
}

}  // namespace
