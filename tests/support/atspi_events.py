#!/usr/bin/python3
"""Records what a screen reader would hear from the accessibility bus (AT-SPI).

Listens, like a screen reader does, for the events that carry announcements
and focus moves, reads every document that loads through (a web engine
publishes an object's events only once it has been asked for), and writes
one JSON line per event on stdout:

  {"event": "ready"}
  {"event": "object:children-changed:add", "detail1": 0, "detail2": 0,
   "source": {"role": "section", "name": "", "text": "", "live": "polite"},
   "data": {"role": "paragraph", "name": "", "text": "..."}}

"source" is the object the event comes from; "data" is what the event carries:
an accessible (an inserted child, for example) described the same way, or a
string. "live" is the object's "live" attribute (a live region's politeness),
if it has one, or its container-live attribute.

It takes one JSON command per line on stdin and answers with
{"reply": <seq>, "ok": true|false, "result"|"error": ...}:

  {"seq": 1, "cmd": "focused", "app": "veltrana"}   the focused objects of the
      application's tree: [{"role", "name", "text", "states"}]
  {"seq": 2, "cmd": "find", "app": "veltrana", "role": "button"}
      every object of that role: [{"role", "name", "text", "states"}]
  {"seq": 3, "cmd": "tree", "app": "veltrana"}  every object, depth first

Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-atspi-2.0), with the
accessibility bus of the session up.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = [
    "object:children-changed",
    "object:text-changed",
    "object:state-changed:focused",
    "object:announcement",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "focus:",
    "document:load-complete",
]


def out(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def text_of(acc):
    if "Text" not in (acc.get_interfaces() or []):
        return ""
    return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))


def describe(acc, states=False):
    if acc is None:
        return None
    d = {}
    try:
        d["role"] = acc.get_role_name()
        d["name"] = acc.get_name() or ""
        description = acc.get_description()
        if description:
            d["description"] = description
        d["text"] = text_of(acc)
        attrs = acc.get_attributes() or {}
        live = attrs.get("live") or attrs.get("container-live")
        if live:
            d["live"] = live
        if states:
            set_ = acc.get_state_set()
            d["states"] = sorted(Atspi.StateType(s).value_nick for s in set_.get_states())
    except Exception as e:  # the object may be gone already
        d["error"] = str(e)
    return d


def read(acc):
    """Reads a document through, as a screen reader does when one loads: the
    engine publishes an object's later events only once it was asked for."""
    for node in walk(acc):
        try:
            node.get_role()
            node.get_name()
        except Exception:
            pass


def on_event(event):
    try:
        if event.type == "document:load-complete":
            read(event.source)
        line = {
            "event": event.type,
            "detail1": event.detail1,
            "detail2": event.detail2,
            "source": describe(event.source),
        }
        data = event.any_data
        if isinstance(data, Atspi.Accessible):
            line["data"] = describe(data)
        elif isinstance(data, (str, int, float, bool)):
            line["data"] = data
        out(line)
    except Exception as e:  # never let a handler throw into the bus
        out({"event": "error", "error": str(e)})


def applications(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and name.lower() in (app.get_name() or "").lower():
            yield app


def walk(acc, depth=0):
    if acc is None or depth > 60:
        return
    yield acc
    try:
        n = acc.get_child_count()
    except Exception:
        return
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def command(req):
    cmd = req.get("cmd")
    found = []
    for app in applications(req.get("app", "")):
        app.clear_cache()
        for acc in walk(app):
            if cmd == "focused":
                if acc.get_state_set().contains(Atspi.StateType.FOCUSED):
                    found.append(describe(acc, states=True))
            elif cmd == "tree":
                found.append(describe(acc, states=True))
            elif cmd == "find":
                if acc.get_role_name() == req.get("role"):
                    found.append(describe(acc, states=True))
            else:
                raise ValueError(f"unknown command {cmd}")
    return found


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    req = {}
    try:
        req = json.loads(line)
        out({"reply": req.get("seq"), "ok": True, "result": command(req)})
    except Exception as e:
        out({"reply": req.get("seq"), "ok": False, "error": str(e)})
    return True


Atspi.init()
listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)
loop = GLib.MainLoop()
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
out({"event": "ready"})
loop.run()
