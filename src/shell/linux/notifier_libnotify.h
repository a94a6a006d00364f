#pragma once
// Desktop notifications through libnotify (freedesktop notifications).
#include <functional>
#include <memory>
#include <string>

#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

// Gives a notifier. libnotify runs on a thread of its own for the whole
// process, initialised with the `app_name` of the first notifier. show()
// waits for that thread, which may wait on D-Bus: call it from a blocking
// job. `activate` runs on the main thread when a notification that opens the
// application is clicked.
std::shared_ptr<Notifier> make_libnotify_notifier(const std::string& app_name, std::function<void()> activate = {});

}  // namespace veltrana::shell::linux_backend
