// The libcurl client against the local stand-in over TLS (node
// demo/server.js on a free port): what it sends, what it trusts, how it
// keeps its connection, and when it gives up.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/creds.h"
#include "stderr_capture.h"
#include "shell/http_client.h"
#include "shell/system.h"
#include "poller/poller.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "temp_dir.h"
#include "trust_store.h"

extern char** environ;

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
namespace poller = veltrana::poller;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kDevice = "0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1c";
const std::string kSecret = "s3cr3t_Secret-0123456789abcdef";

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A helper program of node's that prints one line when it is ready: its pid
// and that line. Its stdin is a pipe that only this process holds: when the
// test ends, however it ends, the program ends too.
struct NodeHelper {
  pid_t pid = -1;
  int stdin_pipe = -1;
  std::string first_line;

  void start(const std::vector<std::string>& args) {
    int fds[2], in[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<char*> argv = {const_cast<char*>("node")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(in[0]);
    stdin_pipe = in[1];
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') first_line += c;
    ::close(fds[0]);
  }
  void stop() {
    if (pid <= 0) return;
    ::close(stdin_pipe);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

class StandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.start({std::string(VELTRANA_SOURCE_DIR) + "/demo/server.js", "--port", "0", "--exit-on-stdin-close"});
    origin_ = server_.first_line;
    ASSERT_TRUE(origin_.starts_with("https://localhost:")) << origin_;
  }
  static void TearDownTestSuite() { server_.stop(); }
  void SetUp() override {
    if (veltrana::build::extra_trusted_cert_pem().empty()) GTEST_SKIP() << "built without the stand-in's certificate";
    control("POST", "reset");
    control("POST", "pending/reset");
    control("POST", "pending/devices", json{{"device", kDevice}, {"secret", kSecret}});
  }

  // One call of the stand-in's control API.
  static json control(const std::string& method, const std::string& name, const json& body = nullptr) {
    CURL* h = curl_easy_init();
    std::string out, url = origin_ + "/__control/" + name, payload = body.is_null() ? "" : body.dump();
    std::string ca = std::string(VELTRANA_SOURCE_DIR) + "/build/certs/standin.pem";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    EXPECT_EQ(rc, CURLE_OK) << name;
    return out.empty() ? json() : json::parse(out);
  }
  static json requests() { return control("GET", "log?path=/api/push/desktop/pending")["requests"]; }

  shell::HttpRequest request() const {
    return {origin_ + "/api/push/desktop/pending", {{"X-Desktop-Device", kDevice}, {"X-Desktop-Secret", kSecret}}};
  }
  std::unique_ptr<shell::HttpClient> client(shell::HttpSettings settings) {
    auto made = shell::make_curl_client(ctx_.get_executor(), settings);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<shell::HttpClient> client() {
    return client(shell::default_http_settings(veltrana::app::app_config()));
  }

  // Runs one request to its end on this thread.
  shell::Result<shell::HttpResponse> fetch(shell::HttpClient& c, const shell::HttpRequest& r) {
    std::optional<shell::Result<shell::HttpResponse>> out;
    asio::co_spawn(
        ctx_, [&]() -> asio::awaitable<void> { out = co_await c.get(r); }, asio::detached);
    ctx_.restart();
    while (!out) ctx_.run_one();
    return *out;
  }

  static inline NodeHelper server_;
  static inline std::string origin_;
  asio::io_context ctx_;
};

TEST_F(StandIn, SendsTheHeadersAndKeepsOneConnection) {
  control("POST", "pending/queue", json{{"items", json::array({{{"title", "Hola"}}})}});
  control("POST", "pending/script",
          json{{"steps", json::array({json::object(),
                                      {{"status", 302}, {"body", "moved"}},
                                      {{"status", 500}, {"body", std::string(3000, 'x')}},
                                      json::object()})}});
  auto c = client();
  auto first = fetch(*c, request());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(json::parse(first->body), (json{{"items", json::array({{{"title", "Hola"}}})}}));
  auto redirect = fetch(*c, request());
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);  // not followed
  auto failed = fetch(*c, request());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");  // only a 200 body is kept
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(*c, request());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"items\":[]}");
  }

