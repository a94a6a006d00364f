/*
 * Keeps the Linux shell's extension points: service hooks, window-created hooks and the single IPC
 * handler, each stored in a function-local static. Each static is built on first use, so other
 * files' static initialisers can register safely whatever their order.
 */
#include "shell/linux/shell_hooks.h"

namespace veltrana::shell::linux {

std::vector<ServiceHook>& service_hooks() {
  static std::vector<ServiceHook> hooks;
  return hooks;
}
std::vector<WindowCreatedHook>& window_created_hooks() {
  static std::vector<WindowCreatedHook> hooks;
  return hooks;
}
IpcHandler& ipc_handler() {
  static IpcHandler handler;
  return handler;
}
// Returns true only so that a call can initialise a static const bool at namespace scope.
bool register_service_hook(ServiceHook hook) {
  service_hooks().push_back(std::move(hook));
  return true;
}
bool register_window_created_hook(WindowCreatedHook hook) {
  window_created_hooks().push_back(std::move(hook));
  return true;
}

}  // namespace veltrana::shell::linux
