#pragma once
// The desktop's colour scheme, as the settings portal tells it
// (org.freedesktop.appearance color-scheme), for the program's windows and
// the pages in them: GTK 3 does not read the portal itself, and the web
// engine's prefers-color-scheme follows GTK's dark preference.
#include <gio/gio.h>

#include <cstdint>
#include <optional>

namespace veltrana::shell::linux_backend {

// The portal's value as GTK's dark preference: 1 prefers dark, 2 prefers
// light, anything else (0: no preference) leaves GTK's own choice.
std::optional<bool> prefers_dark(std::uint32_t color_scheme);

// Asks the portal once, without waiting for it, and follows its changes for
// the application's life. Until an answer comes (or without a portal on the
// session bus, which is said nowhere) GTK's own choice stays. Main thread,
// after gtk_init.
void follow_desktop_color_scheme(GApplication* app);

}  // namespace veltrana::shell::linux_backend
