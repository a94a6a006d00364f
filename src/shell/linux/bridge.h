#pragma once
// The page-to-program command bridge on WebKitGTK: the handler of
// veltrana://ipc/<command> and the page API in the top frame of every page of
// the program's windows.
#include "shell/bridge.h"

namespace veltrana::shell::linux {

// Installs the program's commands; called once while the application is
// built, before any window is created.
void install_command_bridge(CommandTable commands);

}  // namespace veltrana::shell::linux
