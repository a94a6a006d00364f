// The tray icon on Linux: our own StatusNotifierItem over GDBus, with its menu
// as a com.canonical.dbusmenu object (dbus_menu.cpp). Hosts (KDE, the
// AppIndicator extensions, waybar, xfce4-panel, ...) find the item through
// org.kde.StatusNotifierWatcher, read its properties, draw IconPixmap (so no
// icon theme is needed) and render the menu themselves. A left click arrives as Activate, the middle button as
// SecondaryActivate, and a host that draws no menu asks for ours with
// ContextMenu: we pop it up ourselves.
//
// Whether any host shows the item at all is the watcher's
// IsStatusNotifierHostRegistered, asked without waiting when the watcher
// appears (or found missing), then followed through its signals and through
// the watcher coming and going; stock GNOME has neither. At login the panel
// often comes after the programs the session starts: its host registers
// later, and the program hears it then.
#include "shell/linux/tray_sni.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/linux/dbus_menu.h"
#include "shell/linux/activation.h"
#include "shell/linux/gobject.h"
#include "shell/linux/pixbuf.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  // Parsed once, kept for the whole run.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

class SniItem {
 public:
  SniItem(TrayOptions options, GObjectPtr<GDBusConnection> connection)
      : options_(std::move(options)),
        connection_(std::move(connection)),
        pixmaps_(icon_pixmaps(options_.icon_pngs)),
        menu_(connection_.get(), options_.menu, options_.on_menu) {
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  }

  ~SniItem() {
    // Calls still on their way answer their callbacks with "cancelled".
    g_cancellable_cancel(cancellable_.get());
    if (signals_id_) g_dbus_connection_signal_unsubscribe(connection_.get(), signals_id_);
    if (popup_) gtk_widget_destroy(popup_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (item_id_) g_dbus_connection_unregister_object(connection_.get(), item_id_);
  }
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  Status start() {
    GDBusNodeInfo* info = introspection();
    if (!info) return std::unexpected("no se pudo crear el ícono de la bandeja: descripción D-Bus inválida");
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    ErrorSlot error;
    item_id_ = g_dbus_connection_register_object(connection_.get(), kItemPath,
                                                 g_dbus_node_info_lookup_interface(info, kItemInterface), &item_vtable,
                                                 this, nullptr, error.out());
    if (!item_id_) return std::unexpected("no se pudo crear el ícono de la bandeja: " + error.message());
    if (auto exported = menu_.export_at(kMenuPath); !exported)
      return std::unexpected("no se pudo crear el menú de la bandeja: " + exported.error());
    signals_id_ = g_dbus_connection_signal_subscribe(connection_.get(), kWatcherName, kWatcherName, nullptr,
                                                     kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
                                                     this, nullptr);
    own_id_ = g_bus_own_name_on_connection(connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           on_name_acquired, on_name_lost, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  bool host() const { return host_; }
  bool host_known() const { return host_known_; }

 private:
  // --- whether a host shows the item -----------------------------------------
  static GVariant* host_property_call() {
    return g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered");
  }
  static bool host_from_reply(GVariant* reply) {
    if (!reply) return false;
    VariantPtr value(g_variant_get_child_value(reply, 0));
    VariantPtr inner(g_variant_get_variant(value.get()));
    return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner.get());
  }

  // Asks again, then registers the item (so that a host reading the item
  // finds the program already knowing about it).
  void query_host_then_register() {
    g_dbus_connection_call(
        connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_property_call(),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer self) {
          ErrorSlot error;
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the item is gone
          auto* item = static_cast<SniItem*>(self);
          item->set_host(host_from_reply(reply.get()));
          item->register_with_watcher();
        },
        this);
  }

  // The first answer is told whatever it is; later ones only when they
  // change. A watcher that does not answer counts as no host.
  void set_host(bool present) {
    if (host_known_ && present == host_) return;
    host_known_ = true;
    host_ = present;
    if (options_.on_host_change) options_.on_host_change(present);
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const std::string_view name = signal;
    if (name == "StatusNotifierHostRegistered")
      item->set_host(true);
    else if (name == "StatusNotifierHostUnregistered")
      item->query_host_then_register();  // other hosts may remain
  }

  // --- registration with the watcher ---------------------------------------
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    item->name_owned_ = true;
    item->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniItem*>(self)->name_owned_ = false;
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    item->watcher_present_ = true;
    item->query_host_then_register();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    item->watcher_present_ = false;
    item->set_host(false);
  }

