// What a window and its web view decide, with real WebKitGTK views under a
// display of the test's own: whether a hidden page may sleep and what its
// sleep ends, how a failed load is taken, and on which window the windows a
// page opens and the downloads it starts are counted.
#include "shell/linux/web_window.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "display.h"
#include "main_loop.h"
#include "nav/policy.h"
#include "shell/linux/frame_guard/protocol.h"
#include "shell/linux/gobject.h"
#include "shell/linux/main_clock.h"
#include "shell/linux/page_sleep.h"
#include "shell/linux/page_watch.h"
#include "shell/linux/view_policy.h"

using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;
using namespace std::chrono_literals;
namespace nav = veltrana::nav;

// Fontconfig and JavaScriptCore keep what they allocate for the life of the
// process; LeakSanitizer would report it at exit, in a test program built
// with it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

// The display and GTK, once for the test program; the server ends with it.
void use_display() {
  static const pid_t server = [] {
    pid_t pid = start_display();
    if (pid > 0) {
      gtk_init(nullptr, nullptr);
      std::atexit([] {
        pid_t p = server;
        end_process(p);
      });
    }
    return pid;
  }();
  ASSERT_GT(server, 0) << "Xvfb did not start";
}

// ---- the hidden page's sleep ---------------------------------------------------

// A window as the sleep sees it: its conditions, and a real web view on the
// display when a test needs one (a view not watched holds nothing of the
// user's).
struct FakePage final : PageSleep::Page {
  bool is_hidden = true, is_downloading = false, with_popups = false;
  mutable int asked = 0;
  WebKitWebView* web_view = nullptr;  // owned by `window`
  GtkWidget* window = nullptr;
  std::vector<std::string> woke_at;

  ~FakePage() {
    if (window) gtk_widget_destroy(window);
  }
  void make_view(const char* html) {
    window = gtk_offscreen_window_new();
    auto context = adopt(webkit_web_context_new_ephemeral());
    web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(web_view, html, "https://servicio.test/cuenta");
  }

  bool hidden() const override { return is_hidden; }
  bool downloading() const override {
    ++asked;
    return is_downloading;
  }
  bool has_popups() const override { return with_popups; }
  WebKitWebView* view() const override { return web_view; }
  void waking(const std::string& url) override { woke_at.push_back(url); }
};

struct ConditionRow {
  bool hidden, downloading, popups;
  SleepVerdict verdict;
};

std::ostream& operator<<(std::ostream& os, const ConditionRow& r) {
  return os << (r.hidden ? "hidden" : "shown") << (r.downloading ? "+download" : "") << (r.popups ? "+popup" : "");
}

class WindowConditions : public testing::TestWithParam<ConditionRow> {};

TEST_P(WindowConditions, DecideWithThePagesOwn) {
  FakePage page;
  page.is_hidden = GetParam().hidden;
  page.is_downloading = GetParam().downloading;
  page.with_popups = GetParam().popups;
  MainClock clock;
  PageSleep sleep(page, clock, 60s, "https://servicio.test");
  EXPECT_EQ(sleep.may_sleep_now(), GetParam().verdict);
}

using enum SleepVerdict;
INSTANTIATE_TEST_SUITE_P(Table, WindowConditions,
                         testing::Values(ConditionRow{true, false, false, Sleep},
                                         ConditionRow{true, true, false, NotYet},
                                         ConditionRow{true, false, true, NotYet},
                                         ConditionRow{true, true, true, NotYet}, ConditionRow{false, false, false, No},
                                         ConditionRow{false, true, true, No}));

bool loaded(WebKitWebView* view) { return !webkit_web_view_is_loading(view); }

// Hidden with a download running, the page is asked again after each quiet
// period (the clock moved on to it) and sleeps once the download is over: its
// web process ends, the view stays. A page whose document is not known to be safe to load again
// (not watched here, so it may have answered a form) wakes at the service's
// "/"; the whole program's tests wake a watched page where it was.
TEST(PageSleep, SleepsWhenFreeEndingOnlyItsWebProcess) {
  use_display();
  FakePage page;
  page.make_view("<p>Cuenta</p>");
  ASSERT_TRUE(spin_until([&] { return loaded(page.web_view); }));
  bool ended = false;
  g_signal_connect(page.web_view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &ended);
  page.is_downloading = true;
  MainClock clock;
  PageSleep sleep(page, clock, 60s, "https://servicio.test");
  sleep.arm();
  EXPECT_EQ(clock.advance(59s), std::vector<std::string>{});
  EXPECT_EQ(page.asked, 0);
  for (int period = 1; period <= 2; ++period) {
    EXPECT_EQ(clock.advance(60s), std::vector<std::string>{"page-sleep"});
    EXPECT_EQ(page.asked, period);
    EXPECT_EQ(sleep.state(), PageSleep::State::Awake);
  }
  page.is_downloading = false;
  clock.advance(60s);
  EXPECT_EQ(sleep.state(), PageSleep::State::Asleep);
  EXPECT_TRUE(clock.pending().empty());
  ASSERT_TRUE(spin_until([&] { return ended; }));

  sleep.wake();
  EXPECT_EQ(sleep.state(), PageSleep::State::Awake);
  EXPECT_EQ(page.woke_at, std::vector<std::string>{"https://servicio.test/"});
  ASSERT_TRUE(spin_until([&] { return loaded(page.web_view); }));
}

