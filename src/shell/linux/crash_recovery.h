#pragma once
// The main window's way back from a web process that ended by itself (an
// engine crash, its memory limit, a kill from outside): WebKit leaves the
// view on the last picture of the page, or blank, and never reloads. The
// page comes back where it was (shell/page_crash.h decides when, and when it
// stops at the start-up page instead): at once while the window is shown,
// else when it is shown next. It comes back like a page that slept: through
// the load recovery, so a service that does not answer leads through the
// start-up page back to it.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/linux/load_recovery.h"
#include "shell/page_crash.h"

namespace veltrana::shell::linux_backend {

class CrashRecovery {
 public:
  CrashRecovery(WebKitWebView* view, LoadRecovery& recovery, std::string start_url, std::string service_origin);
  ~CrashRecovery();
  CrashRecovery(const CrashRecovery&) = delete;
  CrashRecovery& operator=(const CrashRecovery&) = delete;

  // The view's web process ended for `reason`, with its window `shown` or
  // not. An ending the program asked for (a page put to sleep) is not a crash.
  void terminated(WebKitWebProcessTerminationReason reason, bool shown);
  // The window is shown: a page that crashed while hidden comes back.
  void shown();

 private:
  static gboolean on_due(gpointer self);
  void bring_back();

  WebKitWebView* view_;
  LoadRecovery& recovery_;
  std::string start_url_;
  std::string service_origin_;
  CrashRun run_;
  bool pending_ = false;  // a page to bring back
  CrashReturn back_;      // where
  unsigned timer_ = 0;    // GLib source id of the coming back, 0 when none
};

}  // namespace veltrana::shell::linux_backend
