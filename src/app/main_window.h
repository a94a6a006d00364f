#pragma once
// The program's one window, as the tray, the start-up and the desktop's
// activation bring it back.
#include <string_view>

#include "shell/app.h"

namespace veltrana::app {

inline constexpr std::string_view kMainLabel = "main";

// Restores, shows and focuses the main window; ignores every failure.
void show_main_window(const shell::App& app);

}  // namespace veltrana::app
