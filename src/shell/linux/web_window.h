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
// quiet period its web process ends (never while a download runs or a window
// it opened is open), and showing the window again goes through the start-up
// page to the live page. Cookies and storage stay in the network process and
// on disk.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/builder.h"
#include "shell/config.h"
#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

struct SavedWindowState {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
};

class WebWindow final : public Window {
 public:
  WebWindow(const WindowConfig& config, WebKitWebContext* context, WebViewHooks hooks,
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

  // The hidden page's sleep: some time after the window hides, its web
  // process ends; showing the window loads the start-up page again.
  void arm_sleep();
  void cancel_sleep();
  static gboolean on_sleep_due(gpointer self);
  void wake();

  std::string label_;
  WebViewHooks hooks_;
  GtkWindow* window_ = nullptr;        // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;  // owned by window_
  SavedWindowState normal_;            // last unmaximised geometry
  bool maximized_ = false;
  std::string start_url_;     // the start-up page
  unsigned sleep_timer_ = 0;  // GLib source id, 0 when none
  bool asleep_ = false;
};

}  // namespace veltrana::shell::linux_backend
