// The StatusNotifierItem and its dbusmenu, read and clicked over a private
// session bus the way a panel does.
#include "shell/linux/tray_sni.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "processes.h"
#include "shell/linux/gobject.h"

using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;

namespace {

// The item on the test's private session bus, as the program's own session
// connection exports it.
class SniTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = start_private_bus(); }
  static void TearDownTestSuite() { end_private_bus(bus_); }
  void SetUp() override { ASSERT_GT(bus_, 0) << "no private session bus"; }

  static inline pid_t bus_ = -1;
};

// A panel: reads and clicks the item and its menu.
class Panel : public BusPeer {
 public:
  VariantPtr property(const char* name) {
    return BusPeer::property("/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
  }
  VariantPtr item(const char* method, GVariant* params) {
    return call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method, params);
  }
  VariantPtr menu(const char* method, GVariant* params, const char* type = nullptr) {
    return call("/MenuBar", "com.canonical.dbusmenu", method, params, type);
  }
};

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

TEST_F(SniTray, ExportsTheItemWithItsIconAsArgbPixmapsAndItsMenu) {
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

  // The menu the item names holds the entries it was given.
  auto menu = panel.property("Menu");
  ASSERT_TRUE(menu && g_variant_is_of_type(menu.get(), G_VARIANT_TYPE_OBJECT_PATH));
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), "/MenuBar");
  const char* label_only[] = {"label", nullptr};
  EXPECT_EQ(print(panel.menu("GetLayout", g_variant_new("(ii^as)", 0, 1, label_only)).get()),
            "(1, (0, {}, [<(1, {'label': <'Abrir Veltrana'>}, @av [])>, <(2, {'label': <'Salir'>}, @av [])>, "
            "<(3, {'label': <'Ver__más'>}, @av [])>]))");
}

TEST_F(SniTray, ClicksAndMenuEventsReachTheHandlers) {
  Recorded rec;
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(options(&rec, {})));
  Panel panel;
  EXPECT_EQ(print(panel.property("IconPixmap").get()), "[]") << "an icon without image";

  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"})
    panel.item(method, g_variant_new("(ii)", 5, 5));
  panel.item("Scroll", g_variant_new("(is)", 1, "vertical"));
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].button, TrayEvent::Button::Left);
  EXPECT_EQ(rec.events[1].button, TrayEvent::Button::Middle);
  EXPECT_EQ(rec.events[2].button, TrayEvent::Button::Right);

  // A click in the panel's menu reaches the program's menu handler.
  panel.menu("Event", g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(spin_until([&] { return !rec.menu.empty(); }));
  EXPECT_EQ(rec.menu, std::vector<std::string>{"quit"});
}

