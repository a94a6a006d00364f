#pragma once
// Where a new window opens, and a minimise that also holds for a window not
// yet on screen.
#include <gtk/gtk.h>

#include <optional>

#include "shell/window_fit.h"

namespace veltrana::shell::linux_backend {

// The size `wanted` and the saved frame position `saved` (none: centred)
// fitted into the work area of the monitor the window opens on: the one
// under the saved position (or the nearest, when that monitor is gone), else
// the primary one. Wayland tells no work area (the monitor's whole area
// stands for it) and takes no position, so room is left there for the
// desktop's panels and title bar.
WindowFit fit_on_screen(Size wanted, Size minimum, std::optional<Point> saved);

// Minimises `window`. GTK on Wayland drops a minimise asked before the
// window is first mapped: there the window is minimised right after it maps
// instead, and does not take the focus as it maps.
void minimize_window(GtkWindow* window);

// Forgets a minimise still waiting for the window to map (the user asked
// for the window first).
void cancel_pending_minimize(GtkWindow* window);

}  // namespace veltrana::shell::linux_backend
