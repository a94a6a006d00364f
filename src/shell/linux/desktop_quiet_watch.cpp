// "Do not disturb" as the desktop says it, followed while the program runs:
//   GNOME         org.gnome.desktop.notifications show-banners (GSettings),
//                 where that schema is installed
//   other servers the notification server's Inhibited property, for a server
//                 that lists the "inhibitions" capability (Plasma)
// Everything here runs on the main thread, asynchronously; quiet() is read
// from any thread.
#include "shell/linux/desktop_quiet_watch.h"

#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string_view>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.notifications";
constexpr const char* kBannersKey = "show-banners";
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kInhibitedProperty = "Inhibited";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

GSettings* banners_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  Holder<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(source, kSchema, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), kBannersKey)) return nullptr;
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

class QuietWatch final : public DesktopQuiet {
 public:
  QuietWatch() : settings_(banners_settings()) {
    if (settings_) {
      banners_handler_ = g_signal_connect(settings_.get(), "changed::show-banners", G_CALLBACK(on_banners), this);
      signals_.show_banners = g_settings_get_boolean(settings_.get(), kBannersKey);
    }
    publish();
    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                 on_vanished, this, nullptr);
  }

  ~QuietWatch() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    forget_server();
    if (banners_handler_) g_signal_handler_disconnect(settings_.get(), banners_handler_);
  }
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;

  bool quiet() const override { return quiet_.load(); }

 private:
  void publish() { quiet_.store(is_quiet(signals_)); }

  static void on_banners(GSettings* settings, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    w->signals_.show_banners = g_settings_get_boolean(settings, kBannersKey);
    w->publish();
  }

  // --- the notification server ------------------------------------------------
  static void on_appeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    w->forget_server();
    w->connection_ = retain(connection);
    w->pending_ = adopt(g_cancellable_new());
    w->properties_id_ = g_dbus_connection_signal_subscribe(connection, kServerName, kPropertiesInterface,
                                                           "PropertiesChanged", kServerPath, kServerName,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_properties, w, nullptr);
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->pending_.get(),
                           on_capabilities, w);
  }

  static void on_vanished(GDBusConnection*, const char*, gpointer self) {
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
  }

  // A cancelled call's `self` may be gone: it is not touched then.
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* w = static_cast<QuietWatch*>(self);
    if (!reply) return;  // a server that does not answer says nothing about quiet
    char** list = nullptr;
    g_variant_get(reply.get(), "(^as)", &list);
    StrvPtr caps(list);
    for (char** c = caps.get(); c && *c; ++c)
      if (std::string_view(*c) == "inhibitions") w->inhibitions_ = true;
    if (!w->inhibitions_) return;
    g_dbus_connection_call(w->connection_.get(), kServerName, kServerPath, kPropertiesInterface, "Get",
                           g_variant_new("(ss)", kServerName, kInhibitedProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->pending_.get(), on_inhibited, w);
  }

  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* w = static_cast<QuietWatch*>(self);
    if (auto inhibited = boolean_in(reply.get())) {
      w->signals_.inhibited = inhibited;
      w->publish();
    }
  }

  static void on_properties(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                            gpointer self) {
    auto* w = static_cast<QuietWatch*>(self);
    if (!w->inhibitions_ || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    VariantPtr changed(g_variant_get_child_value(params, 1));
    VariantPtr value(g_variant_lookup_value(changed.get(), kInhibitedProperty, G_VARIANT_TYPE_BOOLEAN));
    if (!value) return;
    w->signals_.inhibited = g_variant_get_boolean(value.get());
    w->publish();
  }

  GObjectPtr<GSettings> settings_;
  gulong banners_handler_ = 0;
  guint watch_id_ = 0;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> pending_;
  guint properties_id_ = 0;
  bool inhibitions_ = false;
  QuietSignals signals_;
  std::atomic<bool> quiet_ = false;
};

}  // namespace

std::shared_ptr<DesktopQuiet> make_desktop_quiet_watch() { return std::make_shared<QuietWatch>(); }

}  // namespace veltrana::shell::linux_backend
