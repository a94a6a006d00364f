#pragma once
// Start-up of the program: the command line, the setup step and the
// operations that bring the main window back.
#include <span>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "app/tray.h"
#include "poller/poller.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/config.h"

namespace veltrana::app {

inline constexpr std::string_view kAutostartArg = "--autostart";

// True when any argument is exactly "--autostart".
bool has_autostart_flag(std::span<const std::string> args);

// Size, position and maximised state normally; without the maximised state
// for a start at login.
shell::WindowStateFlags window_state_flags(bool autostart);

// The setup step: the tray, the main window on the start-up page (hidden for
// a start at login; minimised instead once it is known that no panel shows
// the tray) and `poller` when stored credentials exist.
shell::Status start_program(shell::App& app, poller::Poller& poller, TrayPlacement& placement, bool autostart);

}  // namespace veltrana::app
