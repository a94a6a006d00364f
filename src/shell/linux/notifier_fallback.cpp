// The program's own notice window: a borderless window in the top right
// corner of the work area (below the ones already open), with the title and
// the text exactly as given (plain labels, never markup). It never takes the
// focus, leaves by itself after kNoticeSeconds, and a click on it opens the
// main window. It says nothing about a sound: a notifier without a server
// plays none (plays_sounds() is false), so the program plays the desktop's
// default alert sound itself, as for a server that plays none.
//
// Which way a notification goes: the desktop's server first; when it fails
// and nobody owns the bus name, the server counts as gone (one line on
// stderr) and the notice windows take over until the name has an owner again.
// A server that is there but fails one notification leaves that one to a
// notice window too.
#include "shell/linux/notifier_fallback.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux/main_thread.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr guint kNoticeSeconds = 10;
constexpr int kMargin = 12;
constexpr int kWidth = 360;

// Main thread only: the notice windows open now, top to bottom.
std::vector<GtkWidget*>& open_notices() {
  static std::vector<GtkWidget*> notices;
  return notices;
}

GtkWidget* label(const std::string& text, bool bold) {
  GtkWidget* l = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(l), text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_line_wrap(GTK_LABEL(l), true);
  gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 40);
  if (bold) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(l), attrs);
    pango_attr_list_unref(attrs);
  }
  return l;
}

// Below the lowest notice still open, in the top right corner of the work
// area of the first monitor.
void place(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int y = area.y + kMargin;
  for (GtkWidget* other : open_notices()) {
    int ox, oy, w, h;
    gtk_window_get_position(GTK_WINDOW(other), &ox, &oy);
    gtk_window_get_size(GTK_WINDOW(other), &w, &h);
    y = std::max(y, oy + h + kMargin);
  }
  int w, h;
  gtk_window_get_size(window, &w, &h);
  gtk_window_move(window, area.x + area.width - std::max(w, kWidth) - kMargin, y);
}

struct Notice {
  GtkWidget* window;
  std::function<void()> activate;
  guint timer = 0;
};

void close_notice(Notice* notice) { gtk_widget_destroy(notice->window); }

void show_notice(const Notification& n, const std::function<void()>& activate) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, (n.app_name + ": " + n.title).c_str());
  gtk_window_set_role(w, "aviso");
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_decorated(w, false);
  gtk_window_set_resizable(w, false);
  gtk_window_set_keep_above(w, true);
  gtk_window_set_skip_taskbar_hint(w, true);
  gtk_window_set_skip_pager_hint(w, true);
  gtk_window_set_accept_focus(w, false);
  gtk_window_set_focus_on_map(w, false);
  gtk_window_set_default_size(w, kWidth, -1);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 14);
  gtk_box_pack_start(GTK_BOX(box), label(n.title, true), false, false, 0);
  if (!n.body.empty()) gtk_box_pack_start(GTK_BOX(box), label(n.body, false), false, false, 0);
  GtkWidget* clickable = gtk_event_box_new();
  gtk_widget_add_events(clickable, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  gtk_container_add(GTK_CONTAINER(clickable), box);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(frame), clickable);
  gtk_container_add(GTK_CONTAINER(window), frame);

  auto* notice = new Notice{window, n.opens_app ? activate : std::function<void()>()};
  g_signal_connect_swapped(clickable, "button-release-event", G_CALLBACK(+[](Notice* clicked) -> gboolean {
                             auto open = clicked->activate;
                             close_notice(clicked);
                             if (open) open();
                             return true;
                           }),
                           notice);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Notice* gone) {
                             std::erase(open_notices(), gone->window);
                             if (gone->timer) g_source_remove(gone->timer);
                             delete gone;
                           }),
                           notice);
  notice->timer = g_timeout_add_seconds(
      kNoticeSeconds,
      [](gpointer data) -> gboolean {
        auto* due = static_cast<Notice*>(data);
        due->timer = 0;
        close_notice(due);
        return G_SOURCE_REMOVE;
      },
      notice);

  gtk_widget_show_all(frame);
  place(w);
  open_notices().push_back(window);
  gtk_widget_show(window);
}

class FallbackNotifier final : public Notifier {
 public:
  FallbackNotifier(std::shared_ptr<Notifier> server, std::function<void()> activate)
      : server_(std::move(server)), activate_(std::move(activate)) {
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* f = static_cast<FallbackNotifier*>(self);
          f->owned_ = true;
          f->gone_ = false;  // the next notification goes to the new server
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FallbackNotifier*>(self)->owned_ = false; },
        this, nullptr);
  }
  ~FallbackNotifier() override {
    if (watch_) g_bus_unwatch_name(watch_);
  }

  Status show(const Notification& n) override {
    if (!gone_) {
      Status shown = server_ ? server_->show(n) : Status(std::unexpected("no hay servicio de notificaciones"));
      if (shown) {
        own_window_ = false;
        return shown;
      }
      if (owned_) {  // a server is there but failed this one: it still reaches the user
        sys::log_line("[avisos] no se pudo mostrar la notificación: " + shown.error() +
                      "; se muestra en una ventana propia");
      } else {
        gone_ = true;
        sys::log_line("[avisos] no hay servidor de notificaciones (" + shown.error() +
                      "); los avisos se muestran en una ventana propia hasta que vuelva");
      }
    }
    own_window_ = true;
    post_to_main_thread([n, activate = activate_] { show_notice(n, activate); });
    return {};
  }

  bool plays_sounds() override { return !own_window_ && (!server_ || server_->plays_sounds()); }

 private:
  std::shared_ptr<Notifier> server_;
  std::function<void()> activate_;
  guint watch_ = 0;
  std::atomic<bool> owned_ = false;       // someone owns the server's name, as the bus last said
  std::atomic<bool> gone_ = false;        // the server failed unowned, and nobody took the name since
  std::atomic<bool> own_window_ = false;  // the last notification went to a notice window
};

}  // namespace

std::shared_ptr<Notifier> make_fallback_notifier(std::shared_ptr<Notifier> server, std::function<void()> activate) {
  return std::make_shared<FallbackNotifier>(std::move(server), std::move(activate));
}

}  // namespace veltrana::shell::linux_backend
