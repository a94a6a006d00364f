#pragma once
// Desktop notifications through libnotify (freedesktop notifications).
#include <memory>
#include <string>

#include "shell/platform.h"

namespace veltrana::shell::linux {

// Initialises libnotify with `app_name` (call once, on the main thread) and
// gives the notifier. show() blocks on D-Bus: call it from a blocking job.
std::shared_ptr<Notifier> make_libnotify_notifier(const std::string& app_name);

}  // namespace veltrana::shell::linux
