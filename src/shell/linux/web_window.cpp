#include "shell/system.h"
#include "shell/linux/web_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "shell/assets.h"
#include "shell/linux/backend.h"
#include "shell/linux/frame_guard/protocol.h"
#include "shell/linux/load_recovery.h"
#include "shell/linux/gobject.h"
#include "shell/linux/web_memory.h"
#include "shell/linux/page_watch.h"
#include "shell/page_rest.h"
#include "shell/url.h"

namespace veltrana::shell::linux_backend {
namespace {

namespace guard = frame_guard;

// ---- the frame guard ----------------------------------------------------------

// Where the module lies and the rules it applies.
struct GuardSetup {
  std::string dir;
  NavRules rules;
};

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  const auto* setup = static_cast<const GuardSetup*>(data);
  webkit_web_context_set_web_extensions_directory(context, setup->dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, guard::encode_init_data(setup->rules));
}

// Has every web process of `context` load the frame guard; once per context,
// before its first web view. Without the module every navigation is judged as
// one of the top frame: sub-frames of other sites are then refused, and handed
// to the system like links.
void load_frame_guard(WebKitWebContext* context, const NavRules& rules) {
  static constexpr char kKey[] = "veltrana-frame-guard";
  if (g_object_get_data(G_OBJECT(context), kKey)) return;
  auto exe = sys::executable_path();
  if (!exe) return;
  std::filesystem::path dir = exe->parent_path().parent_path() / guard::kModuleDir;
  std::error_code ec;
  if (!std::filesystem::exists(dir / guard::kModuleFile, ec)) {
    std::fprintf(stderr, "[enlaces] falta el módulo %s\n", (dir / guard::kModuleFile).c_str());
    return;
  }
  auto* kept = new GuardSetup{dir.string(), rules};
  g_object_set_data_full(G_OBJECT(context), kKey, kept, [](gpointer p) { delete static_cast<GuardSetup*>(p); });
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), kept);
}

// ---- what keeps a hidden page awake ------------------------------------------------

// Seconds a hidden window's page stays awake; VELTRANA_HIDDEN_SLEEP_SECONDS
// shortens it for tests and benchmarks.
unsigned sleep_after_seconds() {
  static const unsigned seconds = [] {
    const char* text = std::getenv("VELTRANA_HIDDEN_SLEEP_SECONDS");
    if (!text || !*text) return 60u;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 86400 ? static_cast<unsigned>(value) : 60u;
  }();
  return seconds;
}

// Downloads run in the network process but report through the page's; windows
// a page opened share its web process.
int running_downloads = 0;
int related_windows = 0;

void count_downloads(WebKitWebContext* context) {
  static constexpr char kKey[] = "veltrana-download-count";
  if (g_object_get_data(G_OBJECT(context), kKey)) return;
  g_object_set_data(G_OBJECT(context), kKey, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     ++running_downloads;
                     // "finished" follows "failed" and cancellation too.
                     g_signal_connect(download, "finished",
                                      G_CALLBACK(+[](WebKitDownload*, gpointer) { --running_downloads; }), nullptr);
                   }),
                   nullptr);
}

// ---- the navigation and new-window decisions of one web view --------------------

constexpr char kPolicyKey[] = "veltrana-view-policy";

struct ViewPolicy {
  WebViewHooks hooks;
  // A window a page opened: every navigation in it, of any frame, follows the
  // new-window decision (its `navigation` hook is that decision).
  bool popup = false;
  bool guarded = false;  // the frame guard watches this view's page
  // The link that the top frame's document is following, as the guard
  // announced it; good for the next decision only.
  std::optional<std::string> top_link;
};

bool allows(const std::function<bool(const std::string&)>& hook, const char* url) {
  return !hook || hook(url ? url : "");
}

