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
// In the tray the hidden page is put to sleep like a background tab: after a
// quiet period (never while a download runs or a window it opened is open)
// the web view and its web context are let go, and WebKit ends the page's web
// process and the network process with them. Showing the window again makes a
// new web view that goes through the start-up page to the live page. Cookies
// and storage stay on disk; the session's cookies, which live only in the
// network process, are kept in memory meanwhile and handed to the next one.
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
  // Null while the page sleeps.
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

  // The web view: made with the window and again on waking, loading the
  // start-up page; let go when the hidden page falls asleep.
  void create_view();

  // The hidden page's sleep: some time after the window hides, its session
  // cookies are read, then the view is let go; showing the window makes a new
  // one. `rest_` says where that stands.
  enum class Rest { Awake, Dozing, Asleep };
  void arm_sleep();
  void cancel_sleep();
  static gboolean on_sleep_due(gpointer self);
  void wake();

  std::string label_;
  WebViewHooks hooks_;
  ContextSource context_source_;
  ViewSetup view_setup_;
  GtkWindow* window_ = nullptr;           // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;     // owned by window_; null while asleep
  GObjectPtr<WebKitWebContext> context_;  // held while the window has a web view
  SavedWindowState normal_;               // last unmaximised geometry
  bool maximized_ = false;
  bool javascript_ = true;
  std::string start_url_;     // the start-up page
  unsigned sleep_timer_ = 0;  // GLib source id of the next step to sleep, 0 when none
  Rest rest_ = Rest::Awake;
  std::string slept_url_, wake_url_;
};

}  // namespace veltrana::shell::linux_backend
