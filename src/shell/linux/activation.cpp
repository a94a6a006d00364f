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

}  // namespace veltrana::shell::linux_backend
