// The navigation tables as the web views and the web-process module match
// them, and the hooks that start the external opening on the runtime's
// blocking pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nav/policy.h"
#include "shell/app.h"
#include "app/app_config.h"
#include "shell/config.h"

namespace veltrana::nav {
namespace {

const Origins kOrigins{.service_origin = "https://app.veltrana.com.ar",
                       .service_host = "app.veltrana.com.ar",
                       .asset_scheme = "veltrana",
                       .channel_host = "ipc"};

using shell::NavVerdict;
constexpr NavVerdict kAllow = NavVerdict::Allow;
constexpr NavVerdict kDeny = NavVerdict::Deny;
constexpr NavVerdict kHandOver = NavVerdict::HandOver;

// Each table of the rules the program gives the shell, as the shell matches it.
NavVerdict verdict(const Origins& origins, shell::NavTable shell::NavRules::*table, std::string_view url) {
  const shell::NavRules rules = nav_rules(origins);
  return shell::match(rules, rules.*table, url);
}
NavVerdict top_frame(std::string_view url, const Origins& origins = kOrigins) {
  return verdict(origins, &shell::NavRules::top_frame, url);
}
NavVerdict new_window(std::string_view url) { return verdict(kOrigins, &shell::NavRules::new_window, url); }
bool shown_in_no_frame(std::string_view url, const Origins& origins) {
  return verdict(origins, &shell::NavRules::any_frame, url) == kDeny;
}

struct Row {
  const char* url;
  NavVerdict expected;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.url; }

class NavigationDecision : public testing::TestWithParam<Row> {};

TEST_P(NavigationDecision, FollowsTheTable) { EXPECT_EQ(top_frame(GetParam().url), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationDecision,
    testing::Values(
        // https: the service host only, whatever the port, path, query or user.
        Row{"https://app.veltrana.com.ar/", kAllow},
        Row{"https://app.veltrana.com.ar/panel/avisos?pagina=2#arriba", kAllow},
        Row{"https://app.veltrana.com.ar:8443/panel", kAllow}, Row{"https://ana:clave@app.veltrana.com.ar/", kAllow},
        Row{"https://app.veltrana.com.ar@otro.example/", kHandOver}, Row{"https://sub.app.veltrana.com.ar/", kHandOver},
        Row{"https://app.veltrana.com.ar.otro.example/", kHandOver}, Row{"https://veltrana.com.ar/", kHandOver},
        Row{"https://otro.example/pagina", kHandOver}, Row{"https:sin-host", kHandOver},
        // Plain http: any host, the service's and the local ones included, is
        // another site (the shell serves its pages on its own scheme only).
        Row{"http://veltrana.localhost/index.html", kHandOver}, Row{"http://veltrana.localhost:8080/", kHandOver},
        Row{"http://app.veltrana.com.ar/", kHandOver}, Row{"http://localhost/", kHandOver}, Row{"http:", kHandOver},
        // The shell's own scheme with any host but the page API's channel; the
        // web view's own pages.
        Row{"veltrana://localhost/index.html", kAllow}, Row{"veltrana://otro/index.html", kAllow},
        Row{"veltrana://ipc/desktop_info", kDeny}, Row{"VELTRANA://IPC/desktop_info?x=1", kDeny},
        Row{"veltrana://ipc", kDeny}, Row{"about:blank", kAllow}, Row{"about:srcdoc", kAllow},
        Row{"chrome-error://chromewebdata/", kAllow},
        // blob: documents made by the service's own pages only.
        Row{"blob:https://app.veltrana.com.ar/3f1c2a9e-0d4b-4e8a-9c55-0a4f2b7d1e6c", kAllow},
        Row{"blob:https://app.veltrana.com.ar:443/3f1c2a9e", kAllow},
        Row{"blob:https://app.veltrana.com.ar:8443/3f1c2a9e", kDeny}, Row{"blob:https://otro.example/3f1c2a9e", kDeny},
        Row{"blob:https://app.veltrana.com.ar.otro.example/3f1c2a9e", kDeny},
        Row{"blob:https://app.veltrana.com.ar@otro.example/3f1c2a9e", kDeny},
        Row{"blob:http://app.veltrana.com.ar/3f1c2a9e", kDeny}, Row{"blob:veltrana://localhost/3f1c2a9e", kDeny},
        Row{"blob:null/3f1c2a9e", kDeny}, Row{"blob:", kDeny},
        // Mail and phone go to the system; the rest is refused quietly.
        Row{"mailto:ana@example.com?subject=Hola", kHandOver}, Row{"tel:+5491112345678", kHandOver},
        Row{"data:text/html,<p>hola</p>", kDeny}, Row{"file:///etc/passwd", kDeny}, Row{"javascript:alert(1)", kDeny},
        Row{"ftp://app.veltrana.com.ar/", kDeny}, Row{"httpx://app.veltrana.com.ar/", kDeny},
        Row{"veltranax://localhost/index.html", kDeny}, Row{"", kDeny}, Row{"no es una url", kDeny}));

class NewWindowDecision : public testing::TestWithParam<Row> {};

TEST_P(NewWindowDecision, FollowsTheTable) { EXPECT_EQ(new_window(GetParam().url), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, NewWindowDecision,
    testing::Values(Row{"blob:https://app.veltrana.com.ar/3f1c2a9e-0d4b-4e8a-9c55-0a4f2b7d1e6c", kAllow},
                    Row{"blob:https://otro.example/3f1c2a9e", kDeny}, Row{"blob:null/3f1c2a9e", kDeny},
                    Row{"veltrana://ipc/desktop_info", kDeny},
                    // No second window of the service: its own pages go to the browser too.
                    Row{"https://app.veltrana.com.ar/panel", kHandOver}, Row{"https://otro.example/", kHandOver},
                    Row{"http://veltrana.localhost/index.html", kHandOver}, Row{"mailto:ana@example.com", kHandOver},
                    Row{"tel:+5491112345678", kHandOver}, Row{"about:blank", kDeny}, Row{"data:text/html,hola", kDeny},
                    Row{"veltrana://localhost/index.html", kDeny}, Row{"file:///etc/passwd", kDeny}, Row{"", kDeny}));

TEST(CompiledInOrigins, StartPageAndServiceLoadNotTheChannelNorPlainHttp) {
  const Origins origins = origins_of(veltrana::app::app_config());
  const std::string scheme = std::string(shell::kScheme) + "://";
  EXPECT_EQ(top_frame(scheme + std::string(shell::kAssetHost) + "/index.html", origins), kAllow);
  EXPECT_EQ(top_frame(veltrana::app::app_config().service_origin + "/", origins), kAllow);
  EXPECT_EQ(top_frame("blob:" + veltrana::app::app_config().service_origin + "/id", origins), kAllow);
  EXPECT_EQ(top_frame(scheme + std::string(shell::kIpcHost) + "/desktop_info", origins), kDeny);
  EXPECT_TRUE(shown_in_no_frame(scheme + std::string(shell::kIpcHost) + "/desktop_info", origins));
  EXPECT_TRUE(shown_in_no_frame("blob:https://otro.example/id", origins));
  EXPECT_FALSE(shown_in_no_frame("blob:" + veltrana::app::app_config().service_origin + "/id", origins));
  EXPECT_FALSE(shown_in_no_frame(scheme + std::string(shell::kAssetHost) + "/index.html", origins));
  EXPECT_FALSE(shown_in_no_frame("https://otro.example/", origins));
  EXPECT_FALSE(shown_in_no_frame("data:text/html,hola", origins));
  EXPECT_EQ(top_frame("http://" + std::string(shell::kLocalHttpHost) + "/index.html", origins), kHandOver);
  EXPECT_EQ(top_frame("http://" + veltrana::app::app_config().service_host + "/", origins), kHandOver);
}

// ---- hooks and the external opening ------------------------------------------

class FakeOpener final : public shell::UrlOpener {
 public:
  shell::Status open(const std::string& url) override {
    std::unique_lock lock(mutex_);
    urls_.push_back(url);
    threads_.push_back(std::this_thread::get_id());
    lock.unlock();
    if (gate_.valid()) gate_.wait_for(std::chrono::seconds(30));
    if (error_.empty()) return {};
    return std::unexpected(error_);
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::string error_;
  std::shared_future<void> gate_;  // when set, open() waits for it

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::thread::id> threads_;
};

constexpr unsigned kBlockingThreads = 4;

// A count-down latch on a mutex and condition variable. std::latch waits on
// an atomic, which MinGW's library emulates with a pool that can miss a wake-up,
// and these tests also run for Windows.
class CountDown {
 public:
  explicit CountDown(unsigned count) : count_(count) {}
  void arrive() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }
  void arrive_and_wait() {
    arrive();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  unsigned count_;
};

// Waits until every job queued so far on the blocking pool has run: one
// sentinel per thread, all of which must be running at once.
void drain(shell::Runtime& runtime, unsigned threads = kBlockingThreads) {
  auto all_in = std::make_shared<CountDown>(threads);
  auto done = std::make_shared<CountDown>(threads);
  for (unsigned i = 0; i < threads; ++i)
    runtime.spawn_blocking([all_in, done] {
      all_in->arrive_and_wait();
      done->arrive();
    });
  done->wait();
}

struct Harness {
  shell::Runtime runtime{1, kBlockingThreads};
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  shell::App app{veltrana::app::app_config(), runtime, shell::Dirs{}, shell::Services{.opener = opener}};
};

// The hooks decide from the tables and open nothing themselves; the hand-over
// hook opens exactly what it is given.
TEST(Hooks, DecideWithoutOpeningAndHandOverOpensWhatItIsGiven) {
  using enum shell::NavVerdict;
  Harness h;
  const std::string service = veltrana::app::app_config().service_origin + "/panel";
  auto navigation = navigation_hook(h.app);
  auto new_window = new_window_hook(h.app);

  EXPECT_EQ(navigation(service), Allow);
  EXPECT_EQ(navigation("https://otro.example/a?b=1#c"), HandOver);
  EXPECT_EQ(navigation("mailto:ana@example.com"), HandOver);
  EXPECT_EQ(navigation("data:text/html,hola"), Deny);
  EXPECT_EQ(navigation("file:///etc/passwd"), Deny);
  EXPECT_EQ(new_window(service), HandOver);
  EXPECT_EQ(new_window("blob:" + veltrana::app::app_config().service_origin + "/id"), Allow);
  EXPECT_EQ(new_window("about:blank"), Deny);
  drain(h.runtime);
  EXPECT_TRUE(h.opener->urls().empty());

  hand_over_hook(h.app)("https://otro.example/a?b=1#c");
  drain(h.runtime);
  EXPECT_EQ(h.opener->urls(), std::vector<std::string>{"https://otro.example/a?b=1#c"});
}

TEST(Hooks, ReturnBeforeTheOpenerFinishesAndOpenOffTheCallingThread) {
  Harness h;
  std::promise<void> release;
  h.opener->gate_ = release.get_future().share();
  hand_over_hook(h.app)("tel:+5491112345678");  // returns while the opener is held
  release.set_value();
  drain(h.runtime);
  ASSERT_EQ(h.opener->threads().size(), 1u);
  EXPECT_NE(h.opener->threads()[0], std::this_thread::get_id());
}

TEST(Hooks, EachFailedOpeningWritesExactlyOneLine) {
  Harness h;
  h.opener->error_ = "Operation not supported";
  auto hand_over = hand_over_hook(h.app);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i) hand_over("https://otro.example/" + std::to_string(i));
  drain(h.runtime);
  const std::string err = testing::internal::GetCapturedStderr();

  const std::string line = "[enlaces] no se pudo abrir el navegador: Operation not supported\n";
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += line;
  EXPECT_EQ(err, expected);
}

TEST(Hooks, WithoutASystemOpenerTheFailureIsReported) {
  shell::Runtime runtime{1, 1};
  shell::App app{veltrana::app::app_config(), runtime, shell::Dirs{}, shell::Services{}};
  testing::internal::CaptureStderr();
  hand_over_hook(app)("https://otro.example/");
  drain(runtime, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[enlaces] no se pudo abrir el navegador: no hay abridor del sistema\n");
}

}  // namespace
}  // namespace veltrana::nav
