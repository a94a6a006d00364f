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

// Once the window is on screen (its first map, which for a window minimised
// before it was shown is the user's restore) and the window manager tells
// its frame (_NET_FRAME_EXTENTS on X11), fits the window again with that
// frame when it is larger than the room fit_on_screen left for it (xfwm4's
// side borders, a tall title bar): `wanted` and `minimum` as given to
// fit_on_screen; a `centred` window stays centred, another is moved just
// enough for its whole frame to lie in the work area. Nothing on Wayland,
// which neither tells a work area nor takes a position.
void refit_with_frame(GtkWindow* window, Size wanted, Size minimum, bool centred);

// Whether `window` is minimised as far as the desktop tells. Wayland tells no
// minimised state: there a window not yet mapped with a minimise pending, or
// one that is not the active window, counts as minimised.
bool window_minimized(GtkWindow* window);

// Minimises `window`. GTK on Wayland drops a minimise asked before the
// window is first mapped: there the window is minimised right after it maps
// instead, and does not take the focus as it maps.
void minimize_window(GtkWindow* window);

// Forgets a minimise still waiting for the window to map (the user asked
// for the window first).
void cancel_pending_minimize(GtkWindow* window);

}  // namespace veltrana::shell::linux_backend