TEST_F(SniTray, RegistersWithEachWatcherThatAppears) {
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

// A watcher that keeps the item's question whether a host is there, and
// answers it only when the test says so.
class SlowWatcher : public BusPeer {
 public:
  SlowWatcher() {
    filter_ = g_dbus_connection_add_filter(connection(), hold_question, this, nullptr);
    owner_ = g_bus_own_name_on_connection(connection(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~SlowWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_remove_filter(connection(), filter_);
  }
  bool asked() {
    std::lock_guard lock(mutex_);
    return question_ != nullptr;
  }
  // Answers "a host is there", then waits for a reply of the item's
  // connection that it sends after reading that answer.
  void answer() {
    GObjectPtr<GDBusMessage> question;
    {
      std::lock_guard lock(mutex_);
      question = std::move(question_);
    }
    auto reply = adopt(g_dbus_message_new_method_reply(question.get()));
    g_dbus_message_set_body(reply.get(), g_variant_new("(v)", g_variant_new_boolean(true)));
    ErrorSlot error;
    ASSERT_TRUE(
        g_dbus_connection_send_message(connection(), reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, error.out()))
        << error.message();
    call("/", "org.freedesktop.DBus.Peer", "Ping", nullptr);
    while (g_main_context_iteration(nullptr, false)) {
    }
  }

 private:
  // On GDBus's thread; the filter owns `message`.
  static GDBusMessage* hold_question(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_strcmp0(g_dbus_message_get_member(message), "Get") != 0) return message;
    auto* watcher = static_cast<SlowWatcher*>(self);
    std::lock_guard lock(watcher->mutex_);
    watcher->question_.reset(message);
    return nullptr;
  }

  guint filter_ = 0, owner_ = 0;
  std::mutex mutex_;
  GObjectPtr<GDBusMessage> question_;
};

// Creating the icon waits for no watcher: whether a host is there comes
// later, first as an answer (whatever it is), then as each change.
TEST_F(SniTray, TellsTheFirstAnswerAboutAHostWithoutWaitingForItThenEachChange) {
  std::vector<bool> told;
  Recorded rec;
  auto settings = options(&rec, {});
  settings.on_host_change = [&](bool shown) { told.push_back(shown); };
  {
    // A watcher that holds the question: create() returns all the same.
    SlowWatcher watcher;
    auto session = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(spin_until([&] {
      VariantPtr has(g_dbus_connection_call_sync(session.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
      gboolean owned = FALSE;
      if (has) g_variant_get(has.get(), "(b)", &owned);
      return owned == TRUE;
    }));
    auto facility = make_sni_tray();
    ASSERT_TRUE(facility->create(settings));
    EXPECT_FALSE(facility->host_known());
    ASSERT_TRUE(spin_until([&] { return watcher.asked(); }));
    EXPECT_FALSE(facility->host_known());
    watcher.answer();
    ASSERT_TRUE(spin_until([&] { return !told.empty(); }));
    EXPECT_TRUE(facility->host_known());
    EXPECT_TRUE(facility->shown());
    EXPECT_EQ(told, std::vector<bool>{true});
  }
  // No watcher at all: "no host" is an answer too; a host that comes later
  // (the panel at login) is told when its watcher announces it.
  told.clear();
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(settings));
  ASSERT_TRUE(spin_until([&] { return facility->host_known(); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  // A watcher whose host registers after the item did.
  struct Watcher {
    bool host = false;
    int registered = 0;
  } state;
  static const char xml[] =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "</interface></node>";
  Holder<GDBusNodeInfo, g_dbus_node_info_unref> info(g_dbus_node_info_new_for_xml(xml, nullptr));
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer data) {
        ++static_cast<Watcher*>(data)->registered;
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer data) {
        return g_variant_new_boolean(static_cast<Watcher*>(data)->host);
      },
      nullptr,
      {}};
  Panel panel;
  guint object = g_dbus_connection_register_object(panel.connection(), "/StatusNotifierWatcher", info->interfaces[0],
                                                   &vtable, &state, nullptr, nullptr);
  ASSERT_NE(object, 0u);
  guint owner = g_bus_own_name_on_connection(panel.connection(), "org.kde.StatusNotifierWatcher",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spin_until([&] { return state.registered == 1; }));  // asked first, then registered
  EXPECT_EQ(told, std::vector<bool>{false});                       // no change: still no host
  state.host = true;
  ErrorSlot error;
  ASSERT_TRUE(g_dbus_connection_emit_signal(panel.connection(), nullptr, "/StatusNotifierWatcher",
                                            "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                            error.out()));
  ASSERT_TRUE(spin_until([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  EXPECT_TRUE(facility->shown());
  g_bus_unown_name(owner);
  ASSERT_TRUE(spin_until([&] { return told.size() == 3; }));
  EXPECT_EQ(told.back(), false);
  g_dbus_connection_unregister_object(panel.connection(), object);
}

// The program's session connection outlives the item; an answer that comes
// after the item must find nothing of it (AddressSanitizer would see a freed
// item read).
TEST_F(SniTray, AnItemGoneBeforeTheWatcherAnswersIsLeftAlone) {
  auto session = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  int host_changes = 0;
  Recorded rec;
  auto settings = options(&rec, {});
  settings.on_host_change = [&](bool) { ++host_changes; };
  auto facility = make_sni_tray();
  ASSERT_TRUE(facility->create(std::move(settings)));
  SlowWatcher watcher;
  ASSERT_TRUE(spin_until([&] { return watcher.asked(); }));
  const int before = host_changes;  // "no host" before the watcher came
  facility.reset();
  watcher.answer();
  EXPECT_EQ(host_changes, before);
}

}  // namespace
