#pragma once
// What the main window does when a page of the service fails to load: when
// the reason is the network (the service or the connection went away), it
// goes back to the start-up page, which waits for the service and opens the
// live page again. Any other failure is left to the web view.
#include <cstdint>
#include <string_view>

#include "shell/nav_rules.h"

namespace veltrana::shell {

// Why a top-frame load failed, as the platform's web engine reports it.
enum class LoadFailure : std::uint8_t {
  Network,         // refused, reset, dropped, name not resolved, unreachable, timed out
  Tls,             // the secure connection could not be made or trusted
  Cancelled,       // stopped by the page, the user or a newer navigation
  BecameDownload,  // the response is saved as a file instead of shown
  Refused,         // the navigation policy said no
  Other,           // anything else: a scheme nobody serves, a malformed answer, ...
};

// Whether a failed top-frame load of `url` sends the main window back to the
// start-up page: only network and TLS failures, and only for the service
// origin itself (scheme, host and port).
bool returns_to_start_page(const NavRules& rules, std::string_view url, LoadFailure why);

}  // namespace veltrana::shell
