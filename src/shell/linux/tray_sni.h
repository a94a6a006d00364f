#pragma once
// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu,
// exported on the session bus and registered with the
// org.kde.StatusNotifierWatcher (again whenever a watcher appears).
#include <memory>

#include "shell/tray_icon.h"

namespace veltrana::shell::linux_backend {

std::shared_ptr<TrayFacility> make_sni_tray();

}  // namespace veltrana::shell::linux_backend
