// The navigation decisions as hooks of the main web view, and the external
// opening they share.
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

std::function<bool(const std::string&)> navigation_hook(const shell::App& app) {
  return [&app, origins = origins_of(app.config())](const std::string& url) {
    Decision d = decide_navigation(url, origins);
    if (d.open_externally) open_externally(app, url);
    return d.allow;
  };
}

std::function<bool(const std::string&)> new_window_hook(const shell::App& app) {
  return [&app, origins = origins_of(app.config())](const std::string& url) {
    Decision d = decide_new_window(url, origins);
    if (d.open_externally) open_externally(app, url);
    return d.allow;
  };
}

}  // namespace veltrana::nav