// Shown again within the quiet period, the page stays, and nothing left over
// puts it to sleep later.
TEST(PageSleep, ShownBeforeItSleepsThePageStays) {
  use_display();
  FakePage page;
  page.make_view("<p>Cuenta</p>");
  MainClock clock;
  PageSleep sleep(page, clock, 60s, "https://servicio.test");
  sleep.arm();
  sleep.wake();
  EXPECT_TRUE(clock.pending().empty());
  EXPECT_EQ(clock.advance(600s), std::vector<std::string>{});
  EXPECT_EQ(sleep.state(), PageSleep::State::Awake);
  EXPECT_TRUE(page.woke_at.empty());
}

// ---- the window and its web view -----------------------------------------------

const nav::Origins kOrigins{.service_origin = "https://servicio.test",
                            .service_host = "servicio.test",
                            .asset_scheme = "veltrana",
                            .channel_host = "canal.localhost"};

class Windows : public testing::Test {
 protected:
  void SetUp() override {
    use_display();
    if (HasFatalFailure()) return;
    context_ = adopt(webkit_web_context_new_ephemeral());
    first_ = make("primera");
    second_ = make("segunda");
    // Shown, so that no page falls asleep during a test.
    first_->show();
    second_->show();
  }

  std::unique_ptr<WebWindow> make(const std::string& label) {
    WindowConfig config{.label = label, .url = "index.html", .title = label};
    WebViewHooks hooks{.navigation = [](const std::string&) { return NavVerdict::Allow; },
                       .new_window = [](const std::string&) { return NavVerdict::Allow; },
                       .rules = nav::nav_rules(kOrigins)};
    return std::make_unique<WebWindow>(
        config, [this] { return retain(context_.get()); }, nullptr, std::move(hooks), std::nullopt, WindowStateFlags{},
        clock_);
  }

  // Emits a failed load of `uri` on the first window's view; whether the
  // window took it. What it leaves reaches a handler connected after its
  // own, before WebKit's error page, which that handler keeps away.
  bool fail(const char* uri, GQuark domain, int code) {
    bool passed_on = false;
    const gulong probe = g_signal_connect(
        first_->web_view(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return TRUE;
        }),
        &passed_on);
    GErrorPtr error(g_error_new_literal(domain, code, "x"));
    gboolean handled = false;
    g_signal_emit_by_name(first_->web_view(), "load-failed", WEBKIT_LOAD_STARTED, uri, error.get(), &handled);
    g_signal_handler_disconnect(first_->web_view(), probe);
    return !passed_on;
  }

  MainClock clock_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<WebWindow> first_, second_;
};

