// The tray item's com.canonical.dbusmenu object (protocol version 3): the
// layout with the properties a panel asks for, the clicks it sends, and no
// updates (the entries never change while the program runs).
#include "shell/linux/dbus_menu.h"

#include <algorithm>
#include <utility>

namespace veltrana::shell::linux_backend {
namespace {

// The name under which the interface is looked up in the parsed XML below.
constexpr const char kInterface[] = "com.canonical.dbusmenu";

// GDBus checks each incoming call against these argument types before on_call runs, so on_call
// reads its parameters without checking their types again.
constexpr const char kIntrospection[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed once, kept for the whole run.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info ? g_dbus_node_info_lookup_interface(info, kInterface) : nullptr;
}

// dbusmenu labels mark mnemonics with "_": a literal one is doubled.
std::string menu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  // An empty list of names asks for every property, so an empty list matches any name.
  return names.empty() || std::ranges::find(names, name) != names.end();
}

// Each string is copied out because "&s" only borrows from the variant, which its owner frees
// after the call.
std::vector<std::string> strings(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const gchar* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

}  // namespace

// The connection is retained, so it stays valid until the destructor unregisters the object from
// it.
DbusMenu::DbusMenu(GDBusConnection* connection, std::vector<TrayMenuEntry> entries,
                   std::function<void(std::string_view)> on_menu)
    : connection_(retain(connection)), entries_(std::move(entries)), on_menu_(std::move(on_menu)) {}

DbusMenu::~DbusMenu() {
  // A click still waiting for its flush is dropped.
  g_cancellable_cancel(cancellable_.get());
  if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
}

Status DbusMenu::export_at(const char* path) {
  GDBusInterfaceInfo* info = interface_info();
  if (!info) return std::unexpected("descripción D-Bus inválida");
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  ErrorSlot error;
  // on_call and on_property get `this` as user data, so the menu must outlive the registration;
  // the destructor ends it. On failure, object_id_ stays 0 and the destructor skips the
  // unregistering.
  object_id_ = g_dbus_connection_register_object(connection_.get(), path, info, &vtable, this, nullptr, error.out());
  if (!object_id_) return std::unexpected(error.message());
  return {};
}

// Id 0 is the root, and entries are numbered from 1, so id 3 is entries_[2]. Callers check
// known(id) first, because an unknown id would index out of range.
GVariant* DbusMenu::properties(gint32 id, const std::vector<std::string>& names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&b, "{sv}", name, value);
    else
      VariantPtr dropped(g_variant_ref_sink(value));
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    const TrayMenuEntry& e = entries_[static_cast<size_t>(id) - 1];
    add("type", g_variant_new_string("standard"));
    add("label", g_variant_new_string(menu_label(e.label).c_str()));
    add("enabled", g_variant_new_boolean(e.enabled));
    add("visible", g_variant_new_boolean(true));
  }
  return g_variant_builder_end(&b);
}

// Only the root has children, so entries always carry an empty child array. GetLayout(0, 1) gives
// the root and every entry with their properties. Any nonzero depth, the protocol's -1 included,
// lists the entries.
GVariant* DbusMenu::layout(gint32 id, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= entries_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i), depth - 1, names));
  }
  // The "@a{sv}" format takes the floating dictionary from properties, and "av" ends the children
  // builder.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

GVariant* DbusMenu::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer) {
  const std::string_view p = name;
  // Only the four properties declared in the XML are answered. The last return serves
  // IconThemePath, which is empty.
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// The click runs only once the outgoing queue is flushed, so the panel receives the Event reply
// written just before it. Pending is owned by the callback's unique_ptr and is freed on every
// path.
void DbusMenu::activate_later(size_t index) {
  struct Pending {
    DbusMenu* menu;
    size_t index;
  };
  g_dbus_connection_flush(
      connection_.get(), cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        ErrorSlot error;
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, error.out());
        // The destructor is the only place that cancels, so a cancelled flush means the menu may
        // be gone. Any other flush error still runs the click.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the menu is gone
        DbusMenu& menu = *p->menu;
        if (menu.on_menu_) menu.on_menu_(menu.entries_[p->index].id);
      },
      new Pending{this, index});
}

