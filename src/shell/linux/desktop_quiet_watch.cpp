// "Do not disturb" as the desktops say it, followed while the program runs:
//   GNOME     org.gnome.desktop.notifications show-banners       (GSettings)
//   Cinnamon  org.cinnamon.desktop.notifications display-notifications
//   MATE      org.mate.NotificationDaemon do-not-disturb
//   XFCE      xfconf channel xfce4-notifyd, /do-not-disturb      (org.xfce.Xfconf)
//   LXQt      $XDG_CONFIG_HOME/lxqt/notifications.conf [General] doNotDisturb
//   Plasma    the notification server's Inhibited property, for a server
//             that lists the "inhibitions" capability
// and which of them counts (quiet_rule.h): the desktop of the notification
// server, as its GetServerInformation names it. A schema, a service or a
// file that is not there says "not quiet". Everything here runs on the main
// thread, asynchronously; quiet() is read from any thread.
#include "shell/linux/desktop_quiet_watch.h"

#include <array>
#include <atomic>
#include <optional>
#include <string_view>

#include "shell/linux/gobject.h"
#include "shell/linux/quiet_rule.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kInhibitedProperty = "Inhibited";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char* kXfconfName = "org.xfce.Xfconf";
constexpr const char* kXfconfPath = "/org/xfce/Xfconf";
constexpr const char* kXfconfChannel = "xfce4-notifyd";
constexpr const char* kXfconfProperty = "/do-not-disturb";

// The GSettings keys, each written into one field of the signals.
struct SettingKey {
  const char* schema;
  const char* key;
  bool QuietSignals::*field;
};
constexpr std::array kSettingKeys = {
    SettingKey{"org.gnome.desktop.notifications", "show-banners", &QuietSignals::gnome_show_banners},
    SettingKey{"org.cinnamon.desktop.notifications", "display-notifications",
               &QuietSignals::cinnamon_display_notifications},
    SettingKey{"org.mate.NotificationDaemon", "do-not-disturb", &QuietSignals::mate_do_not_disturb},
};

// The settings of a schema that is installed and has a boolean `key`;
// null otherwise (GLib aborts on a schema that is not there).
GSettings* settings_with(GSettingsSchemaSource* source, const char* id, const char* key) {
  if (!source) return nullptr;
  Holder<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(source, id, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return nullptr;
  Holder<GSettingsSchemaKey, g_settings_schema_key_unref> k(g_settings_schema_get_key(schema.get(), key));
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(k.get()), G_VARIANT_TYPE_BOOLEAN)) return nullptr;
  return g_settings_new_full(schema.get(), nullptr, nullptr);
}

// A boolean inside a variant ("v" or "(v)"), if it is one.
std::optional<bool> boolean_in(GVariant* value) {
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(value) == 1) {
    VariantPtr child(g_variant_get_child_value(value, 0));
    return boolean_in(child.get());
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    VariantPtr inner(g_variant_get_variant(value));
    return boolean_in(inner.get());
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value);
  return std::nullopt;
}

bool cancelled(const ErrorSlot& error) { return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED); }

