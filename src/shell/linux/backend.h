#pragma once
// Internal pieces of the Linux desktop backend.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"

namespace veltrana::shell::linux_backend {

Dirs resolve_dirs(const std::string& app_id);
std::shared_ptr<UrlOpener> make_gio_opener();

// What the program asked the builder for.
struct ServiceChoices {
  bool opener = false;
  // The launch arguments of a start at login; none: no such facility.
  std::optional<std::vector<std::string>> autostart_args;
};

// Every desktop service of the Linux backend, made here and nowhere else:
// notifications (libnotify), the tray icon (StatusNotifierItem), start at
// login (XDG autostart), audio (PulseAudio, libsndfile) and the system opener
// (GIO). `services.activate` must be set already: clicking a notification
// calls it.
void add_desktop_services(Services& services, const AppConfig& config, const ServiceChoices& choices);

}  // namespace veltrana::shell::linux_backend