void DbusMenu::event(gint32 id, std::string_view event_id) {
  // Only "clicked" on an enabled entry acts. The root (id 0) and other event names do nothing.
  // Callers have already checked known(id).
  if (id > 0 && event_id == "clicked" && entries_[static_cast<size_t>(id) - 1].enabled)
    activate_later(static_cast<size_t>(id) - 1);
}

void DbusMenu::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  // Every branch answers the invocation exactly once. Each id is checked with known() before it
  // reaches properties, layout or event.
  auto* menu = static_cast<DbusMenu*>(self);
  const std::string_view m = method;
  auto invalid = [&](gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no existe el elemento %d", id);
  };
  if (m == "GetLayout") {
    gint32 parent, depth;
    VariantPtr names_v(g_variant_get_child_value(params, 2));
    g_variant_get_child(params, 0, "i", &parent);
    g_variant_get_child(params, 1, "i", &depth);
    if (!menu->known(parent)) return invalid(parent);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", menu->revision_, menu->layout(parent, depth, strings(names_v.get()))));
  } else if (m == "GetGroupProperties") {
    VariantPtr ids_v(g_variant_get_child_value(params, 0));
    VariantPtr names_v(g_variant_get_child_value(params, 1));
    const auto names = strings(names_v.get());
    gsize n = 0;
    // The array borrows from ids_v, so it stays valid only while ids_v lives.
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids_v.get(), &n, sizeof(gint32)));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are left out of the answer without an error.
    for (gsize i = 0; i < n; ++i)
      if (menu->known(ids[i])) g_variant_builder_add(&b, "(i@a{sv})", ids[i], menu->properties(ids[i], names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
  } else if (m == "GetProperty") {
    gint32 id;
    const gchar* name;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!menu->known(id)) return invalid(id);
    // properties returns a floating dictionary, which is sunk here to own it. The lookup comes
    // back null when the item lacks the name, such as "label" on the root.
    VariantPtr props(g_variant_ref_sink(menu->properties(id, {name})));
    VariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "el elemento %d no tiene la propiedad %s", id, name);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (m == "Event") {
    gint32 id;
    const gchar* event_id;
    g_variant_get_child(params, 0, "i", &id);
    g_variant_get_child(params, 1, "&s", &event_id);
    if (!menu->known(id)) return invalid(id);
    // The reply goes out before the event is handled, and activate_later adds a flush on top of
    // that ordering.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu->event(id, event_id);
  } else if (m == "EventGroup") {
    VariantPtr events(g_variant_get_child_value(params, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<gint32, std::string>> accepted;
    GVariantIter it;
    g_variant_iter_init(&it, events.get());
    gint32 id;
    const gchar* event_id;
    GVariant* data;
    guint32 timestamp;
    while (g_variant_iter_next(&it, "(i&svu)", &id, &event_id, &data, &timestamp)) {
      // The "v" that the iterator yields is a new reference, so it is released on each pass.
      VariantPtr dropped(data);
      if (menu->known(id))
        accepted.emplace_back(id, event_id);
      else
        g_variant_builder_add(&errors, "i", id);
    }
    // Unknown ids are reported, and the accepted events run only after the reply has been sent.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [eid, name] : accepted) menu->event(eid, name);
  } else if (m == "AboutToShow") {
    gint32 id;
    g_variant_get(params, "(i)", &id);
    if (!menu->known(id)) return invalid(id);
    // needUpdate is always false, since the entries never change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", false));
  } else if (m == "AboutToShowGroup") {
    VariantPtr ids_v(g_variant_get_child_value(params, 0));
    gsize n = 0;
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids_v.get(), &n, sizeof(gint32)));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < n; ++i)
      if (!menu->known(ids[i])) g_variant_builder_add(&errors, "i", ids[i]);
    // updatesNeeded is always empty, and idErrors lists only the unknown ids.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    // This answers any method name the branches above do not handle.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "método desconocido %s", method);
  }
}

}  // namespace veltrana::shell::linux_backend
