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

// Has `view` go back to `start_url` (the start-up page) after such failures.
void attach_load_recovery(WebKitWebView* view, const NavRules& rules, std::string start_url);

// `url`, a page of the service that slept, is loaded again as it wakes: if
// that load fails so, the start-up page gets its path with "&abrir=" and
// opens it, not "/", once the service answers. Good until the next page
// commits.
void expect_waking(WebKitWebView* view, std::string url);

}  // namespace veltrana::shell::linux_backend
