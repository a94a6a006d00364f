#pragma once
// The tray item's menu as a com.canonical.dbusmenu object: panels read its
// layout and send its clicks over D-Bus, and draw the menu themselves. A flat
// menu: item 0 is the root, the entries are items 1..n in their order. Main
// thread only.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/linux/gobject.h"
#include "shell/tray_icon.h"

namespace veltrana::shell::linux_backend {

class DbusMenu {
 public:
  // `on_menu` hears the id of an enabled entry that a panel clicked.
  DbusMenu(GDBusConnection* connection, std::vector<TrayMenuEntry> entries,
           std::function<void(std::string_view entry_id)> on_menu);
  ~DbusMenu();  // withdraws the object
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the menu at `path`; fails with GDBus's error text.
  Status export_at(const char* path);

  const std::vector<TrayMenuEntry>& entries() const { return entries_; }

  // Runs on_menu for the entry at `index` once the replies sent so far are
  // flushed: "quit" ends the process soon after, and the panel should still
  // get its answer.
  void activate_later(size_t index);

 private:
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self);

  bool known(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= entries_.size(); }
  GVariant* properties(gint32 id, const std::vector<std::string>& names) const;
  GVariant* layout(gint32 id, int depth, const std::vector<std::string>& names) const;
  void event(gint32 id, std::string_view event_id);

  GObjectPtr<GDBusConnection> connection_;
  std::vector<TrayMenuEntry> entries_;
  std::function<void(std::string_view)> on_menu_;
  guint32 revision_ = 1;
  guint object_id_ = 0;
  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());  // the clicks waiting for their flush
};

}  // namespace veltrana::shell::linux_backend
