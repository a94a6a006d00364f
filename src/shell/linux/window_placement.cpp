#include "shell/linux/window_placement.h"

#include <gdk/gdkwayland.h>

namespace veltrana::shell::linux_backend {
namespace {

// The desktop's frame around the content, before the window is on screen
// and the frame can be measured: a title bar on X11; on Wayland, where the
// work area is the whole monitor, also a panel's height.
Size frame_allowance(GdkDisplay* display) { return GDK_IS_WAYLAND_DISPLAY(display) ? Size{0, 80} : Size{0, 40}; }

constexpr char kPendingKey[] = "veltrana-minimize-on-map";

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map_event), nullptr);
  const gpointer pending = g_object_steal_data(G_OBJECT(widget), kPendingKey);
  if (!pending) return false;
  gtk_window_iconify(GTK_WINDOW(widget));
  gtk_window_set_focus_on_map(GTK_WINDOW(widget), GPOINTER_TO_INT(pending) == 2);
  return false;
}

}  // namespace

WindowFit fit_on_screen(Size wanted, Size minimum, std::optional<Point> saved) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display && saved) monitor = gdk_display_get_monitor_at_point(display, saved->x, saved->y);
  if (display && !monitor) monitor = gdk_display_get_primary_monitor(display);
  if (display && !monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {.size = wanted, .centred = true};  // nothing to fit into
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return fit_window({.work_area = {area.x, area.y, area.width, area.height},
                     .wanted = wanted,
                     .minimum = minimum,
                     .frame = frame_allowance(display),
                     .saved_position = saved});
}

void minimize_window(GtkWindow* window) {
  gtk_window_iconify(window);
  GtkWidget* widget = GTK_WIDGET(window);
  if (gtk_widget_get_mapped(widget) || !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return;
  if (g_object_get_data(G_OBJECT(window), kPendingKey)) return;
  // 2: it took the focus on map before, and will again.
  g_object_set_data(G_OBJECT(window), kPendingKey, GINT_TO_POINTER(gtk_window_get_focus_on_map(window) ? 2 : 1));
  gtk_window_set_focus_on_map(window, false);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);
}

void cancel_pending_minimize(GtkWindow* window) {
  if (const gpointer pending = g_object_steal_data(G_OBJECT(window), kPendingKey))
    gtk_window_set_focus_on_map(window, GPOINTER_TO_INT(pending) == 2);
}

}  // namespace veltrana::shell::linux_backend
