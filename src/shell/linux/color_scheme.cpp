// The settings portal's colour scheme, applied as GTK's dark preference.
// org.freedesktop.portal.Settings answers ReadOne (version 2) with the value
// itself and Read (older portals) with the value wrapped in one more variant;
// SettingChanged carries the new value. Everything is asynchronous: the
// windows open with GTK's own choice and change when the answer comes.
#include "shell/linux/color_scheme.h"

#include <gtk/gtk.h>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kDataKey = "veltrana-color-scheme";

// Lives as long as the application. An answer that comes after it is gone
// finds the cancellable cancelled and touches nothing.
struct Follower {
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;
  gboolean gtk_choice = FALSE;  // GTK's dark preference before the portal spoke
  bool changed = false;         // a change came: the first read's answer is older

  ~Follower() {
    g_cancellable_cancel(cancellable.get());
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }
};

// The value inside however many variants wrap it.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  VariantPtr inner(g_variant_ref(value));
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) inner.reset(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

void apply(const Follower& f, GVariant* value) {
  auto scheme = scheme_of(value);
  if (!scheme) return;
  gboolean dark = prefers_dark(*scheme).value_or(f.gtk_choice);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer data) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
  VariantPtr value(raw);
  if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
  auto* f = static_cast<Follower*>(data);
  f->changed = true;
  apply(*f, value.get());
}

void read(Follower* f, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  ErrorSlot error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* f = static_cast<Follower*>(data);
  if (!reply) {
    // An older portal has Read only; without a portal (or without the
    // setting) GTK's choice stays, and nothing is worth saying.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) read(f, "Read");
    return;
  }
  if (f->changed) return;
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  apply(*f, value.get());
}

void read(Follower* f, const char* method) {
  g_dbus_connection_call(f->bus.get(), kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, f->cancellable.get(), on_read, f);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  ErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
  if (!bus) return;  // cancelled, or no session bus: GTK's choice
  auto* f = static_cast<Follower*>(data);
  f->bus = std::move(bus);
  // Subscribed before reading, so that no change falls between the two.
  f->subscription = g_dbus_connection_signal_subscribe(f->bus.get(), kPortal, kSettings, "SettingChanged", kPath,
                                                       kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, f,
                                                       nullptr);
  read(f, "ReadOne");
}

}  // namespace

std::optional<bool> prefers_dark(std::uint32_t color_scheme) {
  if (color_scheme == 1) return true;
  if (color_scheme == 2) return false;
  return std::nullopt;
}

void follow_desktop_color_scheme(GApplication* app) {
  auto* f = new Follower;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &f->gtk_choice, nullptr);
  g_object_set_data_full(G_OBJECT(app), kDataKey, f, [](gpointer p) { delete static_cast<Follower*>(p); });
  g_bus_get(G_BUS_TYPE_SESSION, f->cancellable.get(), on_bus, f);
}

}  // namespace veltrana::shell::linux_backend