// Each failed load is asked of the download, the frame guard and the way back
// in that order; only a network failure of the service goes back to the
// start-up page, counted once.
TEST_F(Windows, AFailedLoadIsTakenByTheConcernItBelongsTo) {
  const char* service = "https://servicio.test/panel";
  EXPECT_TRUE(fail(service, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  EXPECT_TRUE(fail(frame_guard::kStoppedUri, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT));
  EXPECT_FALSE(fail(service, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL));
  EXPECT_FALSE(fail("https://otro.test/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
  EXPECT_FALSE(fail(service, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE(fail(service, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
  const std::string back = "veltrana://" + std::string(kAssetHost) + "/index.html?vuelta=1";
  EXPECT_TRUE(spin_until([&] { return g_strcmp0(webkit_web_view_get_uri(first_->web_view()), back.c_str()) == 0; }))
      << webkit_web_view_get_uri(first_->web_view());
}

// Windows that a page opens, and the windows they open in turn, count on the
// opener's window only, until they close.
TEST_F(Windows, PopUpsCountOnTheirOpenersWindow) {
  webkit_web_view_load_html(first_->web_view(),
                            "<script>const w = window.open('about:blank'); w.open('about:blank');</script>",
                            "https://servicio.test/");
  ASSERT_TRUE(spin_until([&] { return first_->activity().popups == 2; })) << first_->activity().popups;
  EXPECT_EQ(second_->activity().popups, 0);

  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    auto* window = GTK_WINDOW(t->data);
    if (window != first_->gtk_window() && window != second_->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window));
  }
  g_list_free(toplevels);
  EXPECT_TRUE(spin_until([&] { return first_->activity().popups == 0; }));
}

// A download counts on the window whose view started it while it runs.
TEST_F(Windows, DownloadsCountOnTheWindowThatStartedThem) {
  // A server that takes the connection and never answers: the download stays
  // under way until it is cancelled.
  auto service = adopt(g_socket_service_new());
  guint16 port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service.get()), nullptr, nullptr);
  ASSERT_NE(port, 0);
  std::vector<GObjectPtr<GSocketConnection>> held;
  g_signal_connect(service.get(), "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer data) {
                     static_cast<std::vector<GObjectPtr<GSocketConnection>>*>(data)->push_back(retain(c));
                     return TRUE;
                   }),
                   &held);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/informe.pdf";
  auto download = adopt(webkit_web_view_download_uri(second_->web_view(), url.c_str()));
  ASSERT_TRUE(spin_until([&] { return second_->activity().downloads == 1; }));
  EXPECT_EQ(first_->activity().downloads, 0);
  webkit_download_cancel(download.get());
  EXPECT_TRUE(spin_until([&] { return second_->activity().downloads == 0; }));
  g_socket_service_stop(service.get());
}

// ---- the frame guard's messages ----------------------------------------------

// Emits a message of the guard on `view`, as its web process would send it.
void from_guard(WebKitWebView* view, const char* name, GVariant* parameters = nullptr) {
  Holder<WebKitUserMessage, g_object_unref> message(
      WEBKIT_USER_MESSAGE(g_object_ref_sink(webkit_user_message_new(name, parameters))));
  gboolean handled = false;
  g_signal_emit_by_name(view, "user-message-received", message.get(), &handled);
  EXPECT_TRUE(handled) << name;
}

// The page watch and the navigation policy each hear every message of the
// guard, whichever of them was attached first.
class GuardListeners : public testing::TestWithParam<bool> {};

TEST_P(GuardListeners, EachHearsEveryMessageWhicheverWasAttachedFirst) {
  use_display();
  auto context = adopt(webkit_web_context_new_ephemeral());
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::vector<std::string> asked, handed;
  WebViewHooks hooks{.navigation =
                         [&](const std::string& url) {
                           asked.push_back(url);
                           return url.starts_with("mailto:") ? NavVerdict::HandOver : NavVerdict::Allow;
                         },
                     .new_window = [](const std::string&) { return NavVerdict::Allow; },
                     .hand_over = [&](const std::string& url) { handed.push_back(url); },
                     .rules = nav::nav_rules(kOrigins)};
  if (GetParam()) {
    watch_page(view, kOrigins.service_origin);
    attach_view_policy(view, hooks);
  } else {
    attach_view_policy(view, hooks);
    watch_page(view, kOrigins.service_origin);
  }
  const auto load = [&](const char* url) {
    webkit_web_view_load_html(view, "<p>Cuenta</p>", url);
    return spin_until([&] { return !webkit_web_view_is_loading(view); });
  };
  // Without the guard's word, each navigation is the policy's to decide, and
  // whether a document answered a form is not known.
  ASSERT_TRUE(load("https://servicio.test/antes"));
  EXPECT_EQ(asked, std::vector<std::string>{"https://servicio.test/antes"});
  EXPECT_TRUE(page_facts(view).form_answer);

  from_guard(view, frame_guard::kReadyMessage);
  from_guard(view, frame_guard::kTopRequestMessage, g_variant_new_boolean(false));
  from_guard(view, frame_guard::kStoppedMessage, g_variant_new_string("mailto:ventas@servicio.test"));
  EXPECT_EQ(handed, std::vector<std::string>{"mailto:ventas@servicio.test"});
  asked.clear();
  ASSERT_TRUE(load("https://servicio.test/cuenta"));
  EXPECT_EQ(asked, std::vector<std::string>{}) << "the policy leaves what the guard watches to it";
  EXPECT_FALSE(page_facts(view).form_answer) << "the watch knows the document was asked for without a form";
  gtk_widget_destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Orders, GuardListeners, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("WatchFirst") : std::string("PolicyFirst");
});

}  // namespace
