#include "shell/linux/window_placement.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <memory>

namespace veltrana::shell::linux_backend {
namespace {

// The desktop's frame around the content, before the window is on screen
// and the frame can be measured: a title bar and thin side borders on X11
// (xfwm4 draws 5 px on each side); on Wayland, where the work area is the
// whole monitor, also a panel's height.
Size frame_allowance(GdkDisplay* display) { return GDK_IS_WAYLAND_DISPLAY(display) ? Size{0, 80} : Size{10, 40}; }

// The work area of the monitor `window` is on (or the primary one).
std::optional<Rect> work_area_of(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.width, area.height};
}

// What refit_with_frame waits with.
struct FrameRefit {
  Size wanted, minimum;
  bool centred;
  gulong map_handler = 0, property_handler = 0;
};
constexpr char kRefitKey[] = "veltrana-refit-with-frame";

// Fits the window with its measured frame, once; false while the window is
// not on screen or its frame is not known yet.
bool refit_now(GtkWindow* window, const FrameRefit& refit) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !gtk_widget_get_mapped(widget)) return false;
  if (gdk_window_get_state(gdk_window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    return true;  // the desktop fits such a window itself
  GdkRectangle outer;
  gdk_window_get_frame_extents(gdk_window, &outer);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const Size measured{outer.width - width, outer.height - height};
  if (measured.width <= 0 && measured.height <= 0) return false;  // not told yet
  const auto area = work_area_of(gdk_window);
  if (!area) return true;
  // The size: never larger than the room left for the frame at first.
  const Size allowed = frame_allowance(gdk_window_get_display(gdk_window));
  const Size size = fit_window(
                        {.work_area = *area,
                         .wanted = refit.wanted,
                         .minimum = refit.minimum,
                         .frame = {std::max(measured.width, allowed.width), std::max(measured.height, allowed.height)}})
                        .size;
  // The place, with the frame as it is.
  const WindowFit fit = fit_window(
      {.work_area = *area,
       .wanted = size,
       .minimum = refit.minimum,
       .frame = measured,
       .saved_position = refit.centred ? std::nullopt : std::optional<Point>(Point{outer.x, outer.y})});
  if (fit.size != Size{width, height}) gtk_window_resize(window, fit.size.width, fit.size.height);
  if (fit.position != Point{outer.x, outer.y}) gtk_window_move(window, fit.position.x, fit.position.y);
  return true;
}

void try_refit(GtkWidget* widget) {
  auto* refit = static_cast<FrameRefit*>(g_object_get_data(G_OBJECT(widget), kRefitKey));
  if (!refit || !refit_now(GTK_WINDOW(widget), *refit)) return;
  g_signal_handler_disconnect(widget, refit->map_handler);
  g_signal_handler_disconnect(widget, refit->property_handler);
  g_object_set_data(G_OBJECT(widget), kRefitKey, nullptr);  // frees it
}

gboolean on_refit_map(GtkWidget* widget, GdkEvent*, gpointer) {
  try_refit(widget);
  return false;
}

gboolean on_refit_property(GtkWidget* widget, GdkEventProperty* event, gpointer) {
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) try_refit(widget);
  return false;
}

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

void refit_with_frame(GtkWindow* window, Size wanted, Size minimum, bool centred) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return;
  auto* refit = new FrameRefit{wanted, minimum, centred};
  g_object_set_data_full(G_OBJECT(window), kRefitKey, refit, [](gpointer p) { delete static_cast<FrameRefit*>(p); });
  gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK);
  refit->map_handler = g_signal_connect(window, "map-event", G_CALLBACK(on_refit_map), nullptr);
  refit->property_handler = g_signal_connect(window, "property-notify-event", G_CALLBACK(on_refit_property), nullptr);
}

bool window_minimized(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (g_object_get_data(G_OBJECT(window), kPendingKey)) return true;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) return true;
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return !gtk_window_is_active(window);
  return false;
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
