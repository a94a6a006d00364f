#include "shell/linux/activation.h"

#include <gdk/gdkwayland.h>

#include <cstdlib>
#include <string>
#include <utility>

// Last: Xlib's headers define Status, a name of the shell's, as a macro.
#include <gdk/gdkx.h>

namespace veltrana::shell::linux_backend {
namespace {

struct Kept {
  std::string token;
  std::string source;
};

Kept& kept() {
  static Kept k;
  return k;
}

// The user's time in a startup id of the form "…_TIME<decimal>"; none: 0.
guint32 time_of(const std::string& startup_id) {
  const auto at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  const char* digits = startup_id.c_str() + at + 5;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  return end != digits && *end == '\0' && value <= G_MAXUINT32 ? static_cast<guint32>(value) : GDK_CURRENT_TIME;
}

// This start's own token (keep_launch_token), until the first window used it.
std::string& launch_token() {
  static std::string token;
  return token;
}

// The launch's token, once more, for a window that still lacks the focus.
gboolean present_if_unfocused(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  const std::string token = std::exchange(launch_token(), {});
  if (!token.empty() && gtk_widget_get_visible(GTK_WIDGET(window)) && !gtk_window_is_active(window)) {
    offer_activation_token(token, "del lanzador");
    present_window(window);
  }
  return G_SOURCE_REMOVE;
}

// Each frame until the compositor has answered one: the frame callback of a
// committed frame comes once the window is on screen. Then the window is
// presented once more, unless it has the focus by then.
void on_first_frames(GdkFrameClock* clock, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  GdkFrameTimings* last = gdk_frame_clock_get_timings(clock, gdk_frame_clock_get_frame_counter(clock) - 1);
  const bool shown = last && gdk_frame_timings_get_complete(last);
  if (!shown && !gtk_window_is_active(window)) return;
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_frames), data);
  g_log("veltrana", G_LOG_LEVEL_DEBUG, "primer cuadro en pantalla (activa: %d)", gtk_window_is_active(window));
  // GDK commits the frame in its own after-paint, before this one: the
  // presentation follows it on the same connection.
  g_idle_add_full(G_PRIORITY_DEFAULT, present_if_unfocused, g_object_ref(window), g_object_unref);
}

void on_first_realize(GtkWidget* widget, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_realize), nullptr);
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(on_first_frames), widget, static_cast<GConnectFlags>(0));
}

}  // namespace

void offer_activation_token(std::string_view token, std::string_view source) {
  if (token.empty()) return;
  kept() = {std::string(token), std::string(source)};
}

void drop_activation_token() { kept() = {}; }

void present_window(GtkWindow* window) {
  Kept request = std::exchange(kept(), {});
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GDK activates the surface with the display's startup id as it
    // focuses it, and uses it up.
    if (!request.token.empty()) gdk_wayland_display_set_startup_notification_id(display, request.token.c_str());
  } else if (GDK_IS_X11_DISPLAY(display)) {
    if (!request.token.empty()) {
      gtk_window_set_startup_id(window, request.token.c_str());
      time = time_of(request.token);
    }
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (time == GDK_CURRENT_TIME && gdk_window) time = gdk_x11_get_server_time(gdk_window);
  }
  // GLib's debug messages: shown with G_MESSAGES_DEBUG=veltrana (or all).
  if (request.token.empty())
    g_log("veltrana", G_LOG_LEVEL_DEBUG, "se trae la ventana sin token");
  else
    g_log("veltrana", G_LOG_LEVEL_DEBUG, "se trae la ventana con el token %s (%s)", request.source.c_str(),
          request.token.c_str());
  gtk_window_deiconify(window);
  gtk_window_present_with_time(window, time);
}

void keep_launch_token() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* token = g_getenv(name);
    if (token && *token && g_utf8_validate(token, -1, nullptr)) {
      launch_token() = token;
      return;
    }
  }
}

void present_after_first_frame(GtkWindow* window) {
  if (launch_token().empty() || !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return;
  if (gtk_widget_get_realized(GTK_WIDGET(window)))
    on_first_realize(GTK_WIDGET(window), nullptr);
  else
    g_signal_connect(window, "realize", G_CALLBACK(on_first_realize), nullptr);
}

}  // namespace veltrana::shell::linux_backend