const char* action_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean decide(WebKitPolicyDecision* decision, bool use) {
  if (use)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses: WebKit's default (show, or download)
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = action_uri(action);
  const std::optional<std::string> top_link = std::exchange(policy->top_link, std::nullopt);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return decide(decision, allows(policy->hooks.new_window, uri));

  // The page API's channel answers calls, it is no page; a blob: document of
  // another site's making could pose as the program: no frame goes there.
  const NavRules& rules = policy->hooks.rules;
  if (uri && parse_url(uri) && match(rules, rules.any_frame, uri) == NavVerdict::Deny) return decide(decision, false);
  // Top-frame navigations and sub-frame loads look alike here. A link that
  // the guard just announced is the top frame's: decided here, before the
  // engine starts anything, so a refusal leaves the page and its requests as
  // they were. The rest go on with the guard in the page: it stops the top
  // frame's refused ones as their requests leave, and sub-frames follow the
  // web's own rules. Without the guard (no module, or before its page said
  // so) each is judged as one of the top frame.
  const bool top = top_link && uri && *top_link == uri;
  if (policy->popup || !policy->guarded || top) return decide(decision, allows(policy->hooks.navigation, uri));
  return decide(decision, true);
}

GtkWidget* open_related_window(WebKitWebView* opener, const WebViewHooks& hooks);

// window.open() reaches this directly; a link with a new-window target comes
// here after decide-policy allowed it, and as the new-window decision hands
// nothing over for what it allows, asking again opens nothing twice.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  if (!allows(policy->hooks.new_window, action_uri(action))) return nullptr;
  return open_related_window(view, policy->hooks);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, guard::kReadyMessage) == 0) {
    policy->guarded = true;
    return true;
  }
  if (g_strcmp0(name, guard::kTopLinkMessage) == 0) {
    GVariant* url = webkit_user_message_get_parameters(message);
    if (url && g_variant_is_of_type(url, G_VARIANT_TYPE_STRING)) policy->top_link = g_variant_get_string(url, nullptr);
    return true;
  }
  if (g_strcmp0(name, guard::kStoppedMessage) == 0) {
    // A refused top-frame navigation: the decision hands it to the system as
    // its table says.
    GVariant* url = webkit_user_message_get_parameters(message);
    if (url && g_variant_is_of_type(url, G_VARIANT_TYPE_STRING))
      (void)allows(policy->hooks.navigation, g_variant_get_string(url, nullptr));
    return true;
  }
  return false;
}

// The guard's stopped loads leave the page as it was, without an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return g_strcmp0(uri, guard::kStoppedUri) == 0;
}

void attach_policy(WebKitWebView* view, WebViewHooks hooks, bool popup) {
  auto* policy = new ViewPolicy{.hooks = std::move(hooks), .popup = popup};
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, policy, [](gpointer p) { delete static_cast<ViewPolicy*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  g_signal_connect(view, "create", G_CALLBACK(on_create), policy);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), policy);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

// A window that a page opened and the new-window decision allowed: a plain
// window with a web view related to the opener's, shown when WebKit says so,
// titled by its page, closed by its page or by the user. Everything in it
// follows the new-window decision: web, mail and phone links go to the
// system, and no page of the service (nor anything else the decision hands
// over or refuses) ever loads there.
GtkWidget* open_related_window(WebKitWebView* opener, const WebViewHooks& hooks) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  attach_policy(view, {.navigation = hooks.new_window, .new_window = hooks.new_window, .rules = hooks.rules},
                /*popup=*/true);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ++related_windows;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { --related_windows; }), nullptr);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(v);
                     gtk_window_set_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(v))), title ? title : "");
                   }),
                   nullptr);
  return GTK_WIDGET(view);
}

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, ContextSource context_source, ViewSetup view_setup, WebViewHooks hooks,
                     const std::optional<SavedWindowState>& saved, WindowStateFlags flags)
    : label_(config.label),
      hooks_(std::move(hooks)),
      context_source_(std::move(context_source)),
      view_setup_(std::move(view_setup)),
      javascript_(config.javascript) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_accept_focus(window_, true);
  gtk_window_set_focus_on_map(window_, config.focus);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  int width = config.width, height = config.height;
  if (saved && flags.size && saved->width >= config.min_width && saved->height >= config.min_height) {
    width = saved->width;
    height = saved->height;
  }
  gtk_window_set_default_size(window_, width, height);
  normal_.width = width;
  normal_.height = height;
  if (saved && flags.position && saved->x && saved->y) {
    gtk_window_move(window_, *saved->x, *saved->y);
    normal_.x = saved->x;
    normal_.y = saved->y;
  } else if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if ((saved && flags.maximized && saved->maximized) || config.maximized) gtk_window_maximize(window_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_swapped(window_, "hide", G_CALLBACK(+[](WebWindow* w) { w->arm_sleep(); }), this);
  g_signal_connect_swapped(window_, "show", G_CALLBACK(+[](WebWindow* w) { w->wake(); }), this);

  start_url_ = std::string(kScheme) + "://" + std::string(kAssetHost) + "/" + config.url;
  create_view();
  arm_sleep();  // created hidden (started at login) until shown
}

