#pragma once
// A top-level GTK window holding one WebKit web view, and the owner of that
// view's handlers.
//
// The web view follows the hooks' navigation and new-window decisions
// (view_policy.h). A failed load of the view is asked of each concern in
// turn, in one handler: a navigation that became a download, a navigation
// that the frame guard stopped, and then the way back from a lost service
// (load_recovery.h). The downloads it starts and the windows its page opens
// are counted on the window (page_activity.h).
//
// In the tray the hidden page is put to sleep like a background tab, and only
// when that loses nothing (page_sleep.h): its web process ends, the web view
// with its history and the network process with the session stay. Showing
// the window again loads the page it showed again (page_watch.h watches what
// the page holds). A web process that ends by itself brings the page back
// the same way (crash_recovery.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/builder.h"
#include "shell/clock.h"
#include "shell/config.h"
#include "shell/linux/crash_recovery.h"
#include "shell/linux/gobject.h"
#include "shell/linux/load_recovery.h"
#include "shell/linux/page_activity.h"
#include "shell/linux/page_sleep.h"
#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

struct SavedWindowState {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
  bool operator==(const SavedWindowState&) const = default;
};

class WebWindow final : public Window, private PageSleep::Page {
 public:
  // The web context for a new web view: the one the windows share while
  // one holds it, else a new one.
  using ContextSource = std::function<GObjectPtr<WebKitWebContext>()>;
  // What each new web view of the window gets besides its navigation rules
  // (the page API, downloads); called before the view loads anything.
  using ViewSetup = std::function<void(WebWindow&)>;

  // `clock` times the hidden page's sleep.
  WebWindow(const WindowConfig& config, ContextSource context_source, ViewSetup view_setup, WebViewHooks hooks,
            const std::optional<SavedWindowState>& saved, WindowStateFlags flags, Clock& clock);
  ~WebWindow() override;

  std::string label() const override { return label_; }
  bool restore() override;
  bool show() override;
  bool focus() override;
  bool hide() override;
  bool minimize() override;
  bool visible() const override;
  bool minimized() const override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const WebViewHooks& hooks() const { return hooks_; }

  // The geometry to save, read from the window now: whether it is
  // maximised, and its size and position, or while it is maximised (or
  // hidden) the last ones it had when it was not.
  SavedWindowState current_state() const;

  // What the page has under way, and where its sleep stands.
  const PageActivity& activity() const { return *activity_; }
  PageSleep::State sleep_state() const { return sleep_->state(); }

  // Called with each close request; the handler may refuse it.
  std::function<void(WindowEvent&)> on_event;
  // Called when the window was moved, resized, maximised or restored.
  std::function<void()> on_geometry_changed;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);

  // The web view's handlers.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                                 gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  // The web view, made with the window, loading nothing yet.
  void make_view();

  // PageSleep::Page.
  bool hidden() const override;
  bool downloading() const override;
  bool has_popups() const override;
  WebKitWebView* view() const override { return web_view_; }
  void waking(const std::string& url) override;

  std::string label_;
  WebViewHooks hooks_;
  ContextSource context_source_;
  ViewSetup view_setup_;
  GtkWindow* window_ = nullptr;           // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;     // owned by window_
  GObjectPtr<WebKitWebContext> context_;  // the web view's
  SavedWindowState normal_;               // last unmaximised geometry
  bool maximized_ = false;
  bool javascript_ = true;
  std::string start_url_;  // the start-up page
  // The downloads and pop-up windows of this window's page, shared with the
  // pop-ups' views and the running downloads, which may outlive the window.
  PageActivityPtr activity_ = std::make_shared<PageActivity>();
  std::unique_ptr<LoadRecovery> recovery_;  // of the web view
  std::unique_ptr<CrashRecovery> crash_;    // of the web view
  std::unique_ptr<PageSleep> sleep_;
};

}  // namespace veltrana::shell::linux_backend
