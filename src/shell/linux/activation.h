#pragma once
// The desktop's proof that the user asked for the window, kept from the
// moment the desktop hands it over until the window is presented with it:
// an xdg-activation token on Wayland, a startup id on X11 (which carries the
// time of the user's action, "…_TIME<ms>"). It comes with a later start of
// the program, with the desktop's D-Bus activation (platform data
// "activation-token" or "desktop-startup-id"), from the panel before it
// activates the tray item (ProvideXdgActivationToken), and from the
// notification server before it reports a click (ActivationToken). Without
// it a compositor may refuse the focus and only mark the window as wanting
// attention. Main thread only.
#include <gtk/gtk.h>

#include <string_view>

namespace veltrana::shell::linux_backend {

// Keeps `token` for the next presentation, replacing one kept before; an
// empty one is ignored. `source` names where it came from (for the debug
// message that G_MESSAGES_DEBUG=veltrana shows).
void offer_activation_token(std::string_view token, std::string_view source);

// Forgets a kept token that no presentation will follow.
void drop_activation_token();

// Brings `window` to the front with the keyboard focus: out of the minimised
// state, shown, and presented with the kept token, which is used up. Without
// a token on X11 the request is stamped with the X server's current time: it
// came from the user through the desktop, which gave no time of its own.
void present_window(GtkWindow* window);

// This start's own token (DESKTOP_STARTUP_ID, else XDG_ACTIVATION_TOKEN),
// read before GTK takes it out of the environment.
void keep_launch_token();

// GTK on Wayland activates a window with this start's token as it maps it,
// before its first frame reaches the compositor, and GNOME Shell does not
// focus a window it does not show yet: on a busy machine the first window
// then opens without the focus. So, once its first frame is drawn, `window`
// is presented again with that token when it still lacks the focus. Nothing
// without a token or on X11.
void present_after_first_frame(GtkWindow* window);

}  // namespace veltrana::shell::linux_backend
