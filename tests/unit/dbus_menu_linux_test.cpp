// The tray's com.canonical.dbusmenu object, read and clicked over a private
// session bus the way a panel does.
#include "shell/linux/dbus_menu.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "processes.h"
#include "shell/linux/gobject.h"

using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;

namespace {

// The object path and interface the panel side addresses.
constexpr const char* kPath = "/MenuBar";
constexpr const char* kInterface = "com.canonical.dbusmenu";

// One private bus process serves the whole suite. Each test builds its own menu-side connection,
// exports a fresh menu on it, and talks to that connection by its unique name through a BusPeer
// acting as the panel.
class DbusMenuTest : public ::testing::Test {
 protected:
  // start_private_bus returns a process id; SetUp asserts it is positive before using the bus.
  static void SetUpTestSuite() { bus_ = start_private_bus(); }
  static void TearDownTestSuite() { end_private_bus(bus_); }

  void SetUp() override {
    ASSERT_GT(bus_, 0) << "no private session bus";
    // The menu's side: a connection of its own, as the program's would be.
    ErrorSlot error;
    // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which gives the connection the
    // unique name the panel addresses below.
    server_ = adopt(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    ASSERT_TRUE(server_) << error.message();
    // The entries are numbered 1, 2 and 3 in list order, with 0 as the root. The third entry is
    // disabled, and the handler records each clicked id in clicked_.
    menu_ = std::make_unique<DbusMenu>(
        server_.get(),
        std::vector<TrayMenuEntry>{
            {"open", "Abrir Veltrana", true}, {"quit", "Salir", true}, {"off", "Ver_más", false}},
        [this](std::string_view id) { clicked_.emplace_back(id); });
    // Exporting fails if the path is already taken.
    ASSERT_TRUE(menu_->export_at(kPath));
    panel_ = std::make_unique<BusPeer>(g_dbus_connection_get_unique_name(server_.get()));
  }

  // When `error` is given, a failed call fills it in and the returned reply is empty.
  VariantPtr call(const char* method, GVariant* params, const char* type = nullptr, std::string* error = nullptr) {
    return panel_->call(kPath, kInterface, method, params, type, error);
  }
  // Returns an empty text if the call succeeded, so the tests expect it to be non-empty.
  std::string fails(const char* method, GVariant* params) {
    std::string error;
    call(method, params, nullptr, &error);
    return error;
  }
  // The (isvu) arguments are the entry id, the event name, a data variant and a timestamp; the
  // reply is ignored.
  void event(int id, const char* what) { call("Event", g_variant_new("(isvu)", id, what, g_variant_new_int32(0), 0u)); }

  // Static so that the suite-level setup can set it; -1 means no bus has been started.
  static inline pid_t bus_ = -1;
  // Members are destroyed in reverse order: panel_ first, then menu_, while server_ and clicked_,
  // which the menu uses, are still alive.
  GObjectPtr<GDBusConnection> server_;
  std::vector<std::string> clicked_;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<BusPeer> panel_;
};

TEST_F(DbusMenuTest, AnswersWhatAPanelAsksBeforeDrawingTheMenu) {
  EXPECT_EQ(print(panel_->property(kPath, kInterface, "Version").get()), "3");
  EXPECT_EQ(print(panel_->property(kPath, kInterface, "TextDirection").get()), "'ltr'");
  EXPECT_EQ(print(panel_->property(kPath, kInterface, "Status").get()), "'normal'");

  // The whole tree with every property; a literal underscore is doubled (no
  // mnemonic).
  auto all = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // The revision is 1, and the root carries only children-display. A single underscore in
  // "Ver_más" is sent as "Ver__más".
  EXPECT_EQ(
      print(all.get()),
      "(1, (0, {'children-display': <'submenu'>}, "
      "[<(1, {'type': <'standard'>, 'label': <'Abrir Veltrana'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
      "<(2, {'type': <'standard'>, 'label': <'Salir'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
      "<(3, {'type': <'standard'>, 'label': <'Ver__más'>, 'enabled': <false>, 'visible': <true>}, @av [])>]))");
  // Only the properties asked for; no children at depth 0; one entry alone.
  const char* label_only[] = {"label", nullptr};
  // With only "label" asked for, the root's dictionary is empty, because the root has no label.
  EXPECT_EQ(print(call("GetLayout", g_variant_new("(ii^as)", 0, 1, label_only)).get()),
            "(1, (0, {}, [<(1, {'label': <'Abrir Veltrana'>}, @av [])>, <(2, {'label': <'Salir'>}, @av [])>, "
            "<(3, {'label': <'Ver__más'>}, @av [])>]))");
  // At depth 0 the children are left out.
  EXPECT_EQ(print(call("GetLayout", g_variant_new("(ii^as)", 0, 0, label_only)).get()), "(1, (0, {}, []))");
  // The layout starts at entry 2 instead of the root.
  EXPECT_EQ(print(call("GetLayout", g_variant_new("(ii^as)", 2, -1, label_only)).get()),
            "(1, (2, {'label': <'Salir'>}, []))");

  const char* enabled_only[] = {"enabled", nullptr};
  // The unknown id 9 is left out of the answer rather than failing the call.
  EXPECT_EQ(
      print(
          call("GetGroupProperties", g_variant_new("(@ai^as)", g_variant_new_parsed("[1, 9, 3]"), enabled_only)).get()),
      "([(1, {'enabled': <true>}), (3, {'enabled': <false>})],)")
      << "unknown entries are left out";
  EXPECT_EQ(print(call("GetProperty", g_variant_new("(is)", 2, "label")).get()), "(<'Salir'>,)");

  EXPECT_EQ(print(call("AboutToShow", g_variant_new("(i)", 0)).get()), "(false,)") << "nothing to update";
  // The reply holds the ids that need updating (none) and the ids not known (only 9).
  EXPECT_EQ(print(call("AboutToShowGroup", g_variant_new_parsed("([0, 1, 9],)")).get()), "([], [9])");
  // None of these reads may count as a click.
  EXPECT_TRUE(clicked_.empty());
}

TEST_F(DbusMenuTest, UnknownEntriesAndPropertiesAreErrors) {
  const char* none[] = {nullptr};
  // -1 lies below the root, 4 is one past the last entry, and 9 is far beyond.
  for (int id : {-1, 4, 9}) {
    SCOPED_TRACE(id);
    EXPECT_NE(fails("GetLayout", g_variant_new("(ii^as)", id, -1, none)), "");
    EXPECT_NE(fails("GetProperty", g_variant_new("(is)", id, "label")), "");
    EXPECT_NE(fails("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)), "");
    EXPECT_NE(fails("AboutToShow", g_variant_new("(i)", id)), "");
  }
  // A property the entries do not carry is an error too.
  EXPECT_NE(fails("GetProperty", g_variant_new("(is)", 1, "icon-name")), "");
  EXPECT_NE(fails("GetProperty", g_variant_new("(is)", 0, "label")), "") << "the root has no label";
  EXPECT_TRUE(clicked_.empty());
}

// Only the click on entry 2 and the group's click on entry 1 reach the handler. A hover, the root
// and the disabled entry 3 are ignored.
TEST_F(DbusMenuTest, OnlyClicksOnEnabledEntriesReachTheHandler) {
  event(1, "hovered");
  event(0, "clicked");  // the root
  event(3, "clicked");  // disabled
  event(2, "clicked");
  // EventGroup answers with the ids it did not know, and still handles the known ones among them.
  auto errors = call("EventGroup",
                     g_variant_new_parsed("([(1, 'clicked', <0>, uint32 0), (9, 'clicked', <0>, uint32 0), "
                                          "(3, 'clicked', <0>, uint32 0)],)"),
                     "(ai)");
  EXPECT_EQ(print(errors.get()), "([9],)") << "the known entries of a group still count";
  // The handlers run in the clicks' order, each once its answer is flushed:
  // a last click shows that no other one ran before it.
  event(1, "clicked");
  // spin_until is needed because the handlers run only after the replies are flushed.
  ASSERT_TRUE(spin_until([&] { return clicked_.size() >= 3; }));
  // Traced: event(2) gives "quit", the group's entry 1 gives "open", and the last event(1) gives
  // "open".
  EXPECT_EQ(clicked_, (std::vector<std::string>{"quit", "open", "open"}));
}

TEST_F(DbusMenuTest, ThePathIsFreeOnceTheMenuGoes) {
  // A second menu with no entries and no handler, sharing the same connection.
  DbusMenu second(server_.get(), {}, nullptr);
  EXPECT_FALSE(second.export_at(kPath)) << "one menu a path";
  menu_.reset();
  // Once the first menu is destroyed, its object is gone from the path, so calls to it fail.
  EXPECT_NE(fails("AboutToShow", g_variant_new("(i)", 0)), "");
  ASSERT_TRUE(second.export_at(kPath));
  // An empty menu still answers with its root and the children-display property.
  EXPECT_EQ(print(call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))).get()),
            "(1, (0, {'children-display': <'submenu'>}, []))");
}

// A click whose answer is still being flushed when the menu goes is dropped
// (AddressSanitizer would see a freed menu read).
TEST_F(DbusMenuTest, AClickPendingWhenTheMenuGoesIsDropped) {
  // Schedules a click on entry 1, then destroys the menu before that click can run.
  menu_->activate_later(1);
  menu_.reset();
  // A round trip of the menu's connection, then whatever is due.
  panel_->call("/", "org.freedesktop.DBus.Peer", "Ping", nullptr);
  // Drains every pending source without blocking, so any click still due would have run by now.
  while (g_main_context_iteration(nullptr, false)) {
  }
  EXPECT_TRUE(clicked_.empty());
}

}  // namespace
