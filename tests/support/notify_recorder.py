#!/usr/bin/python3
"""Notification server for tests: owns org.freedesktop.Notifications on the
session bus and writes one JSON line per Notify call:

  {"id": 1, "time": 1718000000.123, "app_name": "...", "replaces_id": 0,
   "app_icon": "", "summary": "...", "body": "...", "actions": [],
   "hints": {"urgency": {"type": "y", "value": 1}, ...}, "expire_timeout": -1}

  notify_recorder.py [--out FILE] [--ready FILE] [--fail TEXT] [--fail-file FILE]
                     [--capabilities LIST] [--capabilities-file FILE] [--never-answer]
                     [--inhibited]

--out           append the lines to FILE (default: standard output)
--ready         create FILE once the name is owned
--fail          answer every Notify with a D-Bus error carrying TEXT
--fail-file     while FILE exists, answer Notify with a D-Bus error carrying its text
--capabilities  what GetCapabilities answers, comma-separated (default
                "body,sound"; "body,body-markup,sound" is what GNOME Shell
                and KDE Plasma say, "body" a server that plays no sounds;
                an empty LIST answers an empty list)
--capabilities-file
                while FILE exists, GetCapabilities answers its comma-separated
                content instead (a server that changes between calls)
--inhibited     start with the Inhibited property true (do not disturb; a
                server says so only with the capability "inhibitions")
--never-answer  record calls but never answer any method (a stuck server:
                callers wait until their own timeout); calls other than
                Notify are recorded too, as {"method": NAME, "time": T}

A click is played by calling, on the recorder's bus name,
  /org/freedesktop/Notifications/Clicks  tests.NotifyRecorder.Clicks.Invoke(u id, s action)
which emits ActionInvoked(id, action) and then NotificationClosed(id, 2), as a
server does when the user clicks a notification (action "default": its body).

Do not disturb is switched, as a user does on Plasma, with
  /org/freedesktop/Notifications/Quiet  tests.NotifyRecorder.Quiet.SetInhibited(b)
which changes the server's Inhibited property and emits PropertiesChanged.

Runs until SIGTERM or SIGINT. The method handler never raises: a caller
waiting for an answer that never comes would hang until its D-Bus timeout.
Needs Debian's python3 with python3-gi (/usr/bin/python3).
"""
import argparse
import json
import signal
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
    <property name="Inhibited" type="b" access="read"/>
  </interface>
</node>
"""


def plain(value):
    """A JSON-friendly copy of an unpacked GVariant value."""
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (str, int, float, bool)) or value is None:
        return value
    return str(value)


CLICKS_PATH = "/org/freedesktop/Notifications/Clicks"
CLICKS_XML = """
<node>
  <interface name="tests.NotifyRecorder.Clicks">
    <method name="Invoke">
      <arg type="u" name="id" direction="in"/>
      <arg type="s" name="action" direction="in"/>
    </method>
  </interface>
</node>
"""


def export_clicks(connection):
    """The test's hand on the notifications: ActionInvoked from the name's owner."""
    node = Gio.DBusNodeInfo.new_for_xml(CLICKS_XML)

    def on_call(conn, sender, path, interface, method, params, invocation):
        try:
            nid, action = params.unpack()
            conn.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
            conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
            invocation.return_value(None)
        except Exception as e:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))

    connection.register_object(CLICKS_PATH, node.interfaces[0], on_call, None, None)


QUIET_PATH = "/org/freedesktop/Notifications/Quiet"
QUIET_XML = """
<node>
  <interface name="tests.NotifyRecorder.Quiet">
    <method name="SetInhibited">
      <arg type="b" name="inhibited" direction="in"/>
    </method>
  </interface>
