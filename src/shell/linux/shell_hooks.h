#pragma once
// Extension points of the Linux shell, filled by the backend's facilities
// (command bridge, tray, downloads, ...) from their own source files.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace veltrana::shell::linux {

class WebWindow;

// Runs once while the application is built, to add desktop services.
using ServiceHook = std::function<void(Services&, const std::optional<std::vector<std::string>>& autostart_args)>;
std::vector<ServiceHook>& service_hooks();

// Runs after a window with its web view was created.
using WindowCreatedHook = std::function<void(App&, WebWindow&)>;
std::vector<WindowCreatedHook>& window_created_hooks();

// Handles requests to veltrana://ipc/... (the page-to-program bridge).
using IpcHandler = std::function<void(App&, WebKitURISchemeRequest*)>;
IpcHandler& ipc_handler();

// Registers a hook at static-initialisation time:
//   static const bool registered = register_service_hook(...);
bool register_service_hook(ServiceHook hook);
bool register_window_created_hook(WindowCreatedHook hook);

}  // namespace veltrana::shell::linux
