#!/usr/bin/python3
"""Settings portal for tests: owns org.freedesktop.portal.Desktop on the
session bus and serves org.freedesktop.portal.Settings at
/org/freedesktop/portal/desktop with one setting, org.freedesktop.appearance
color-scheme (u). Every call is written as one JSON line:

  {"method": "ReadOne", "args": ["org.freedesktop.appearance", "color-scheme"], "time": T}

  settings_portal.py --out FILE --ready FILE [--scheme N] [--version 1|2] [--delay SECONDS]

--scheme   the initial value (default 0, no preference)
--version  2 (default) has ReadOne; 1 is an older portal with Read only,
           which answers the value wrapped in one more variant
--delay    answer reads this many seconds late (a slow portal)

The test changes the value by calling, on the portal's bus name,
  /org/freedesktop/portal/desktop  tests.SettingsPortal.Set(u scheme)
which emits SettingChanged as a desktop does. Runs until SIGTERM or SIGINT;
the handler never raises. Needs Debian's python3 with python3-gi.
"""
import argparse
import json
import signal
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    %s
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="tests.SettingsPortal">
    <method name="Set"><arg type="u" name="scheme" direction="in"/></method>
  </interface>
</node>
"""
READ_ONE = '<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--scheme", type=int, default=0)
    parser.add_argument("--version", type=int, default=2)
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()
    scheme = [args.scheme]
    out = open(args.out, "a", encoding="utf-8")
    node = Gio.DBusNodeInfo.new_for_xml(XML % (READ_ONE if args.version >= 2 else ""))
    loop = GLib.MainLoop()

    def answer(invocation, method, namespace, key):
        if namespace != NAMESPACE or key != KEY:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return GLib.SOURCE_REMOVE
        value = GLib.Variant("u", scheme[0])
        if method == "Read":
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))
        return GLib.SOURCE_REMOVE

    def on_call(conn, sender, path, interface, method, params, invocation):
        try:
            out.write(json.dumps({"method": method, "args": list(params.unpack()), "time": time.time()}) + "\n")
            out.flush()
            if interface == "tests.SettingsPortal":
                scheme[0] = params.unpack()[0]
                conn.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                                 GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", scheme[0]))))
                invocation.return_value(None)
            elif method in ("Read", "ReadOne"):
                namespace, key = params.unpack()
                GLib.timeout_add(int(args.delay * 1000), answer, invocation, method, namespace, key)
            elif method == "ReadAll":
                invocation.return_value(GLib.Variant("(a{sa{sv}})", ({NAMESPACE: {KEY: GLib.Variant("u", scheme[0])}},)))
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        except Exception as e:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))

    def on_get(conn, sender, path, interface, prop):
        return GLib.Variant("u", args.version)

    def on_bus(conn, name):
        for interface in node.interfaces:
            conn.register_object(PATH, interface, on_call, on_get, None)

    def on_name(conn, name):
        open(args.ready, "w").close()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
