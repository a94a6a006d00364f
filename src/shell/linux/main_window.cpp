/*
 * Builds a top-level GTK window holding one WebKit web view, sized and placed from the config and,
 * where the flags allow, from a saved state. Static signal handlers get the WebWindow as user
 * data: configure and window-state events keep normal_ and maximized_ current for current_state,
 * delete-event asks on_event whether to close, and navigation decisions go through the hooks. The
 * view loads the config's page from the asset host once built.
 */
#include "shell/linux/main_window.h"

#include "shell/assets.h"

namespace veltrana::shell::linux {

WebWindow::WebWindow(const WindowConfig& config, WebKitWebContext* context, WebViewHooks hooks,
                     const std::optional<SavedWindowState>& saved, WindowStateFlags flags)
    : label_(config.label), hooks_(std::move(hooks)) {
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
  // A saved size is used only if both sides meet the minimum: with a minimum of 800x600, a saved
  // 640x700 falls back to the config's size.
  if (saved && flags.size && saved->width >= config.min_width && saved->height >= config.min_height) {
    width = saved->width;
    height = saved->height;
  }
  gtk_window_set_default_size(window_, width, height);
  // Seeded so current_state has a size before the first configure event.
  normal_.width = width;
  normal_.height = height;
  // The saved position is used only when both coordinates are present; otherwise the window may be
  // centered.
  if (saved && flags.position && saved->x && saved->y) {
    gtk_window_move(window_, *saved->x, *saved->y);
    normal_.x = saved->x;
    normal_.y = saved->y;
  } else if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if ((saved && flags.maximized && saved->maximized) || config.maximized) gtk_window_maximize(window_);

  web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_javascript(settings, config.javascript);
  webkit_settings_set_enable_developer_extras(settings, false);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, true);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);

  // config.url is a path under the asset host.
  std::string start = std::string(kScheme) + "://" + std::string(kAssetHost) + "/" + config.url;
  webkit_web_view_load_uri(web_view_, start.c_str());
}

WebWindow::~WebWindow() {
  if (window_) {
    // Handlers go first, so none runs on this object while the window is being destroyed.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(web_view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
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
  // True stops GTK's default handler, so the window stays open when the event asked to prevent the
  // close.
  return event.prevent_close;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Only unmaximized, visible geometry is kept, so current_state still holds the size to restore
  // after a maximize.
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

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Only navigations and new-window requests are filtered.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses: WebKit's default
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  // A missing hook lets the navigation through.
  const auto& hook = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? w->hooks_.navigation : w->hooks_.new_window;
  if (hook && !hook(url)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  webkit_policy_decision_use(decision);
  // True tells WebKit the decision has been made here.
  return true;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Returning null means WebKit creates no new view for the request.
  return nullptr;  // no second window
}

}  // namespace veltrana::shell::linux
