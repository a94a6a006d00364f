#include "shell/linux/view_policy.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/linux/frame_guard/protocol.h"
#include "shell/linux/frame_guard_setup.h"
#include "shell/linux/guard_messages.h"
#include "shell/linux/page_activity.h"
#include "shell/url.h"

namespace veltrana::shell::linux_backend {
namespace {

namespace guard = frame_guard;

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

using Hook = std::function<NavVerdict(const std::string&)>;

// What `hook` decides for `url`; no hook allows everything.
NavVerdict verdict(const Hook& hook, const std::string& url) { return hook ? hook(url) : NavVerdict::Allow; }

void hand_over(const ViewPolicy& policy, const std::string& url) {
  if (policy.hooks.hand_over) policy.hooks.hand_over(url);
}

// Whether the view goes to `uri` as `hook` decides; a URL that it hands over
// goes to the system instead.
bool follow(const ViewPolicy& policy, const Hook& hook, const char* uri) {
  const std::string url = uri ? uri : "";
  const NavVerdict v = verdict(hook, url);
  if (v == NavVerdict::HandOver) hand_over(policy, url);
  return v == NavVerdict::Allow;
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
    return decide(decision, follow(*policy, policy->hooks.new_window, uri));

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
  if (policy->popup || !policy->guarded || top) return decide(decision, follow(*policy, policy->hooks.navigation, uri));
  return decide(decision, true);
}

GtkWidget* open_related_window(WebKitWebView* opener, const WebViewHooks& hooks);

// window.open() reaches this directly; a link with a new-window target comes
// here after decide-policy allowed it, and as the new-window decision hands
// nothing over for what it allows, following it again opens nothing twice.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  if (!follow(*policy, policy->hooks.new_window, action_uri(action))) return nullptr;
  return open_related_window(view, policy->hooks);
}

void on_guard_message(ViewPolicy& policy, const char* name, GVariant* parameters) {
  if (g_strcmp0(name, guard::kReadyMessage) == 0) {
    policy.guarded = true;
    return;
  }
  const bool text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING);
  if (g_strcmp0(name, guard::kTopLinkMessage) == 0 && text) {
    policy.top_link = g_variant_get_string(parameters, nullptr);
    return;
  }
  if (g_strcmp0(name, guard::kStoppedMessage) == 0 && text) {
    // A refused top-frame navigation: handed to the system when its table
    // says so.
    const std::string url = g_variant_get_string(parameters, nullptr);
    if (verdict(policy.hooks.navigation, url) == NavVerdict::HandOver) hand_over(policy, url);
  }
}

void attach_policy(WebKitWebView* view, WebViewHooks hooks, bool popup) {
  auto* policy = new ViewPolicy{.hooks = std::move(hooks), .popup = popup};
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, policy, [](gpointer p) { delete static_cast<ViewPolicy*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  g_signal_connect(view, "create", G_CALLBACK(on_create), policy);
  listen_to_guard(view,
                  [policy](const char* name, GVariant* parameters) { on_guard_message(*policy, name, parameters); });
}

// A window that a page opened and the new-window decision allowed: a plain
// window with a web view related to the opener's, shown when WebKit says so,
// titled by its page, closed by its page or by the user. Everything in it
// follows the new-window decision: web, mail and phone links go to the
// system, and no page of the service (nor anything else the decision hands
// over or refuses) ever loads there.
GtkWidget* open_related_window(WebKitWebView* opener, const WebViewHooks& hooks) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  attach_policy(view,
                {.navigation = hooks.new_window,
                 .new_window = hooks.new_window,
                 .hand_over = hooks.hand_over,
                 .rules = hooks.rules},
                /*popup=*/true);
  // Its only failed loads that need no error page are the guard's stops.
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
                     return static_cast<gboolean>(stopped_by_frame_guard(uri));
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  count_popup(opener, view, window);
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

void attach_view_policy(WebKitWebView* view, WebViewHooks hooks) { attach_policy(view, std::move(hooks), false); }

}  // namespace veltrana::shell::linux_backend
