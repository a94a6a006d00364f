// The StatusNotifierItem and its dbusmenu, read and clicked over a private
// session bus the way a panel does.
#include "shell/linux/tray_sni.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/linux/gobject.h"

using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;

namespace {

// A private bus for the whole program, set before anything asks for one.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string cmd = "dbus-daemon --config-file=" VELTRANA_SOURCE_DIR
                      "/tests/support/test-bus.conf --fork --print-address=1 --print-pid=1";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {}, pid[64] = {};
    ASSERT_NE(fgets(address, sizeof address, out), nullptr);
    ASSERT_NE(fgets(pid, sizeof pid, out), nullptr);
    pclose(out);
    std::string a = address;
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
    pid_ = std::atoi(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  int pid_ = 0;
};
const auto* const bus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Iterates the main context until `done` or ten seconds have passed.
template <class F>
bool spin_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, false);
    g_usleep(1000);
  }
  return true;
}

// A second connection that talks to the item as a panel would.
class Panel {
 public:
  Panel() {
    ErrorSlot error;
    conn_ = adopt(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    EXPECT_TRUE(conn_) << error.message();
    auto service = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    item_ = g_dbus_connection_get_unique_name(service.get());
  }
  GDBusConnection* connection() const { return conn_.get(); }

  // Calls a method of the item; the error text lands in `error`.
  VariantPtr call(const char* path, const char* iface, const char* method, GVariant* params,
                  const char* reply_type = nullptr, std::string* error = nullptr) {
    struct State {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } state;
    g_dbus_connection_call(
        conn_.get(), item_.c_str(), path, iface, method, params, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* st = static_cast<State*>(data);
          GError* e = nullptr;
          st->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
          if (GErrorPtr failure{e}) st->error = failure->message;
          st->done = true;
        },
        &state);
    EXPECT_TRUE(spin_until([&] { return state.done; })) << method;
    if (error)
      *error = state.error;
    else
      EXPECT_EQ(state.error, "") << method;
    return VariantPtr(state.reply);
  }

  VariantPtr property(const char* name) {
    auto reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return nullptr;
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    return VariantPtr(g_variant_get_variant(boxed.get()));
  }

  VariantPtr menu(const char* method, GVariant* params, const char* type = nullptr, std::string* error = nullptr) {
    return call("/MenuBar", "com.canonical.dbusmenu", method, params, type, error);
  }

 private:
  GObjectPtr<GDBusConnection> conn_;
  std::string item_;
};

std::string print(GVariant* v) {
  GCharPtr text(g_variant_print(v, false));
  return text.get();
}

// A 2x1 PNG: opaque red, then half-transparent blue.
std::string two_pixel_png() {
  auto pixbuf = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, 2, 1));
  guchar* p = gdk_pixbuf_get_pixels(pixbuf.get());
  const guchar pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  std::copy(std::begin(pixels), std::end(pixels), p);
  gchar* raw = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw, &size, "png", nullptr, nullptr));
  GCharPtr buffer(raw);
  return std::string(buffer.get(), size);
}

struct Recorded {
  std::vector<std::string> menu;
  std::vector<TrayEvent> events;
};

TrayOptions options(Recorded* rec, std::vector<std::string_view> icons) {
  TrayOptions s;
  s.app_id = "ar.example.app";
  s.tooltip = "Veltrana";
  s.icon_pngs = std::move(icons);
  s.menu = {{"open", "Abrir Veltrana", true}, {"quit", "Salir", true}, {"off", "Ver_más", false}};
  s.on_menu = [rec](std::string_view id) { rec->menu.emplace_back(id); };
  s.on_event = [rec](const TrayEvent& e) { rec->events.push_back(e); };
  return s;
}

