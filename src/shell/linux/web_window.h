#pragma once
// A top-level GTK window holding one WebKit web view.
//
// The web view follows the hooks' navigation and new-window decisions:
// decide-policy and create ask them. The UI process cannot tell a top-frame
// navigation from a sub-frame load; the frame guard (a module in the web
// process, frame_guard/) tells it which links the top frame follows, so those
// are decided before anything starts, and stops the other top-frame
// navigations that the navigation policy refuses. No frame navigates into the
// page API's channel or to a blob: document the service did not make. A new
// window that the new-window decision allows opens as a plain window with a
// related web view in which every navigation follows the new-window decision.
//
// In the tray the hidden page is put to sleep like a background tab, and only
// when that loses nothing (shell/page_rest.h, page_watch.h): after a quiet
// period, asked again after each while it stays hidden, its web process ends;
// the view, its back-forward list and the network process (the session's
// cookies, sessionStorage, TLS sessions) stay. Showing the window again loads
// the page it showed again, or the service's "/" for a form's answer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/builder.h"
#include "shell/config.h"
#include "shell/linux/gobject.h"
#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

struct SavedWindowState {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
};

class WebWindow final : public Window {
 public:
  // The web context for a new web view: the one the windows share while
  // one holds it, else a new one.
  using ContextSource = std::function<GObjectPtr<WebKitWebContext>()>;
  // What each new web view of the window gets besides its navigation rules
  // (the page API, downloads); called before the view loads anything.
  using ViewSetup = std::function<void(WebWindow&)>;

  WebWindow(const WindowConfig& config, ContextSource context_source, ViewSetup view_setup, WebViewHooks hooks,
            const std::optional<SavedWindowState>& saved, WindowStateFlags flags);
  ~WebWindow() override;

  std::string label() const override { return label_; }
  bool restore() override;
  bool show() override;
  bool focus() override;
  bool hide() override;
  bool minimize() override;
  bool visible() const override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const WebViewHooks& hooks() const { return hooks_; }

  // The geometry to save: the last size and position while not maximised.
  SavedWindowState current_state() const;

  // Called with each close request; the handler may refuse it.
  std::function<void(WindowEvent&)> on_event;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);

  // The web view, made with the window, loading the start-up page.
  void create_view();

  // The hidden page's sleep: some time after the window hides, if nothing
  // would be lost, its web process ends; showing the window loads the page
  // again (`wake_url_`). `rest_` says where that stands.
  enum class Rest { Awake, Asleep };
  void arm_sleep();
  void cancel_sleep();
  static gboolean on_sleep_due(gpointer self);
  void wake();

  std::string label_;
  WebViewHooks hooks_;
  ContextSource context_source_;
  ViewSetup view_setup_;
  GtkWindow* window_ = nullptr;           // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;     // owned by window_
  GObjectPtr<WebKitWebContext> context_;  // held while the window has a web view
  SavedWindowState normal_;               // last unmaximised geometry
  bool maximized_ = false;
  bool javascript_ = true;
  std::string start_url_;     // the start-up page
  unsigned sleep_timer_ = 0;  // GLib source id of the next step to sleep, 0 when none
  Rest rest_ = Rest::Awake;
  std::string slept_url_;  // the URL of the document it showed when it fell asleep
  std::string wake_url_;   // where it wakes: that URL, or the service's "/"
};

}  // namespace veltrana::shell::linux_backend