  json log = requests();
  ASSERT_EQ(log.size(), 6u);
  // Polls go over one kept TLS connection; an answer other than 200 is left
  // unread, and its connection with it.
  EXPECT_EQ(log[1]["conn"], log[0]["conn"]);
  EXPECT_EQ(log[4]["conn"], log[3]["conn"]);
  EXPECT_EQ(log[5]["conn"], log[3]["conn"]);
  for (const json& e : log) {
    EXPECT_EQ(e["method"], "GET");
    EXPECT_EQ(e["http"], "1.1");
    EXPECT_EQ(e["query"], "");
    const json& h = e["headers"];
    EXPECT_EQ(h["user-agent"], "VeltranaDesktop/1.0.1 (linux)");
    EXPECT_EQ(h["accept"], "*/*");
    EXPECT_EQ(h["x-desktop-device"], kDevice);
    EXPECT_EQ(h["x-desktop-secret"], kSecret);
    EXPECT_FALSE(h.contains("accept-encoding"));
  }
}

TEST_F(StandIn, TrustsOnlyTheCompiledInCertificates) {
  shell::HttpSettings roots_only = shell::default_http_settings(veltrana::app::app_config());
  roots_only.trusted_pem = std::string(veltrana::build::trusted_roots_pem());
  auto c = client(roots_only);
  auto r = fetch(*c, request());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  EXPECT_TRUE(requests().empty());  // nothing was sent

  // Another scheme fails before anything is sent.
  auto d = client();
  auto plain = shell::HttpRequest{"http://localhost:1/api/push/desktop/pending", {}};
  auto refused = fetch(*d, plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("http"), std::string::npos) << refused.error();

  // A header value that would split the request is refused too.
  auto bad = request();
  bad.headers[1].second = "x\r\nX-Other: y";
  EXPECT_FALSE(fetch(*d, bad).has_value());
  EXPECT_TRUE(requests().empty());
}

TEST_F(StandIn, GivesUpAtTheTimeouts) {
  shell::HttpSettings quick = shell::default_http_settings(veltrana::app::app_config());
  quick.connect_timeout = 1500ms;
  quick.total_timeout = 3s;

  // TLS is set up, then the answer takes longer than the whole request may.
  control("POST", "pending/script", json{{"steps", json::array({{{"delayMs", 15000}}})}});
  auto c = client(quick);
  auto start = Clock::now();
  auto r = fetch(*c, request());
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_GE(took, 2900ms);
  // The whole request's limit ended it, before the stand-in answered:
  // libcurl says "Operation timed out after …".
  EXPECT_NE(r.error().find("Operation timed out"), std::string::npos) << r.error();

  // A server that accepts and never says anything: the handshake never ends.
  asio::io_context server;
  asio::ip::tcp::acceptor acceptor(server, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<asio::ip::tcp::socket> held;
  std::atomic<bool> stop = false;
  std::thread t([&] {
    while (!stop) {
      asio::ip::tcp::socket s(server);
      std::error_code ec;
      acceptor.non_blocking(true);
      acceptor.accept(s, ec);
      if (!ec) held.push_back(std::move(s));
      std::this_thread::sleep_for(10ms);
    }
  });
  auto silent = shell::HttpRequest{
      "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/api/push/desktop/pending", {}};
  // Total limit well above the connect limit, so the two cannot be confused.
  shell::HttpSettings connect_only = quick;
  connect_only.total_timeout = 8s;
  auto c2 = client(connect_only);
  start = Clock::now();
  r = fetch(*c2, silent);
  took = Clock::now() - start;
  stop = true;
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(held.empty());
  EXPECT_GE(took, 1400ms);
  // The connect limit ended it, not the total one: libcurl names the phase
  // ("Connection timed out after …", "SSL connection timeout"), where the
  // total limit says "Operation timed out after …".
  EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("Operation timed out"), std::string::npos) << r.error();
}

