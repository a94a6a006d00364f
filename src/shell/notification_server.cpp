#include "shell/notification_server.h"

namespace veltrana::shell {

bool click_needs_default_action(const NotificationServer& server) {
  // GNOME Shell sends no token with ActionInvoked, so a window raised from
  // there only gets "is ready"; without the action it activates the program
  // from its launcher, which it may.
  return server.name != "gnome-shell";
}

}  // namespace veltrana::shell