</node>
"""


def export_quiet(connection, state):
    """The test's hand on do not disturb: the Inhibited property and its signal."""
    node = Gio.DBusNodeInfo.new_for_xml(QUIET_XML)

    def on_call(conn, sender, path, interface, method, params, invocation):
        try:
            (state["inhibited"],) = params.unpack()
            changed = {"Inhibited": GLib.Variant("b", state["inhibited"])}
            conn.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                             GLib.Variant("(sa{sv}as)", (NAME, changed, [])))
            invocation.return_value(None)
        except Exception as e:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))

    connection.register_object(QUIET_PATH, node.interfaces[0], on_call, None, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out")
    parser.add_argument("--ready")
    parser.add_argument("--fail")
    parser.add_argument("--fail-file")
    parser.add_argument("--capabilities", default="body,sound")
    parser.add_argument("--capabilities-file")
    parser.add_argument("--never-answer", action="store_true")
    parser.add_argument("--inhibited", action="store_true")
    args = parser.parse_args()
    capabilities = [c for c in args.capabilities.split(",") if c]
    unanswered = []  # held so that no reply is ever sent for them

    out = open(args.out, "a", encoding="utf-8") if args.out else sys.stdout
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    counter = [0]
    state = {"inhibited": args.inhibited}

    def record(params):
        app_name, replaces_id, app_icon, summary, body, actions, hints, expire = params.unpack()
        raw_hints = params.get_child_value(6)
        typed = {}
        for i in range(raw_hints.n_children()):
            entry = raw_hints.get_child_value(i)
            key = entry.get_child_value(0).get_string()
            inner = entry.get_child_value(1).get_variant()
            typed[key] = {"type": inner.get_type_string(), "value": plain(inner.unpack())}
        line = {
            "id": counter[0],
            "time": time.time(),
            "app_name": app_name,
            "replaces_id": replaces_id,
            "app_icon": app_icon,
            "summary": summary,
            "body": body,
            "actions": list(actions),
            "hints": typed,
            "expire_timeout": expire,
        }
        out.write(json.dumps(line, ensure_ascii=False) + "\n")
        out.flush()

    def on_call(connection, sender, path, interface, method, params, invocation):
        try:
            if args.never_answer:
                if method == "Notify":
                    counter[0] += 1
                    record(params)
                else:
                    out.write(json.dumps({"method": method, "time": time.time()}) + "\n")
                    out.flush()
                unanswered.append(invocation)
                return
            if method == "Notify":
                counter[0] += 1
                try:
                    record(params)
                except Exception as e:  # keep answering whatever the input was
                    sys.stderr.write(f"notify_recorder: {e!r}\n")
                failure = args.fail
                if args.fail_file:
                    try:
                        with open(args.fail_file, encoding="utf-8") as f:
                            failure = f.read().strip() or "failed"
                    except OSError:
                        pass
                if failure:
                    invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", failure)
                else:
                    invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            elif method == "GetCapabilities":
                answer = capabilities
                if args.capabilities_file:
                    try:
                        with open(args.capabilities_file, encoding="utf-8") as f:
                            answer = [c for c in f.read().strip().split(",") if c]
                    except OSError:
                        pass
                invocation.return_value(GLib.Variant("(as)", (answer,)))
            elif method == "GetServerInformation":
                invocation.return_value(GLib.Variant("(ssss)", ("notify-recorder", "tests", "1.0", "1.2")))
            elif method == "CloseNotification":
                invocation.return_value(None)
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        except Exception as e:
            sys.stderr.write(f"notify_recorder: {e!r}\n")
            try:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))
            except Exception:
                pass

    def on_property(connection, sender, path, interface, name):
        return GLib.Variant("b", state["inhibited"]) if name == "Inhibited" else None

    def on_bus(connection, name):
        connection.register_object(PATH, node.interfaces[0], on_call, on_property, None)
        export_clicks(connection)
        export_quiet(connection, state)

    def on_name(connection, name):
        if args.ready:
            open(args.ready, "w").close()

    def on_lost(connection, name):
        sys.stderr.write("notify_recorder: could not own the name\n")
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
