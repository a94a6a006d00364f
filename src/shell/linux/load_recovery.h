#pragma once
// The main window's way back from a lost service: when a top-frame load of
// the service fails for a network reason, the web view shows the start-up
// page again instead of WebKit's own error page (which never retries). The
// start-up page waits for the service and opens the live page again.
//
// The start-up page is loaded with "?vuelta=N", N the number of times in a
// row the window came back without a page of the service loading in between:
// the page counts that failure as its own, waits as after a failed attempt
// before it tries again, and its waits grow from one return to the next. So
// a service that answers the page's check but fails its first page cannot
// make the window flip between the two.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/load_failure.h"
#include "shell/nav_rules.h"

namespace veltrana::shell::linux_backend {

// The kind of a load failure that WebKit reports with `error`.
LoadFailure load_failure_of(const GError* error);

// The recovery of one web view; its window asks it about each failed load
// that no other concern took.
class LoadRecovery {
 public:
  LoadRecovery(NavRules rules, std::string start_url);

  // After a failed load of `uri`: has `view` go back to the start-up page when
  // the failure calls for it, and says whether it did.
  bool recover(WebKitWebView* view, const char* uri, LoadFailure why);
  // A page has been committed in the view: one of the service ends the run of
  // returns.
  void committed(const char* uri);
  // `url`, a page of the service that slept, is loaded again as it wakes: if
  // that load fails so, the start-up page gets its path with "&abrir=" and
  // opens it, not "/", once the service answers. Good until the next page
  // commits or the next failure.
  void waking(std::string url);

 private:
  NavRules rules_;
  std::string start_url_;
  unsigned returns_ = 0;  // in a row, without a page of the service in between
  std::string waking_;    // a page that slept, loading again
};

}  // namespace veltrana::shell::linux_backend
