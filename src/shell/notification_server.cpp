#include "shell/notification_server.h"

namespace veltrana::shell {

bool click_needs_default_action(const NotificationServer& server) {
  // GNOME Shell sends no token with ActionInvoked, so a window raised from
  // there only gets "is ready"; without the action the shell raises the
  // window itself with the time of the click.
  return server.name != "gnome-shell";
}

}  // namespace veltrana::shell
