/*
 * Builds the tray icon and routes its menu, clicks and panel changes to the main window, and turns
 * close requests of that window into hiding or minimising. tray_options hands the shell callbacks
 * holding pointers to the App and a TrayPlacement, so both must outlive the icon.
 * on_tray_host_change and handle_close_request share the placement flag: it is set when the window
 * is minimised for want of a panel and cleared when a panel next shows the tray. The hint marker
 * in the data directory is written before the first hint notification.
 */
#include "app/tray.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/main_window.h"
#include "notify/notification.h"
#include "shell/config.h"
#include "shell/icons.h"
#include "shell/system.h"

namespace veltrana::app {
namespace fs = std::filesystem;

shell::TrayOptions tray_options(const shell::App& app, TrayPlacement& placement) {
  shell::TrayOptions options;
  options.app_id = app.config().identity.app_id;
  options.tooltip = kTrayTooltip;
  for (std::string_view png : shell::default_icon_pngs()) options.icon_pngs.push_back(png);
  options.menu = {
      {.id = std::string(kMenuOpen), .label = std::string(kMenuOpenLabel), .enabled = true},
      {.id = std::string(kMenuQuit), .label = std::string(kMenuQuitLabel), .enabled = true},
  };
  // Left clicks go to on_event, which shows the window, instead of opening the menu.
  options.menu_on_left_click = false;
  const shell::App* handle = &app;  // the application and the placement outlive the icon
  TrayPlacement* where = &placement;
  options.on_menu = [handle](std::string_view id) { on_tray_menu(*handle, id); };
  options.on_event = [handle](const shell::TrayEvent& event) { on_tray_event(*handle, event); };
  options.on_host_change = [handle, where](bool shown) { on_tray_host_change(*handle, *where, shown); };
  return options;
}

shell::Status create_tray(const shell::App& app, TrayPlacement& placement) {
  const auto& tray = app.services().tray;
  if (!tray) return {};  // a shell without a notification area: nothing to create
  return tray->create(tray_options(app, placement));
}

void on_tray_menu(const shell::App& app, std::string_view entry_id) {
  if (entry_id == kMenuOpen)
    show_main_window(app);
  else if (entry_id == kMenuQuit)
    app.request_exit(0);
}

void on_tray_event(const shell::App& app, const shell::TrayEvent& event) {
  using E = shell::TrayEvent;
  if (event.button == E::Button::Left) show_main_window(app);
}

bool tray_shown(const shell::App& app) {
  const auto& tray = app.services().tray;
  return tray && tray->shown();
}

void on_tray_host_change(const shell::App& app, TrayPlacement& placement, bool shown) {
  // The quit action is enabled exactly when no panel shows the tray.
  if (app.services().enable_action) app.services().enable_action(kMenuQuit, !shown);
  shell::Window* window = app.window(kMainLabel);
  if (!window) return;
  // The flag is cleared whether or not the window gets hidden, so one panel arrival acts on it at
  // most once.
  if (shown) {
    // Still minimised: the user has not brought it back since.
    if (std::exchange(placement.minimised_for_want_of_tray, false) && window->visible() && window->minimized())
      (void)window->hide();
    return;
  }
  // A visible window is left as it is; a hidden one is minimised before being shown, so it comes
  // back minimised rather than in front.
  if (window->visible()) return;
  (void)window->minimize();
  (void)window->show();
  placement.minimised_for_want_of_tray = true;
}

namespace {

// Present when the system says something is there (any kind of file, a
// dangling link too); a failed check counts as absent.
bool marker_present(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present.
  fs::file_status st = fs::symlink_status(file, ec);
  return !ec && fs::exists(st);
}

// A marker that cannot be written leaves the hint to come again at the next
// close; the line says why.
void write_marker(const fs::path& dir, const fs::path& file) {
  shell::Status written = shell::sys::make_private_dirs(dir);
  if (written) {
    fs::path temp = file;
    temp += ".tmp";
    // Written through a .tmp file beside the marker, and only once the directories were made.
    written = shell::sys::replace_file_durably(file, temp, "1");
  }
  if (!written)
    shell::sys::log_line("[bandeja] no se pudo guardar la marca del aviso de la bandeja en " + file.string() + ": " +
                         written.error());
}

}  // namespace

void handle_close_request(const shell::App& app, TrayPlacement& placement, shell::Window& window,
                          shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested || window.label() != kMainLabel) return;
  event.prevent_close = true;
  if (!tray_shown(app)) {
    (void)window.minimize();
    placement.minimised_for_want_of_tray = true;
    return;
  }
  (void)window.hide();

  const auto& data = app.dirs().data;
  if (!data) return;
  const fs::path marker = *data / kTrayHintMarker;
  if (marker_present(marker)) return;
  // The marker is written before the notification, so a failed write only means the hint may show
  // again.
  write_marker(*data, marker);
  notify::show_notification(app, std::string(kTrayHintTitle), std::string(kTrayHintText), false, nullptr);
}

}  // namespace veltrana::app
