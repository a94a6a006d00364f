#pragma once
// Do not disturb as GNOME's settings and the notification server say it.
#include <memory>

#include "shell/desktop_quiet.h"

namespace veltrana::shell::linux_backend {

// Starts following the desktop's word (call on the main thread; its changes
// arrive through the main loop).
std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch();

}  // namespace veltrana::shell::linux_backend
