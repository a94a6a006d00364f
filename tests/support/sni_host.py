#!/usr/bin/python3
"""A StatusNotifierWatcher and host for tests, on the session bus it is given.

It owns org.kde.StatusNotifierWatcher, accepts item registrations (a bus name,
or an object path that goes with the caller's name, as KDE's watcher does),
then reads the item like a panel would: every property with GetAll and the
menu with GetLayout(0, -1, []). It writes one JSON line per event on stdout:

  {"event": "ready"}
  {"event": "registered", "service": ..., "bus_name": ..., "path": ...,
   "properties": {...}, "layout": [id, {props}, [children]]}
  {"event": "unregistered", "bus_name": ...}

and takes one JSON command per line on stdin, answering with
{"reply": <seq>, "ok": true|false, "result"|"error": ...}:

  {"seq": 1, "cmd": "activate", "x": 10, "y": 10}      Activate (left click)
  {"seq": 2, "cmd": "secondary_activate"}              SecondaryActivate
  {"seq": 3, "cmd": "context_menu"}                     ContextMenu
  {"seq": 4, "cmd": "layout"}                           GetLayout(0, -1, [])
  {"seq": 5, "cmd": "properties"}                       GetAll on the item
  {"seq": 6, "cmd": "menu_event", "id": 1, "event": "clicked"}
  {"seq": 7, "cmd": "about_to_show", "id": 0}

With "token", activate, secondary_activate and menu_event first hand the item
that activation token with ProvideXdgActivationToken(token), as KDE Plasma
does on Wayland.

Commands act on the last registered item. Icon pixmaps are reported as
[width, height, byte count, ARGB of the centre pixel].

Run with Debian's /usr/bin/python3 (python3-gi).
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def plain(value):
    """GVariant (unpacked) -> JSON-friendly values."""
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    return value


def pixmaps(variant):
    out = []
    for i in range(variant.n_children()):
        child = variant.get_child_value(i)
        w = child.get_child_value(0).get_int32()
        h = child.get_child_value(1).get_int32()
        data = bytes(child.get_child_value(2).get_data_as_bytes().get_data() or b"")
        centre = ((h // 2) * w + w // 2) * 4
        out.append([w, h, len(data), list(data[centre:centre + 4])])
    return out


class Host:
    def __init__(self, conn):
        self.conn = conn
        self.items = []  # "bus_name/path"
        self.current = None  # (bus_name, path)
        self.watch = 0
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call, self.on_get, None)

    # --- the watcher ---------------------------------------------------------
    def on_get(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        try:
            if method == "RegisterStatusNotifierHost":
                invocation.return_value(None)
                return
            service = params.unpack()[0]
            if service.startswith("/"):
                bus_name, obj = sender, service
            else:
                bus_name, obj = service, "/StatusNotifierItem"
            invocation.return_value(None)
            key = bus_name + obj
            if key not in self.items:
                self.items.append(key)
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (key,)))
            self.current = (bus_name, obj)
            self.follow(bus_name)
            self.read_item(service, sender, bus_name, obj)
        except Exception as e:  # never leave a caller waiting
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))

    def follow(self, bus_name):
        if self.watch:
            Gio.bus_unwatch_name(self.watch)
        def vanished(conn, name):
            self.items = [k for k in self.items if not k.startswith(name + "/")]
            emit({"event": "unregistered", "bus_name": name})
        self.watch = Gio.bus_watch_name_on_connection(self.conn, bus_name, Gio.BusNameWatcherFlags.NONE,
                                                      None, vanished)

    # --- the host ------------------------------------------------------------
    def call(self, bus_name, path, iface, method, args, reply_type, done):
        def finish(conn, result):
            try:
                done(conn.call_finish(result), None)
            except Exception as e:
                done(None, str(e))
        self.conn.call(bus_name, path, iface, method, args,
                       GLib.VariantType(reply_type) if reply_type else None,
                       Gio.DBusCallFlags.NONE, 10000, None, finish)

    def properties(self, bus_name, path, done):
        def got(reply, error):
            if error:
                return done(None, error)
            props = {}
            raw = reply.get_child_value(0)
            for i in range(raw.n_children()):
                entry = raw.get_child_value(i)
                key = entry.get_child_value(0).get_string()
                value = entry.get_child_value(1).get_variant()
                if value.get_type_string() == "a(iiay)":
                    props[key] = pixmaps(value)
                elif key == "ToolTip":
                    t = value
                    props[key] = [t.get_child_value(0).get_string(), pixmaps(t.get_child_value(1)),
                                  t.get_child_value(2).get_string(), t.get_child_value(3).get_string()]
                else:
                    props[key] = plain(value)
            done(props, None)
        self.call(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM_IFACE,)),
                  "(a{sv})", got)

    def layout(self, bus_name, menu_path, done):
        self.call(bus_name, menu_path, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                  "(u(ia{sv}av))", lambda r, e: done(plain(r.get_child_value(1)) if r else None, e))

    def read_item(self, service, sender, bus_name, path):
        def got_props(props, error):
            if error:
                emit({"event": "registered", "service": service, "sender": sender, "bus_name": bus_name,
                      "path": path, "error": error})
                return
            menu = props.get("Menu")
            def got_layout(layout, lerror):
                emit({"event": "registered", "service": service, "sender": sender, "bus_name": bus_name,
                      "path": path, "properties": props, "layout": layout, "layout_error": lerror})
            if menu:
                self.layout(bus_name, menu, got_layout)
            else:
                got_layout(None, "no Menu property")
        self.properties(bus_name, path, got_props)

    # --- commands from the test -----------------------------------------------
    def command(self, line):
        try:
            cmd = json.loads(line)
        except ValueError:
            return
        seq = cmd.get("seq")
        def reply(result, error):
            if error:
                emit({"reply": seq, "ok": False, "error": error})
            else:
                emit({"reply": seq, "ok": True, "result": result})
        try:
            if not self.current:
                return reply(None, "no item registered")
            bus_name, path = self.current
            name = cmd.get("cmd")
            x, y = int(cmd.get("x", 10)), int(cmd.get("y", 10))
            token = cmd.get("token")
            if token and name in ("activate", "secondary_activate", "menu_event"):
                def then(r, e):
                    if e:
                        return reply(None, e)
                    cmd.pop("token")
                    self.command(json.dumps(cmd))
                self.call(bus_name, path, ITEM_IFACE, "ProvideXdgActivationToken", GLib.Variant("(s)", (token,)),
                          None, then)
            elif name in ("activate", "secondary_activate", "context_menu"):
                method = {"activate": "Activate", "secondary_activate": "SecondaryActivate",
                          "context_menu": "ContextMenu"}[name]
                self.call(bus_name, path, ITEM_IFACE, method, GLib.Variant("(ii)", (x, y)), None,
                          lambda r, e: reply(None, e))
            elif name == "properties":
                self.properties(bus_name, path, reply)
            elif name == "layout":
                self.menu_path(bus_name, path, lambda m: self.layout(bus_name, m, reply))
            elif name == "menu_event":
                args = GLib.Variant("(isvu)", (int(cmd["id"]), cmd.get("event", "clicked"),
                                               GLib.Variant("i", 0), 0))
                self.menu_path(bus_name, path, lambda m: self.call(bus_name, m, MENU_IFACE, "Event", args, None,
                                                                   lambda r, e: reply(None, e)))
            elif name == "about_to_show":
                args = GLib.Variant("(i)", (int(cmd.get("id", 0)),))
                self.menu_path(bus_name, path, lambda m: self.call(bus_name, m, MENU_IFACE, "AboutToShow", args,
                                                                   "(b)", lambda r, e: reply(plain(r), e)))
            else:
                reply(None, "unknown command")
        except Exception as e:
            reply(None, str(e))

    def menu_path(self, bus_name, path, then):
        def got(reply, error):
            then(reply.get_child_value(0).get_variant().get_string() if reply else "/MenuBar")
        self.call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (ITEM_IFACE, "Menu")), "(v)", got)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(conn)

    def acquired(conn, name):
        emit({"event": "ready"})

    def lost(conn, name):
        emit({"event": "lost", "name": name})
        loop.quit()

    Gio.bus_own_name_on_connection(conn, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)

    def on_stdin(channel, condition):
        if condition & (GLib.IOCondition.HUP | GLib.IOCondition.ERR):
            line = channel.readline()
            if line:
                host.command(line)
            loop.quit()
            return False
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        host.command(line)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
