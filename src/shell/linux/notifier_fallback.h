#pragma once
// Notifications that reach the user without a notification server: while
// no server owns org.freedesktop.Notifications on the session bus (a plain
// window manager's session, or the server crashed), each notification is
// shown in a small window of the program's own, and the desktop's server is
// used again as soon as one takes the name.
#include <functional>
#include <memory>

#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

// `server`: the desktop's notifications (libnotify). Made on the main thread,
// whose loop watches the bus name and shows the windows; `activate` runs there
// when such a window is clicked.
std::shared_ptr<Notifier> make_fallback_notifier(std::shared_ptr<Notifier> server, std::function<void()> activate);

}  // namespace veltrana::shell::linux_backend