TEST(SniTray, ExportsTheItemWithItsIconAsArgbPixmapsAndItsMenu) {
  static const std::string png = two_pixel_png();
  Recorded rec;
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(options(&rec, {png, "not a png"})));
  EXPECT_FALSE(facility->create(options(&rec, {}))) << "one icon per facility";
  Panel panel;

  // Only the image that decodes, as ARGB32 in network byte order.
  EXPECT_EQ(print(panel.property("IconPixmap").get()), "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]");
  EXPECT_EQ(print(panel.property("Id").get()), "'ar.example.app'");  // the program's name, for the panel
  EXPECT_EQ(print(panel.property("ItemIsMenu").get()), "false");
  EXPECT_EQ(print(panel.property("ToolTip").get()), "('', [], 'Veltrana', '')");

  // The menu: three entries; a literal underscore is doubled (no mnemonic).
  auto layout = panel.menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  const std::string text = print(layout.get());
  EXPECT_NE(
      text.find(
          "<(1, {'type': <'standard'>, 'label': <'Abrir Veltrana'>, 'enabled': <true>, 'visible': <true>}, @av [])>"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("'label': <'Ver__más'>, 'enabled': <false>"), std::string::npos) << text;
  // Only the properties asked for, and no children at depth 0.
  const char* label_only[] = {"label", nullptr};
  auto labels = panel.menu("GetLayout", g_variant_new("(ii^as)", 0, 1, label_only));
  EXPECT_EQ(print(labels.get()),
            "(1, (0, {}, [<(1, {'label': <'Abrir Veltrana'>}, @av [])>, <(2, {'label': <'Salir'>}, @av [])>, "
            "<(3, {'label': <'Ver__más'>}, @av [])>]))");
  auto shallow = panel.menu("GetLayout", g_variant_new("(ii^as)", 0, 0, label_only));
  EXPECT_EQ(print(shallow.get()), "(1, (0, {}, []))");
  auto prop = panel.menu("GetProperty", g_variant_new("(is)", 2, "label"));
  EXPECT_EQ(print(prop.get()), "(<'Salir'>,)");
  std::string error;
  panel.menu("GetLayout", g_variant_new("(ii^as)", 9, -1, label_only), nullptr, &error);
  EXPECT_NE(error, "");
}

TEST(SniTray, ClicksAndMenuEventsReachTheHandlers) {
  Recorded rec;
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(options(&rec, {})));
  Panel panel;
  EXPECT_EQ(print(panel.property("IconPixmap").get()), "[]") << "an icon without image";

  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"})
    panel.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 5, 5));
  panel.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", g_variant_new("(is)", 1, "vertical"));
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].button, TrayEvent::Button::Left);
  EXPECT_EQ(rec.events[1].button, TrayEvent::Button::Middle);
  EXPECT_EQ(rec.events[2].button, TrayEvent::Button::Right);

  auto event = [&](int id, const char* what, std::string* error = nullptr) {
    panel.menu("Event", g_variant_new("(isvu)", id, what, g_variant_new_int32(0), 0u), nullptr, error);
  };
  event(1, "hovered");
  event(3, "clicked");  // disabled
  event(2, "clicked");
  std::string error;
  event(7, "clicked", &error);
  EXPECT_NE(error, "") << "an unknown entry is an error";
  auto errors = panel.menu(
      "EventGroup", g_variant_new_parsed("([(1, 'clicked', <0>, uint32 0), (9, 'clicked', <0>, uint32 0)],)"), "(ai)");
  EXPECT_EQ(print(errors.get()), "([9],)");
  // The handler runs once the answer is flushed.
  ASSERT_TRUE(spin_until([&] { return rec.menu.size() >= 2; }));
  EXPECT_EQ(rec.menu, (std::vector<std::string>{"quit", "open"}));
}

TEST(SniTray, RegistersWithEachWatcherThatAppears) {
  Recorded rec;
  Panel watcher;
  std::vector<std::string> registered;
  static const char xml[] =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "</interface></node>";
  Holder<GDBusNodeInfo, g_dbus_node_info_unref> info(g_dbus_node_info_new_for_xml(xml, nullptr));
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        const gchar* service;
        g_variant_get(params, "(&s)", &service);
        static_cast<std::vector<std::string>*>(data)->emplace_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  guint object = g_dbus_connection_register_object(watcher.connection(), "/StatusNotifierWatcher", info->interfaces[0],
                                                   &vtable, &registered, nullptr, nullptr);
  ASSERT_NE(object, 0u);

  // The item is there before any watcher.
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(options(&rec, {})));
  const std::string expected = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  for (size_t round = 1; round <= 2; ++round) {
    guint owner = g_bus_own_name_on_connection(watcher.connection(), "org.kde.StatusNotifierWatcher",
                                               G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spin_until([&] { return registered.size() == round; })) << "round " << round;
    EXPECT_EQ(registered.back(), expected);
    g_bus_unown_name(owner);
    // Let the item see the watcher go.
    bool gone = false;
    g_dbus_connection_call(
        watcher.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          VariantPtr ignored(g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr));
          *static_cast<bool*>(d) = true;
        },
        &gone);
    ASSERT_TRUE(spin_until([&] { return gone; }));
  }
  g_dbus_connection_unregister_object(watcher.connection(), object);
}

}  // namespace
