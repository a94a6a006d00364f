#pragma once
// The tray icon with its two-entry menu, the reactions to its clicks, and
// close-to-tray: closing the main window only hides it, and the first time
// for a user a notification explains that the program keeps running.
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/app.h"
#include "shell/tray_icon.h"

namespace veltrana::app {

inline constexpr std::string_view kTrayTooltip = build::kProductName;
inline constexpr std::string_view kMenuOpen = "open";
inline constexpr std::string_view kMenuQuit = "quit";
inline const std::string kMenuOpenLabel = "Abrir " + std::string(build::kProductName);
inline constexpr std::string_view kMenuQuitLabel = "Salir";

// Marker in the application data directory: the hint was shown.
inline constexpr std::string_view kTrayHintMarker = "tray-hint-shown";
inline constexpr std::string_view kTrayHintTitle = build::kProductName;
inline const std::string kTrayHintText = std::string(build::kProductName) +
                                         " sigue abierto en la bandeja; los avisos te van a seguir llegando";

// Where the main window stands with respect to the tray: whether the
// program minimised it only because no panel showed the tray (a start at
// login, a close, or the last panel going while the window was hidden in
// it). Such a window, still minimised, goes into the tray when a panel
// comes. Main thread only; lives as long as the tray icon.
struct TrayPlacement {
  bool minimised_for_want_of_tray = false;
};

// What the tray icon looks like and whom it calls.
shell::TrayOptions tray_options(const shell::App& app, TrayPlacement& placement);

// Creates the tray icon through the shell; fails with the shell's error.
// A shell that offers no tray at all gets none.
shell::Status create_tray(const shell::App& app, TrayPlacement& placement);

// "open" shows the main window, "quit" ends the program with status 0.
void on_tray_menu(const shell::App& app, std::string_view entry_id);

// A left click shows the main window; other buttons are ignored.
void on_tray_event(const shell::App& app, const shell::TrayEvent& event);

// Whether a panel shows the tray icon now.
bool tray_shown(const shell::App& app);

// Whether a panel shows the tray: the first answer, then each change.
// Without one the "quit" application action is offered (a dock's "Quit" ends
// the program as "Salir" does) and a main window hidden to the tray comes
// back minimised. A panel that comes takes a window minimised only for want
// of it, and not brought back by the user since, into the tray (hidden).
void on_tray_host_change(const shell::App& app, TrayPlacement& placement, bool shown);

// Close requests of the main window are refused. With a panel the window is
// hidden, and the first time for this user the hint is shown; on a desktop
// without one it is minimised (hiding it there would lose it), without hint.
void handle_close_request(const shell::App& app, TrayPlacement& placement, shell::Window& window,
                          shell::WindowEvent& event);

}  // namespace veltrana::app