WebWindow::~WebWindow() {
  cancel_sleep();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void WebWindow::create_view() {
  context_ = context_source_();
  load_frame_guard(context_.get(), hooks_.rules);
  count_downloads(context_.get());
  web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_javascript(settings, javascript_);
  webkit_settings_set_enable_developer_extras(settings, false);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, true);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));
  watch_page(web_view_, hooks_.rules.service_origin);
  attach_policy(web_view_, hooks_, /*popup=*/false);
  attach_load_recovery(web_view_, hooks_.rules, start_url_);  // after the frame guard's own failures
  if (view_setup_) view_setup_(*this);
  webkit_web_view_load_uri(web_view_, start_url_.c_str());
}

bool WebWindow::restore() {
  gtk_window_deiconify(window_);
  return true;
}
bool WebWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}
bool WebWindow::focus() {
  gtk_window_present(window_);
  return true;
}
bool WebWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}
bool WebWindow::minimize() {
  gtk_window_iconify(window_);
  return true;
}
bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

SavedWindowState WebWindow::current_state() const {
  SavedWindowState s = normal_;
  s.maximized = maximized_;
  return s;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (w->on_event) w->on_event(event);
  return event.prevent_close;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!w->maximized_ && gtk_widget_get_visible(GTK_WIDGET(w->window_))) {
    int x, y, width, height;
    gtk_window_get_position(w->window_, &x, &y);
    gtk_window_get_size(w->window_, &width, &height);
    w->normal_ = {width, height, x, y, false};
  }
  return false;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return false;
}

// ---- the hidden page's sleep -----------------------------------------------------

void WebWindow::arm_sleep() {
  cancel_sleep();
  if (rest_ == Rest::Awake) sleep_timer_ = g_timeout_add_seconds(sleep_after_seconds(), on_sleep_due, this);
}

void WebWindow::cancel_sleep() {
  if (sleep_timer_) g_source_remove(sleep_timer_);
  sleep_timer_ = 0;
}

gboolean WebWindow::on_sleep_due(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  const PageFacts facts = page_facts(w->web_view_);
  const PageNow now{.hidden = !gtk_widget_get_visible(GTK_WIDGET(w->window_)),
                    .awake = w->rest_ == Rest::Awake,
                    .user_input = facts.user_input,
                    .audible = facts.audible,
                    .capturing = facts.capturing,
                    .downloading = running_downloads > 0,
                    .popups = related_windows > 0};
  switch (may_sleep(now)) {
    case SleepVerdict::NotYet:
      return G_SOURCE_CONTINUE;
    case SleepVerdict::No:
      w->sleep_timer_ = 0;
      return G_SOURCE_REMOVE;
    case SleepVerdict::Sleep:
      break;
  }
  w->sleep_timer_ = 0;
  w->rest_ = Rest::Asleep;
  w->wake_url_ = wake_url(facts.url, facts.form_answer, w->hooks_.rules.service_origin);
  w->slept_url_ = facts.url;
  webkit_web_view_terminate_web_process(w->web_view_);
  trim_heap_soon();
  return G_SOURCE_REMOVE;
}

void WebWindow::wake() {
  cancel_sleep();
  if (rest_ == Rest::Asleep) {
    rest_ = Rest::Awake;
    expect_waking(web_view_, wake_url_);
    if (wake_url_ == slept_url_)
      webkit_web_view_reload(web_view_);
    else
      webkit_web_view_load_uri(web_view_, wake_url_.c_str());
  }
  rest_ = Rest::Awake;
}

}  // namespace veltrana::shell::linux_backend