TEST_F(StandIn, CancellingAbandonsTheRequestAtOnce) {
  control("POST", "pending/script", json{{"steps", json::array({{{"hang", true}}})}});
  auto c = client();
  asio::cancellation_signal signal;
  std::optional<shell::Result<shell::HttpResponse>> out;
  std::atomic<bool> done = false;
  asio::co_spawn(
      ctx_,
      [&]() -> asio::awaitable<void> {
        out = co_await c->get(request());
        done = true;
      },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  std::thread runner([&] {
    while (!done) ctx_.run_one_for(100ms);
  });
  control("GET", "wait?path=/api/push/desktop/pending&timeout=30000");
  asio::post(ctx_, [&] { signal.emit(asio::cancellation_type::terminal); });
  runner.join();
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  // The cancellation ended it, not the 20-second limit.
  EXPECT_EQ(out->error(), "petición cancelada");
  // The stand-in sees the connection go away.
  json log;
  for (int i = 0; i < 300; ++i) {
    log = requests();
    if (log.size() == 1 && log[0]["outcome"] == "aborted") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log[0]["outcome"], "aborted");
}

TEST_F(StandIn, BodyAboveTheLimitSaysSo) {
  shell::HttpSettings small = shell::default_http_settings(veltrana::app::app_config());
  small.max_body = 100;
  control("POST", "pending/script", json{{"steps", json::array({{{"body", std::string(1000, ' ') + "{}"}}})}});
  auto c = client(small);
  auto big = fetch(*c, request());
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->over_limit, 100u);
  EXPECT_EQ(big->body, "");
  auto next = fetch(*c, request());  // the client is still usable
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->over_limit, 0u);
}

TEST_F(StandIn, TheStatusLineDecidesWithoutTheBody) {
  // Each body stalls half-way for good: waiting for it would end in the
  // total timeout, an error, instead of the answer's status.
  auto stalled = [](int status) {
    return json{{"status", status}, {"json", {{"error", "dispositivo no reconocido"}}}, {"stallBody", true}};
  };
  control("POST", "pending/script", json{{"steps", json::array({stalled(401), stalled(410), stalled(503)})}});
  auto c = client();
  for (long status : {401L, 410L, 503L}) {
    auto r = fetch(*c, request());
    ASSERT_TRUE(r) << status << ": " << r.error();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "");
  }
}

TEST_F(StandIn, RealPollerPollsAndEndsCleanlyMidRequest) {
  // The real poller (the libcurl client, with libcurl from the program's HTTP
  // module; the runtime's timer) with delivery captured.
  std::mutex m;
  std::vector<std::vector<poller::Item>> delivered;
  const std::shared_ptr<veltrana::sound::SoundPlayer> no_player;
  auto deps = poller::PollerDeps::real(no_player);
  deps.deliver = [&](const shell::App&, const std::vector<poller::Item>& items) {
    std::lock_guard lock(m);
    delivered.push_back(items);
  };
  TempDir tmp("http-poller");
  auto runtime = std::make_unique<shell::Runtime>(2, 1);
  shell::Dirs dirs;
  dirs.data = tmp.path();
  shell::AppConfig config = veltrana::app::app_config();
  shell::App app(config, *runtime, std::move(dirs), {});
  auto p = std::make_unique<poller::Poller>(deps);

  control("POST", "pending/queue", json{{"items", json::array({{{"title", "Uno"}}, {{"body", "Dos"}}})}});
  control("POST", "pending/script", json{{"steps", json::array({json::object(), {{"hang", true}}})}});
  // The stand-in runs on a free port here, not on the compiled-in origin.
  p->start(app, veltrana::device::Creds{origin_, kDevice, kSecret});
  json first = control("GET", "wait?path=/api/push/desktop/pending&timeout=30000");
  // The second request comes 6 s after the first and hangs.
  control("GET", "wait?path=/api/push/desktop/pending&timeout=30000&since=" + first["seq"].dump());
  {
    std::lock_guard lock(m);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0],
              (std::vector<poller::Item>{{"Uno", std::nullopt, std::nullopt}, {std::nullopt, "Dos", std::nullopt}}));
  }
  json log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["conn"], log[1]["conn"]);
  auto gap = log[1]["time"].get<double>() - log[0]["time"].get<double>();
  EXPECT_GE(gap, 5900);
  // Ending the program while the request hangs: runtime first, then the state.
  runtime->shutdown();
  runtime.reset();
  p.reset();
}

