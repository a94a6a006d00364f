#pragma once
// Where the main window may go: the navigation tables (shell/nav_rules.h)
// that the web views and the web-process module match, and the external
// opening that hands the rest to the system's default handler.
//
// The tables are pure (policy.cpp); the hooks and the external opening need
// the running application (policy_hooks.cpp).
#include <functional>
#include <string>
#include <string_view>

#include "shell/nav_rules.h"

namespace veltrana::shell {
class App;
struct AppConfig;
}  // namespace veltrana::shell

namespace veltrana::nav {

// The places the main window may show besides the service.
struct Origins {
  std::string service_origin;  // the service origin, serialised ("https://host[:port]")
  std::string service_host;    // its host: https pages of any port
  std::string asset_scheme;    // the shell's own asset scheme, any host but the channel's
  std::string channel_host;    // host of the page API's channel on that scheme: never a page
};

// The compiled-in origins.
Origins origins_of(const shell::AppConfig& config);

// The tables the shell applies: a main window's top frame, new windows and
// what no frame shows.
shell::NavRules nav_rules(const Origins& origins);

// Hands `url` to the system opener as a blocking job and returns at once.
// A failure becomes one "[enlaces] ..." line on standard error.
void open_externally(const shell::App& app, std::string url);

// The tables as the main web view's hooks: each answers what its table
// says and opens nothing.
std::function<shell::NavVerdict(const std::string&)> navigation_hook(const shell::App& app);
std::function<shell::NavVerdict(const std::string&)> new_window_hook(const shell::App& app);
// The external opening of what they hand over. `app` must outlive it.
std::function<void(const std::string&)> hand_over_hook(const shell::App& app);

}  // namespace veltrana::nav
