#include "shell/linux/web_window.h"

#include <string>
#include <utility>

#include "build_config.h"
#include "shell/assets.h"
#include "shell/linux/activation.h"
#include "shell/linux/downloads_webkit.h"
#include "shell/linux/frame_guard_setup.h"
#include "shell/linux/view_policy.h"
#include "shell/linux/page_watch.h"
#include "shell/linux/window_placement.h"

namespace veltrana::shell::linux_backend {

WebWindow::WebWindow(const WindowConfig& config, ContextSource context_source, ViewSetup view_setup, WebViewHooks hooks,
                     const std::optional<SavedWindowState>& saved, WindowStateFlags flags, Clock& clock)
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

  // The configured or saved size and the saved position, fitted into the
  // work area of the window's monitor (Wayland ignores the move).
  Size wanted{config.width, config.height};
  if (saved && flags.size && saved->width >= config.min_width && saved->height >= config.min_height)
    wanted = {saved->width, saved->height};
  std::optional<Point> saved_at;
  if (saved && flags.position && saved->x && saved->y) saved_at = Point{*saved->x, *saved->y};
  const WindowFit fit = fit_on_screen(wanted, {config.min_width, config.min_height}, saved_at);
  gtk_window_set_default_size(window_, fit.size.width, fit.size.height);
  normal_.width = fit.size.width;
  normal_.height = fit.size.height;
  if (saved_at || config.center) gtk_window_move(window_, fit.position.x, fit.position.y);
  refit_with_frame(window_, wanted, {config.min_width, config.min_height}, fit.centred && (saved_at || config.center));
  if (saved_at) {
    normal_.x = fit.position.x;
    normal_.y = fit.position.y;
  }
  if ((saved && flags.maximized && saved->maximized) || config.maximized) gtk_window_maximize(window_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_swapped(window_, "hide", G_CALLBACK(+[](WebWindow* w) { w->sleep_->arm(); }), this);
  g_signal_connect_swapped(window_, "show", G_CALLBACK(+[](WebWindow* w) {
                             w->sleep_->wake();
                             w->crash_->shown();
                           }),
                           this);

  start_url_ = std::string(kScheme) + "://" + std::string(kAssetHost) + "/" + config.url;
  sleep_ = std::make_unique<PageSleep>(static_cast<PageSleep::Page&>(*this), clock,
                                       std::chrono::seconds(build::kHiddenSleepSeconds), hooks_.rules.service_origin);
  make_view();
  webkit_web_view_load_uri(web_view_, start_url_.c_str());
  sleep_->arm();  // created hidden (started at login) until shown
}

WebWindow::~WebWindow() {
  sleep_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void WebWindow::make_view() {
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
  attach_view_policy(web_view_, hooks_);
  attach_activity(web_view_, activity_);
  recovery_ = std::make_unique<LoadRecovery>(hooks_.rules, start_url_);
  crash_ = std::make_unique<CrashRecovery>(web_view_, *recovery_, start_url_, hooks_.rules.service_origin);
  g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(web_view_, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (view_setup_) view_setup_(*this);
}

// Each concern in turn; the first that takes the failure keeps WebKit's error
// page away.
gboolean WebWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  // A navigation that became a download, or one that the frame guard stopped:
  // the page stays as it was.
  if (is_download_interruption(error)) return true;
  if (stopped_by_frame_guard(uri)) return true;
  return static_cast<WebWindow*>(self)->recovery_->recover(view, uri, load_failure_of(error));
}

gboolean WebWindow::on_load_failed_with_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                                   GTlsCertificateFlags, gpointer self) {
  return static_cast<WebWindow*>(self)->recovery_->recover(view, uri, LoadFailure::Tls);
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED)
    static_cast<WebWindow*>(self)->recovery_->committed(webkit_web_view_get_uri(view));
}

// A page put to sleep ends its web process itself, which is no crash. A page
// that crashed while hidden has no sleep due: its quiet period ends here
// (waking an awake page only stops that), and it comes back when shown.
void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!w->sleep_ || w->sleep_->state() == PageSleep::State::Asleep) return;
  const bool shown = !w->hidden();
  if (!shown) w->sleep_->wake();
  w->crash_->terminated(reason, shown);
}

bool WebWindow::restore() {
  cancel_pending_minimize(window_);
  gtk_window_deiconify(window_);
  return true;
}
bool WebWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}
bool WebWindow::focus() {
  present_window(window_);
  return true;
}
bool WebWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}
bool WebWindow::minimize() {
  minimize_window(window_);
  return true;
}
bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool WebWindow::minimized() const { return window_minimized(window_); }

// Read from the window, not from the configure events seen so far: a quit
// may leave the last resize's event still queued. On X11 the size and the
// frame's place come from the server itself.
SavedWindowState WebWindow::current_state() const {
  SavedWindowState s = normal_;
  s.maximized = maximized_;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(window_))) return s;  // hidden: as it was last shown
  s.maximized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (s.maximized) return s;
  int x = 0, y = 0, width = 0, height = 0, known_width = 0, known_height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &known_width, &known_height);
  gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
  // GTK's size leaves out what it draws around the window (client-side
  // decorations and their shadows): the same margin comes off the live size.
  width -= gdk_window_get_width(gdk) - known_width;
  height -= gdk_window_get_height(gdk) - known_height;
  if (width > 0 && height > 0) s = {width, height, x, y, false};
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
  if (w->on_geometry_changed) w->on_geometry_changed();
  return false;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (w->on_geometry_changed) w->on_geometry_changed();
  return false;
}

// ---- what the page's sleep asks -----------------------------------------------------

bool WebWindow::hidden() const { return !gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool WebWindow::downloading() const { return activity_->downloads > 0; }
bool WebWindow::has_popups() const { return activity_->popups > 0; }

void WebWindow::waking(const std::string& url) { recovery_->waking(url); }

}  // namespace veltrana::shell::linux_backend