// The desktop's proxy, asked before each request: a CONNECT proxy that asks
// for credentials (tests/support/connect_proxy.mjs, which opens its tunnels
// from 127.0.0.9) gets them decoded from the resolver's URI and carries the
// request; a change of answer applies to the next request. A proxy that
// refuses the credentials, or is gone, fails the request with one line that
// names it (never the password) until an answer comes again.
TEST_F(StandIn, GoesThroughTheDesktopsProxy) {
  NodeHelper proxy;
  proxy.start(
      {std::string(VELTRANA_SOURCE_DIR) + "/tests/support/connect_proxy.mjs", "--user", "ana", "--password", "p@ss:w"});
  const std::string port = proxy.first_line;
  ASSERT_FALSE(port.empty());

  std::vector<std::string> answer, asked;
  auto settings = shell::default_http_settings(veltrana::app::app_config());
  settings.proxy_lookup = [&](const std::string& url) -> shell::Result<std::vector<std::string>> {
    asked.push_back(url);
    return answer;
  };
  auto c = client(settings);
  StderrCapture err;
  const std::string proxy_at = "127.0.0.1:" + port;

  answer = {"http://ana:p%40ss%3Aw@" + proxy_at, "direct://"};
  auto through = fetch(*c, request());
  ASSERT_TRUE(through.has_value()) << through.error();
  EXPECT_EQ(through->status, 200);
  EXPECT_EQ(requests().back()["peer"], "127.0.0.9");
  EXPECT_EQ(asked, std::vector<std::string>{request().url});

  answer = {"direct://"};
  ASSERT_TRUE(fetch(*c, request()).has_value());
  EXPECT_EQ(requests().back()["peer"], "127.0.0.1");

  answer = {"http://ana:wrong-s3cret@" + proxy_at};
  EXPECT_FALSE(fetch(*c, request()).has_value());
  EXPECT_FALSE(fetch(*c, request()).has_value());
  ASSERT_TRUE(err.wait_lines(1));
  proxy.stop();
  answer = {"http://ana:wrong-s3cret@" + proxy_at};
  EXPECT_FALSE(fetch(*c, request()).has_value());  // the same proxy: told already
  answer = {"direct://"};
  ASSERT_TRUE(fetch(*c, request()).has_value());
  answer = {"http://ana:wrong-s3cret@" + proxy_at};
  EXPECT_FALSE(fetch(*c, request()).has_value());  // gone, after an answer: told again
  ASSERT_TRUE(err.wait_lines(2));
  EXPECT_EQ(err.text(), "[avisos] no se pudo conectar a través del proxy " + proxy_at +
                            ": respondió 407 al pedido de túnel\n"
                            "[avisos] no se pudo conectar a través del proxy " +
                            proxy_at + ": Couldn't connect to server\n");
  EXPECT_EQ(err.text().find("s3cret"), std::string::npos);
  EXPECT_EQ(requests().size(), 3u);  // only those that got through
}

// The HTTP client's libcurl comes from the program's module; a module or an
// entry point that is not there is an error that names it.
TEST(ProgramModules, MissingModuleOrEntryIsNamed) {
  auto found = shell::sys::program_module_symbol("veltrana-http", "veltrana_curl_api");
  ASSERT_TRUE(found) << found.error();
  auto no_module = shell::sys::program_module_symbol("veltrana-nada", "veltrana_curl_api");
  ASSERT_FALSE(no_module);
  EXPECT_NE(no_module.error().find("lib/veltrana/veltrana-nada.so"), std::string::npos) << no_module.error();
  auto no_entry = shell::sys::program_module_symbol("veltrana-http", "veltrana_nada");
  ASSERT_FALSE(no_entry);
  EXPECT_NE(no_entry.error().find("veltrana-http.so: falta veltrana_nada"), std::string::npos) << no_entry.error();
}

}  // namespace
