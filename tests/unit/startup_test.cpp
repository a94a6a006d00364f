// Start-up logic and the shell's compiled-in configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/startup.h"
#include "build_config.h"
#include "shell/assets.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "shell/url.h"
#include "device/creds.h"
#include "fakes.h"
#include "temp_dir.h"

using namespace veltrana;

// Only an argument equal byte for byte to "--autostart" counts, in any position including the
// first; other case, prefixes, suffixes, a leading space and a trailing NUL (kept by the length
// 12) do not.
TEST(AutostartFlag, OnlyTheExactWholeArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {{"veltrana"}, false},
      {{"veltrana", "--autostart"}, true},
      {{"veltrana", "x", "--autostart", "y"}, true},
      {{"--autostart"}, true},  // position does not matter
      {{"veltrana", "--Autostart"}, false},
      {{"veltrana", "--AUTOSTART"}, false},
      {{"veltrana", "--autostart=1"}, false},
      {{"veltrana", "-autostart"}, false},
      {{"veltrana", "autostart"}, false},
      {{"veltrana", " --autostart"}, false},
      {{"veltrana", std::string("--autostart\0", 12)}, false},
      {{"veltrana", "\xff\xfe"}, false},  // not valid text: ignored
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::has_autostart_flag(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// Allowed only for the five desktop commands, the window labelled exactly "main", and a URL whose
// scheme, host and port equal the service origin's.
TEST(Permissions, OnlyTheServicePagesInTheMainWindowMayCallTheFiveCommands) {
  const auto& config = veltrana::app::app_config();
  const std::string origin = veltrana::app::app_config().service_origin;
  auto p = shell::parse_url(origin);
  ASSERT_TRUE(p);
  const std::string host = p->host;
  // Empty when the service origin has no explicit port, so the built URLs then use the default
  // port.
  const std::string port = p->port ? ":" + std::to_string(*p->port) : "";
  // Always differs from the origin's port: for example 8443 becomes 8444, and with no port
  // (default 443) 8443 is used.
  const std::string other_port = ":" + std::to_string(p->port ? *p->port + 1 : 8443);
  struct Case {
    std::string command, window, url;
    bool allowed;
  } cases[] = {
      {"desktop_info", "main", origin + "/", true},
      {"desktop_set_device", "main", origin + "/cuenta/dispositivos?x=1#y", true},
      {"desktop_clear_device", "main", origin, true},
      {"desktop_play_sound", "main", origin + "/a/b", true},
      {"desktop_set_autostart", "main", origin + "/", true},
      {"desktop_info", "main", "http://" + host + port + "/", false},         // plain http
      {"desktop_info", "main", "https://app." + host + port + "/", false},    // sub-domain
      {"desktop_info", "main", "https://" + host + other_port + "/", false},  // another port
      {"desktop_info", "other", origin + "/", false},                         // another window
      {"desktop_info", "Main", origin + "/", false},
      {"desktop_info", "main", "veltrana://localhost/index.html", false},  // the start-up page
      {"desktop_info", "main", "http://veltrana.localhost/index.html", false},
      {"desktop_info", "main", "https://example.com/", false},
      {"desktop_info", "main", "not a url", false},
      {"plugin:autostart|is_enabled", "main", origin + "/", false},  // facilities are not granted
      {"open_url", "main", origin + "/", false},
      {"Desktop_Info", "main", origin + "/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::permission_allows(config, c.command, c.window, c.url), c.allowed)
        << c.command << " " << c.window << " " << c.url;
}

TEST(Permissions, ADenialWinsOverAnAllowance) {
  shell::AppConfig config = veltrana::app::app_config();
  // Adds a denial to the first grant: desktop_info is then refused while desktop_play_sound in the
  // same grant stays allowed.
  config.grants[0].deny.push_back("deny-desktop-info");
  const std::string url = veltrana::app::app_config().service_origin + "/";
  EXPECT_FALSE(shell::permission_allows(config, "desktop_info", "main", url));
  EXPECT_TRUE(shell::permission_allows(config, "desktop_play_sound", "main", url));
}

TEST(LocalPagePolicy, ScriptsFromTheProgramStylesByNonceCallsToTheChannelAndTheService) {
  // The directives by name, each with its sources.
  std::map<std::string, std::set<std::string>> directives;
  // The policy is split on ';' into directives; the first word is the name and the remaining words
  // go into a set, so order and repeats do not matter.
  std::istringstream policy(shell::local_page_csp(veltrana::app::app_config(), "abc123"));
  for (std::string directive; std::getline(policy, directive, ';');) {
    std::istringstream words(directive);
    std::string name, source;
    words >> name;
    while (words >> source) directives[name].insert(source);
  }
  using Sources = std::set<std::string>;
  EXPECT_EQ(directives["default-src"], Sources{"'self'"});
  EXPECT_EQ(directives["script-src"], Sources{"'self'"});  // no inline script, no other site's
  // Styles are allowed by the nonce passed to local_page_csp.
  EXPECT_TRUE(directives["style-src"].contains("'nonce-abc123'"));
  // Both forms of the page API's channel, and the service the page checks.
  EXPECT_EQ(directives["connect-src"],
            (Sources{"'self'", "veltrana://ipc", "http://ipc.localhost", veltrana::app::app_config().service_origin}));
  // The nonce goes to the styles only.
  for (const auto& [name, sources] : directives) {
    if (name != "style-src") {
      EXPECT_FALSE(sources.contains("'nonce-abc123'")) << name;
    }
  }
}

TEST(Nonce, FreshAndBase64) {
  std::string a = shell::make_nonce(), b = shell::make_nonce();
  // 24 base64 characters carry 24 / 4 × 3 = 18 bytes, a multiple of 3, so there is no '=' padding
  // and none is allowed.
  EXPECT_EQ(a.size(), 24u);
  // Two calls differ, so a nonce is produced afresh each time.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);
}

TEST(Assets, TheStartUpPageRoundTripsThroughBrotli) {
  for (std::string name : {"index.html", "loader.js"}) {
    // The original file is read from the source tree's dist folder and compared with what the
    // embedded copy serves.
    std::ifstream in(std::string(VELTRANA_SOURCE_DIR) + "/dist/" + name, std::ios::binary);
    std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // load_asset returns the decompressed body.
    auto served = shell::load_asset("/" + name);
    ASSERT_TRUE(served) << name;
    EXPECT_EQ(served->body, original) << name;
    for (const auto& a : shell::embedded_assets()) {
      if (a.key == "/" + name) {
        // The embedded form is checked to be smaller than the original.
        EXPECT_LT(a.compressed.size(), original.size()) << name;
      }
    }
  }
  EXPECT_EQ(shell::load_asset("/index.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(shell::load_asset("/loader.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(shell::load_asset("/missing.html"));
  // Keys begin with '/', so a name without it is not found.
  EXPECT_FALSE(shell::load_asset("index.html"));
  // The served page keeps the placeholder for the style nonce.
  EXPECT_NE(shell::load_asset("/index.html")->body.find(shell::kStyleNoncePlaceholder), std::string::npos);
}

// Default ports (443 for https, 80 for http) are dropped, the host is lowercased, user info, path,
// query and fragment are left out, IPv6 brackets stay, and the other schemes serialise as "null".
TEST(Url, OriginSerialisation) {
  struct Case {
    std::string url, origin;
  } cases[] = {
      {"https://app.veltrana.com.ar/x?y#z", "https://app.veltrana.com.ar"},
      {"https://APP.Veltrana.com.ar:443/", "https://app.veltrana.com.ar"},
      {"https://app.veltrana.com.ar:8443/", "https://app.veltrana.com.ar:8443"},
      {"http://user:pw@example.com:80/", "http://example.com"},
      {"https://[::1]:9/", "https://[::1]:9"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"file:///etc/passwd", "null"},
      {"veltrana://localhost/index.html", "null"},
  };
  for (const auto& c : cases) {
    auto u = shell::parse_url(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->origin(), c.origin) << c.url;
  }
  EXPECT_FALSE(shell::parse_url(""));
  EXPECT_FALSE(shell::parse_url("no-scheme"));
  // 99999 is above the largest port, 65535, so parsing fails.
  EXPECT_FALSE(shell::parse_url("https://host:99999/"));
}

// A fake UI that records the windows it is asked to create.
namespace {

// Records each window's label and whether it was created visible, and always reports success.
struct RecordingUi : shell::Ui {
  std::vector<std::pair<std::string, bool>> created;
  shell::Status create_window(const shell::WindowConfig& c, bool visible, shell::WebViewHooks) override {
    created.emplace_back(c.label, visible);
    return {};
  }
};

// A poller that never reaches a server: no client, and waits that end only
// when cancelled.
poller::PollerDeps offline_deps() {
  poller::PollerDeps deps;
  // Every attempt to build a client fails, so the poller never reaches a server.
  deps.make_client = [](const shell::App&, asio::any_io_executor) -> shell::Result<std::unique_ptr<shell::HttpClient>> {
    return std::unexpected("sin red");
  };
  // A one-hour timer, so the wait ends only if the timer is cancelled or the runtime stops.
  deps.sleep = [](const shell::App&, std::chrono::seconds) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  };
  deps.deliver = [](const shell::App&, const std::vector<poller::Item>&) {};
  return deps;
}

}  // namespace

TEST(ShowMainWindow, RestoresShowsAndFocusesEvenAfterFailures) {
  shell::Runtime runtime(1, 1);
  fakes::RecordingWindow window;
  // Every window call fails, yet restore, show and focus are all still made in that order.
  window.fail = true;
  shell::Services services;
  services.find_window = [&](std::string_view label) -> shell::Window* { return label == "main" ? &window : nullptr; };
  shell::App app(veltrana::app::app_config(), runtime, {}, services);
  app::show_main_window(app);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"restore", "show", "focus"}));

  // Without the window (not created yet, or a failed setup) there is
  // nothing to call: the main window is looked up and nothing else happens.
  std::vector<std::string> asked;
  shell::Services none;
  none.find_window = [&](std::string_view label) -> shell::Window* {
    asked.emplace_back(label);
    return nullptr;
  };
  shell::App no_window(veltrana::app::app_config(), runtime, {}, none);
  app::show_main_window(no_window);
  EXPECT_EQ(asked, std::vector<std::string>{"main"});
  // The first window gets no further calls.
  EXPECT_EQ(window.calls.size(), 3u);
}

// Exactly one window is created, "main", visible on a normal start and hidden for a start at
// login.
TEST(Setup, CreatesTheMainWindowHiddenForAStartAtLogin) {
  app::TrayPlacement placement;
  shell::Runtime runtime(1, 1);
  for (bool autostart : {false, true}) {
    auto ui = std::make_shared<RecordingUi>();
    shell::Services services;
    services.ui = ui;
    shell::App app(veltrana::app::app_config(), runtime, {}, services);
    poller::Poller idle(offline_deps());
    ASSERT_TRUE(app::start_program(app, idle, placement, autostart));
    ASSERT_EQ(ui->created.size(), 1u);
    EXPECT_EQ(ui->created[0].first, "main");
    EXPECT_EQ(ui->created[0].second, !autostart);
  }
}

// Without a panel to hide into, a start at login leaves the window minimised
// (on the taskbar) rather than hidden, and the desktop's "Quit" is offered.
TEST(Setup, WithoutAPanelAStartAtLoginMinimisesTheWindow) {
  // find_window returns a window only after "main" has been created and copies its visibility into
  // it; at login it is minimised and then shown, otherwise left alone, and in both cases "quit" is
  // enabled.
  app::TrayPlacement placement;
  shell::Runtime runtime(1, 1);
  for (bool autostart : {false, true}) {
    fakes::RecordingWindow window;
    auto ui = std::make_shared<RecordingUi>();
    std::vector<std::pair<std::string, bool>> actions;
    shell::Services services;
    services.ui = ui;
    services.find_window = [&](std::string_view label) -> shell::Window* {
      if (label != "main" || ui->created.empty()) return nullptr;
      window.is_visible = ui->created[0].second;
      return &window;
    };
    services.enable_action = [&](std::string_view name, bool on) { actions.emplace_back(name, on); };
    shell::App app(veltrana::app::app_config(), runtime, {}, services);
    poller::Poller idle(offline_deps());
    ASSERT_TRUE(app::start_program(app, idle, placement, autostart));
    const std::vector<std::string> expected = autostart ? std::vector<std::string>{"minimize", "show"}
                                                        : std::vector<std::string>{};
    EXPECT_EQ(window.calls, expected);
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, bool>>{{"quit", true}}));
  }
}

