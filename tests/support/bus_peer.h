#pragma once
// Another party on the test's session bus (a panel, a watcher) that calls the
// objects this process exports. The calls run asynchronously while the test
// iterates the main context, where the exported objects answer.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/linux/gobject.h"

// Iterates the main context until `done`, for a minute at the most.
template <class F>
bool spin_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, false);
    g_usleep(1000);
  }
  return true;
}

class BusPeer {
 public:
  // A connection of its own to the session bus, calling `destination` (by
  // default this process's own session connection).
  explicit BusPeer(std::string destination = {}) : destination_(std::move(destination)) {
    using namespace veltrana::shell::linux_backend;
    ErrorSlot error;
    connection_ = adopt(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection_) << error.message();
    if (destination_.empty()) {
      auto own = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
      destination_ = g_dbus_connection_get_unique_name(own.get());
    }
  }
  GDBusConnection* connection() const { return connection_.get(); }

  // Calls a method of the destination; the error text lands in `error`
  // (without it, an error fails the test).
  veltrana::shell::linux_backend::VariantPtr call(const char* path, const char* iface, const char* method,
                                                  GVariant* params, const char* reply_type = nullptr,
                                                  std::string* error = nullptr) {
    struct State {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } state;
    g_dbus_connection_call(
        connection_.get(), destination_.c_str(), path, iface, method, params,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* st = static_cast<State*>(data);
          GError* e = nullptr;
          st->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
          if (veltrana::shell::linux_backend::GErrorPtr failure{e}) st->error = failure->message;
          st->done = true;
        },
        &state);
    EXPECT_TRUE(spin_until([&] { return state.done; })) << method;
    if (error)
      *error = state.error;
    else
      EXPECT_EQ(state.error, "") << method;
    return veltrana::shell::linux_backend::VariantPtr(state.reply);
  }

  // A property of an object of the destination, unboxed.
  veltrana::shell::linux_backend::VariantPtr property(const char* path, const char* iface, const char* name) {
    using veltrana::shell::linux_backend::VariantPtr;
    auto reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (!reply) return nullptr;
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    return VariantPtr(g_variant_get_variant(boxed.get()));
  }

 private:
  veltrana::shell::linux_backend::GObjectPtr<GDBusConnection> connection_;
  std::string destination_;
};

// GVariant's text form, for comparisons.
inline std::string print(GVariant* v) {
  veltrana::shell::linux_backend::GCharPtr text(g_variant_print(v, false));
  return text.get();
}
