// The navigation decisions as hooks of the main web view, and the external
// opening of what they hand over.
#include <memory>

#include "nav/policy.h"
#include "shell/app.h"
#include "shell/system.h"

namespace veltrana::nav {

void open_externally(const shell::App& app, std::string url) {
  std::shared_ptr<shell::UrlOpener> opener = app.services().opener;
  app.runtime().spawn_blocking([opener = std::move(opener), url = std::move(url)] {
    shell::Status opened = opener ? opener->open(url) : std::unexpected(std::string("no hay abridor del sistema"));
    if (opened) return;
    // One write per line, so that openings failing at once do not interleave.
    shell::sys::log_line("[enlaces] no se pudo abrir el navegador: " + opened.error());
  });
}

namespace {

// What `table` makes of a URL; nothing more.
std::function<shell::NavVerdict(const std::string&)> table_hook(const shell::App& app,
                                                                shell::NavTable shell::NavRules::*table) {
  return [rules = nav_rules(origins_of(app.config())), table](const std::string& url) {
    return shell::match(rules, rules.*table, url);
  };
}

}  // namespace

std::function<shell::NavVerdict(const std::string&)> navigation_hook(const shell::App& app) {
  return table_hook(app, &shell::NavRules::top_frame);
}

std::function<shell::NavVerdict(const std::string&)> new_window_hook(const shell::App& app) {
  return table_hook(app, &shell::NavRules::new_window);
}

std::function<void(const std::string&)> hand_over_hook(const shell::App& app) {
  return [&app](const std::string& url) { open_externally(app, url); };
}

}  // namespace veltrana::nav