class QuietWatch final : public DesktopQuiet {
 public:
  // The session's desktop comes from XDG_CURRENT_DESKTOP once; publish() uses it until a
  // notification server names its own desktop.
  explicit QuietWatch(const QuietPlaces& places) : session_desktop_(desktop_of_session(places.current_desktop)) {
    signals_.desktop = session_desktop_;
    GSettingsSchemaSource* source = places.schemas ? places.schemas : g_settings_schema_source_get_default();
    for (size_t i = 0; i < kSettingKeys.size(); ++i) {
      // Each Setting's address is handed to its "changed" handler, so settings_ must not move; it
      // is a fixed array inside an object that cannot be copied. An entry whose schema or key is
      // absent keeps null settings and handler 0, and the destructor skips it.
      Setting& s = settings_[i];
      s.settings = adopt(settings_with(source, kSettingKeys[i].schema, kSettingKeys[i].key));
      if (!s.settings) continue;
      s.owner = this;
      s.key = &kSettingKeys[i];
      // The detailed signal "changed::<key>" fires only for that key, e.g. "changed::show-banners"
      // for GNOME.
      const std::string signal = std::string("changed::") + kSettingKeys[i].key;
      s.handler = g_signal_connect(s.settings.get(), signal.c_str(), G_CALLBACK(on_setting), &s);
      // The current value is read once here; later values come through on_setting, which writes
      // through the same member pointer.
      signals_.*(s.key->field) = g_settings_get_boolean(s.settings.get(), s.key->key);
    }
    watch_lxqt_file(places.config_home / "lxqt" / "notifications.conf");
    // Publishing before the bus watches start gives quiet() an answer at once; D-Bus results only
    // arrive later, through the main loop.
    publish();
    // g_bus_watch_name reports through the main loop: "appeared" for each new owner, and
    // "vanished" also when the name has no owner at the start.
    server_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared,
                                     on_server_vanished, this, nullptr);
    xfconf_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kXfconfName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_xfconf_appeared,
                                     on_xfconf_vanished, this, nullptr);
  }

  // The name watches go first, so that no "appeared" can subscribe or call again. Then
  // forget_server and forget_xfconf cancel the calls in flight, whose callbacks return on the
  // cancel error without touching this object.
  ~QuietWatch() override {
    if (server_watch_) g_bus_unwatch_name(server_watch_);
    if (xfconf_watch_) g_bus_unwatch_name(xfconf_watch_);
    forget_server();
    forget_xfconf();
    if (lxqt_handler_) g_signal_handler_disconnect(lxqt_monitor_.get(), lxqt_handler_);
    if (lxqt_monitor_) g_file_monitor_cancel(lxqt_monitor_.get());
    for (Setting& s : settings_)
      if (s.handler) g_signal_handler_disconnect(s.settings.get(), s.handler);
  }
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;

  // The only state read off the main thread; every other field is touched only by main-loop
  // callbacks.
  bool quiet() const override { return quiet_.load(); }

 private:
  struct Setting {
    GObjectPtr<GSettings> settings;
    gulong handler = 0;
    QuietWatch* owner = nullptr;
    const SettingKey* key = nullptr;
  };

  void publish() {
    // A server's desktop, once GetServerInformation answered, outranks the session's; is_quiet
    // (quiet_rule.h) then picks which signal counts for that desktop.
    signals_.desktop = server_desktop_.value_or(session_desktop_);
    quiet_.store(is_quiet(signals_));
  }

  // `data` is the Setting registered for this key; the key is read again from the settings rather
  // than taken from the signal.
  static void on_setting(GSettings* settings, const char*, gpointer data) {
    auto* s = static_cast<Setting*>(data);
    s->owner->signals_.*(s->key->field) = g_settings_get_boolean(settings, s->key->key);
    s->owner->publish();
  }

  // --- LXQt's file ------------------------------------------------------------
  // Watched from its folder, so that a file written anew (as Qt saves it) or
  // created later is seen too.
  void watch_lxqt_file(const std::filesystem::path& path) {
    // A path is relative when config_home was empty, because "" / "lxqt" / "notifications.conf"
    // has no root.
    if (path.is_relative()) return;  // no configuration folder known
    lxqt_file_ = adopt(g_file_new_for_path(path.c_str()));
    read_lxqt_file();
    // A file that is missing now is still monitored, so its later creation is reported. If no
    // monitor can be made, the file is read only once, at start.
    lxqt_monitor_ = adopt(g_file_monitor_file(lxqt_file_.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (lxqt_monitor_)
      lxqt_handler_ = g_signal_connect(lxqt_monitor_.get(), "changed", G_CALLBACK(on_lxqt_changed), this);
  }

  // A small file, read at once.
  void read_lxqt_file() {
    char* text = nullptr;
    gsize length = 0;
    // Cleared first, so a file that is missing or unreadable counts as not quiet.
    signals_.lxqt_do_not_disturb = false;
    if (g_file_load_contents(lxqt_file_.get(), nullptr, &text, &length, nullptr, nullptr)) {
      GCharPtr owned(text);
      signals_.lxqt_do_not_disturb = lxqt_do_not_disturb(std::string_view(text, length));
    }
  }

  static void on_lxqt_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
    // Attribute changes and CHANGED events are skipped; the file is read again on the other
    // events, such as CHANGES_DONE_HINT, CREATED or DELETED. A deleted file then reads as not
    // quiet.
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_CHANGED) return;
    auto* w = static_cast<QuietWatch*>(self);
    w->read_lxqt_file();
    w->publish();
  }

  // --- xfconf -------------------------------------------------------------------
  static void on_xfconf_appeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    // A name can get a new owner without vanishing in between, so the old owner's subscription,
    // call and value are dropped first.
    w->forget_xfconf();
    w->xfconf_connection_ = retain(connection);
    // A fresh cancellable for each owner, so that forget_xfconf cancels only this owner's
    // GetProperty.
    w->xfconf_pending_ = adopt(g_cancellable_new());
    // PropertyChanged (channel, property, value) and PropertyRemoved
    // (channel, property) of this channel.
    w->xfconf_signals_ = g_dbus_connection_signal_subscribe(connection, kXfconfName, kXfconfName, nullptr, kXfconfPath,
                                                            kXfconfChannel, G_DBUS_SIGNAL_FLAGS_NONE, on_xfconf_signal,
                                                            w, nullptr);
    // NO_AUTO_START: a call never starts the xfconf service; with no owner, the "appeared"
    // callback would not run at all.
    g_dbus_connection_call(connection, kXfconfName, kXfconfPath, kXfconfName, "GetProperty",
                           g_variant_new("(ss)", kXfconfChannel, kXfconfProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->xfconf_pending_.get(), on_xfconf_value, w);
  }

  static void on_xfconf_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    w->forget_xfconf();
    w->publish();
  }

  // The call is cancelled before its cancellable is dropped, and the subscription is removed while
  // its connection is still held. The value is cleared without publishing: each caller publishes,
  // or a later reply does.
  void forget_xfconf() {
    if (xfconf_pending_) g_cancellable_cancel(xfconf_pending_.get());
    xfconf_pending_.reset();
    if (xfconf_signals_) g_dbus_connection_signal_unsubscribe(xfconf_connection_.get(), xfconf_signals_);
    xfconf_signals_ = 0;
    xfconf_connection_.reset();
    signals_.xfce_do_not_disturb = false;
  }

  // A property that is not set answers an error: not quiet.
  static void on_xfconf_value(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;  // `self` may be gone
    auto* w = static_cast<QuietWatch*>(self);
    // An error reply, such as a property that is not set, leaves reply null, and boolean_in turns
    // that into false.
    w->signals_.xfce_do_not_disturb = boolean_in(reply.get()).value_or(false);
    w->publish();
  }

  static void on_xfconf_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                               GVariant* params, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    const std::string_view name = signal;
    // The parameter types are checked first, because reading child 1 as a string needs a tuple
    // that has one.
    const bool changed = name == "PropertyChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"));
    const bool removed = name == "PropertyRemoved" && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"));
    if (!changed && !removed) return;
    const char* property = nullptr;
    // "&s" borrows the string from `params`, so it is valid only during this callback.
    g_variant_get_child(params, 1, "&s", &property);
    if (std::string_view(property) != kXfconfProperty) return;
    // PropertyRemoved leaves false; PropertyChanged overwrites it with the new boolean, and a
    // value that is not a boolean counts as false.
    w->signals_.xfce_do_not_disturb = false;
    if (changed) {
      VariantPtr value(g_variant_get_child_value(params, 2));
      w->signals_.xfce_do_not_disturb = boolean_in(value.get()).value_or(false);
    }
    w->publish();
  }

  // --- the notification server ------------------------------------------------
  static void on_server_appeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    w->forget_server();
    w->connection_ = retain(connection);
    w->pending_ = adopt(g_cancellable_new());
    // The PropertiesChanged subscription matches on its first argument, the interface name, so
    // only changes to the notification interface's properties arrive.
    w->properties_id_ = g_dbus_connection_signal_subscribe(connection, kServerName, kPropertiesInterface,
                                                           "PropertiesChanged", kServerPath, kServerName,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_properties, w, nullptr);
    // Both calls go out at once, and their replies can come back in either order. Only
    // GetCapabilities chains a third call, and all three share pending_, so forget_server cancels
    // each of them.
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerName, "GetServerInformation", nullptr,
                           G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->pending_.get(),
                           on_information, w);
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->pending_.get(),
                           on_capabilities, w);
  }

  static void on_server_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    w->forget_server();
    w->publish();
  }

  // A new server, or none: what the old one said no longer counts.
  void forget_server() {
    if (pending_) g_cancellable_cancel(pending_.get());
    pending_.reset();
    if (properties_id_) g_dbus_connection_signal_unsubscribe(connection_.get(), properties_id_);
    properties_id_ = 0;
    connection_.reset();
    inhibitions_ = false;
    signals_.inhibited.reset();
    server_desktop_.reset();
  }

  static void on_information(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;
    if (!reply) return;  // a server that does not say who it is: the session's desktop counts
    auto* w = static_cast<QuietWatch*>(self);
    const char *name = nullptr, *vendor = nullptr;
    // Null out-pointers skip the version and spec-version fields. name and vendor are borrowed
    // from the reply, which outlives the call to desktop_of_server.
    g_variant_get(reply.get(), "(&s&s&s&s)", &name, &vendor, nullptr, nullptr);
    w->server_desktop_ = desktop_of_server(name, vendor);
    w->publish();
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;
    auto* w = static_cast<QuietWatch*>(self);
    if (!reply) return;  // a server that does not answer says nothing about quiet
    char** list = nullptr;
    g_variant_get(reply.get(), "(^as)", &list);
    StrvPtr caps(list);
    // A list may arrive with no entries; the loop then sets nothing and no Get is made.
    for (char** c = caps.get(); c && *c; ++c)
      if (std::string_view(*c) == "inhibitions") w->inhibitions_ = true;
    if (!w->inhibitions_) return;
    // The Get runs on the connection and cancellable kept for this owner, so a newer owner's
    // forget_server cancels it.
    g_dbus_connection_call(w->connection_.get(), kServerName, kServerPath, kPropertiesInterface, "Get",
                           g_variant_new("(ss)", kServerName, kInhibitedProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->pending_.get(), on_inhibited, w);
  }

  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;
    auto* w = static_cast<QuietWatch*>(self);
    // A failed Get or a value that is not a boolean leaves the previous word, and nothing is
    // published.
    if (auto inhibited = boolean_in(reply.get())) {
      w->signals_.inhibited = inhibited;
      w->publish();
    }
  }

  static void on_properties(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                            gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    // Signals are ignored until GetCapabilities has listed "inhibitions".
    if (!w->inhibitions_ || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    VariantPtr changed(g_variant_get_child_value(params, 1));
    // The lookup asks for a boolean, so an Inhibited of any other type gives null and is ignored.
    // Invalidated properties, the third argument, are not read.
    VariantPtr value(g_variant_lookup_value(changed.get(), kInhibitedProperty, G_VARIANT_TYPE_BOOLEAN));
    if (!value) return;
    w->signals_.inhibited = g_variant_get_boolean(value.get());
    w->publish();
  }

  const QuietDesktop session_desktop_;
  // Indexed like kSettingKeys: the constructor fills entry i from row i.
  std::array<Setting, kSettingKeys.size()> settings_;
  GObjectPtr<GFile> lxqt_file_;
  GObjectPtr<GFileMonitor> lxqt_monitor_;
  gulong lxqt_handler_ = 0;
  guint xfconf_watch_ = 0;
  GObjectPtr<GDBusConnection> xfconf_connection_;
  GObjectPtr<GCancellable> xfconf_pending_;
  guint xfconf_signals_ = 0;
  guint server_watch_ = 0;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> pending_;
  guint properties_id_ = 0;
  // Set only by on_capabilities and cleared by forget_server; it gates both the Get and
  // on_properties.
  bool inhibitions_ = false;
  std::optional<QuietDesktop> server_desktop_;
  QuietSignals signals_;
  std::atomic<bool> quiet_ = false;
};

}  // namespace

// Needs the main thread and a running main loop, since every later change arrives through GLib
// callbacks.
std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch(const QuietPlaces& places) {
  return std::make_shared<QuietWatch>(places);
}

std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch() {
  // With XDG_CURRENT_DESKTOP unset, an empty name goes to desktop_of_session.
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  // The config home comes from g_get_user_config_dir, which reads XDG_CONFIG_HOME.
  return make_desktop_quiet_watch(
      {.schemas = nullptr, .config_home = g_get_user_config_dir(), .current_desktop = desktop ? desktop : ""});
}

}  // namespace veltrana::shell::linux_backend