  void register_with_watcher() {
    if (!name_owned_ || !watcher_present_) return;
    // A watcher that is gone again or refuses: the next one that appears
    // gets the registration.
    g_dbus_connection_call(
        connection_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer) {
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        },
        nullptr);
  }

  // --- org.kde.StatusNotifierItem -------------------------------------------
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(item->options_.app_id.c_str());
    if (p == "Title") return g_variant_new_string(item->options_.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "ItemIsMenu") return g_variant_new_boolean(item->options_.menu_on_left_click);
    if (p == "IconPixmap") return g_variant_ref(item->pixmaps_.get());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           item->options_.tooltip.c_str(), "");
    return g_variant_new_string("");  // IconName, IconThemePath, overlay/attention names
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const std::string_view m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "ProvideXdgActivationToken") {
      // The panel's proof of the click that follows (Activate, or a menu
      // entry), for the window it brings back.
      const gchar* token = nullptr;
      g_variant_get(params, "(&s)", &token);
      offer_activation_token(token ? token : "", "de la bandeja");
      return;
    }
    TrayEvent event;
    if (m == "Activate")
      event.button = TrayEvent::Button::Left;
    else if (m == "SecondaryActivate")
      event.button = TrayEvent::Button::Middle;
    else if (m == "ContextMenu")
      event.button = TrayEvent::Button::Right;
    else
      return;  // Scroll
    if (item->options_.on_event) item->options_.on_event(event);
    if (m == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      item->pop_up_menu(x, y);
    }
  }

  // The same entries as the exported menu, as a menu of our own at the
  // place the host names (the pointer, in screen coordinates), for hosts that
  // ask the item to show it.
  void pop_up_menu(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (!seat || !gdk_seat_get_pointer(seat)) return;  // no screen to show it on
    if (!popup_) {
      popup_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
      for (size_t i = 0; i < menu_.entries().size(); ++i) {
        GtkWidget* entry = gtk_menu_item_new_with_label(menu_.entries()[i].label.c_str());
        gtk_widget_set_sensitive(entry, menu_.entries()[i].enabled);
        g_object_set_data(G_OBJECT(entry), "veltrana-entry", GSIZE_TO_POINTER(i + 1));
        g_signal_connect(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
              const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(activated), "veltrana-entry"));
              static_cast<SniItem*>(self)->menu_.activate_later(index - 1);
            }),
            this);
        gtk_menu_shell_append(GTK_MENU_SHELL(popup_.get()), entry);
      }
      gtk_widget_show_all(popup_.get());
    }
    // GTK places a menu by the event that asked for it: a release at x, y on
    // the root window, by the pointer.
    Holder<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_BUTTON_RELEASE));
    event->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));  // freed with the event
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(event.get(), gdk_seat_get_pointer(seat));
    gtk_menu_popup_at_pointer(GTK_MENU(popup_.get()), event.get());
  }

  TrayOptions options_;
  GObjectPtr<GDBusConnection> connection_;
  VariantPtr pixmaps_;
  std::string bus_name_;
  DbusMenu menu_;
  guint item_id_ = 0, own_id_ = 0, watch_id_ = 0, signals_id_ = 0;
  bool name_owned_ = false, watcher_present_ = false, host_ = false, host_known_ = false;
  GObjectPtr<GtkWidget> popup_;                                        // from the first ContextMenu on
  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());  // the calls this item waits for
};

class SniTray final : public TrayFacility {
 public:
  Status create(TrayOptions options) override {
    if (item_) return std::unexpected("ya existe un ícono en la bandeja");
    ErrorSlot error;
    auto connection = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection) return std::unexpected("no se pudo crear el ícono de la bandeja: " + error.message());
    auto item = std::make_unique<SniItem>(std::move(options), std::move(connection));
    if (auto started = item->start(); !started) return started;
    item_ = std::move(item);
    return {};
  }
  bool shown() const override { return item_ && item_->host(); }
  bool host_known() const override { return !item_ || item_->host_known(); }

 private:
  std::unique_ptr<SniItem> item_;  // kept until the process ends
};

}  // namespace

std::shared_ptr<TrayFacility> make_sni_tray() { return std::make_shared<SniTray>(); }

}  // namespace veltrana::shell::linux_backend
