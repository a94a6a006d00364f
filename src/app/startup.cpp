#include "app/startup.h"

#include <algorithm>

#include "app/tray.h"
#include "device/creds.h"
#include "poller/poller.h"
#include "nav/downloads.h"
#include "nav/policy.h"
#include "shell/config.h"

namespace veltrana::app {

bool has_autostart_flag(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == kAutostartArg; });
}

shell::WindowStateFlags window_state_flags(bool autostart) {
  return {.size = true, .position = true, .maximized = !autostart};
}

shell::Status start_program(shell::App& app, poller::Poller& poller, TrayPlacement& placement, bool autostart) {
  if (auto tray = create_tray(app, placement); !tray) return tray;

  const auto& windows = app.config().windows;
  auto main = std::ranges::find(windows, kMainLabel, &shell::WindowConfig::label);
  if (main == windows.end()) return std::unexpected("falta la ventana «main» en la configuración de la aplicación");
  if (!app.services().ui) return std::unexpected("no hay interfaz gráfica disponible");

  shell::WebViewHooks hooks;
  hooks.navigation = nav::navigation_hook(app);
  hooks.new_window = nav::new_window_hook(app);
  hooks.hand_over = nav::hand_over_hook(app);
  hooks.download_finished = [&app](const shell::DownloadFinished& d) { nav::on_download_finished(app, d); };
  hooks.rules = nav::nav_rules(nav::origins_of(app.config()));
  if (auto created = app.services().ui->create_window(*main, !autostart, std::move(hooks)); !created) return created;
  // Without a panel a start at login leaves the window minimised instead,
  // and the desktop's "Quit" is offered: now, or with the tray's first
  // answer (the window stays hidden until then).
  const auto& tray = app.services().tray;
  if (!tray || tray->host_known()) on_tray_host_change(app, placement, tray_shown(app));

  // Poll at once when this computer is already linked to an account.
  if (auto creds = device::load_creds(app)) poller.start(app, std::move(*creds));
  return {};
}

}  // namespace veltrana::app