TEST(Setup, FailsInSpanishWithoutAMainWindowEntry) {
  app::TrayPlacement placement;
  shell::Runtime runtime(1, 1);
  shell::AppConfig config = veltrana::app::app_config();
  // Renaming the only "main" entry makes start_program fail with the Spanish message before any
  // window is created.
  config.windows[0].label = "principal";
  auto ui = std::make_shared<RecordingUi>();
  shell::Services services;
  services.ui = ui;
  shell::App app(config, runtime, {}, services);
  poller::Poller idle(offline_deps());
  auto result = app::start_program(app, idle, placement, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "falta la ventana «main» en la configuración de la aplicación");
  EXPECT_TRUE(ui->created.empty());
}

TEST(Setup, StartsThePollerOnlyWithStoredCredentials) {
  app::TrayPlacement placement;
  TempDir tmp("setup-poller");
  shell::Runtime runtime(1, 1);
  shell::Services services;
  services.ui = std::make_shared<RecordingUi>();
  shell::Dirs dirs;
  dirs.data = tmp.path();
  shell::App app(veltrana::app::app_config(), runtime, dirs, services);
  {
    // With no credentials in the data directory the poller gets none and no task is started.
    poller::Poller unlinked(offline_deps());
    ASSERT_TRUE(app::start_program(app, unlinked, placement, false));
    EXPECT_EQ(unlinked.creds(), std::nullopt);
    EXPECT_FALSE(unlinked.has_task());
  }
  const device::Creds stored{app.config().service_origin, "0f8e6c2a-5b1d-4c3e-9a7f-2d4b6e8f0a1c",
                             "s3cr3t_Secret-0123456789abcdef"};
  // Once credentials are saved in the data directory, start_program hands them to the poller and
  // starts its task.
  ASSERT_TRUE(device::save_creds(app, stored));
  poller::Poller linked(offline_deps());
  ASSERT_TRUE(app::start_program(app, linked, placement, true));
  EXPECT_EQ(linked.creds(), stored);
  EXPECT_TRUE(linked.has_task());
  // The runtime running the poller's task is shut down while the linked poller is still in scope.
  runtime.shutdown();
}
