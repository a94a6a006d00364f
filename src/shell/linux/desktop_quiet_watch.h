#pragma once
// Do not disturb as the Linux desktops say it (shell/linux/quiet_rule.h),
// followed while the program runs.
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/desktop_quiet.h"

namespace veltrana::shell::linux_backend {

// Where the desktops' settings are looked up.
struct QuietPlaces {
  // GSettings schemas; null: GLib's default source. A schema that is not
  // there is a setting that says nothing.
  GSettingsSchemaSource* schemas = nullptr;
  std::filesystem::path config_home;  // XDG_CONFIG_HOME (LXQt's file)
  std::string current_desktop;        // XDG_CURRENT_DESKTOP
};

// Starts following the desktops' word (call on the main thread; its changes
// arrive through the main loop).
std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch(const QuietPlaces& places);
// The same with this session's places.
std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch();

}  // namespace veltrana::shell::linux_backend
