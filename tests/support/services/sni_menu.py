#!/usr/bin/python3
"""Reads and clicks the menu of a registered StatusNotifier item, as a panel
would.

usage:
  sni_menu.py layout SERVICE ITEM_PATH
      prints the menu as JSON: [{"id": 1, "label": "Open Kewo", "type": "standard",
      "enabled": true, "visible": true}, ...] in display order (separators too,
      with "type": "separator" and no label)
  sni_menu.py click SERVICE ITEM_PATH LABEL
      sends Event(id, "clicked", <int32 0>, timestamp) to the first item whose
      label is LABEL (else, ignoring mnemonic underscores); exits 1 when none has it

SERVICE and ITEM_PATH are where the item lives, as status_notifier_watcher.py
records them ("service" and "path"). The menu's object path is read from the
item's Menu property."""

import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

TIMEOUT_MS = 5000


def call(bus, service, path, iface, method, params, reply_type):
    return bus.call_sync(service, path, iface, method, params,
                         GLib.VariantType.new(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)


def menu_path(bus, service, item_path):
    reply = call(bus, service, item_path, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
    return reply.unpack()[0]


def flatten(node, out):
    item_id, props, children = node
    if item_id != 0:  # the root is the menu itself
        entry = {"id": item_id, "type": props.get("type", "standard")}
        if entry["type"] != "separator":
            entry["label"] = props.get("label", "")
        entry["enabled"] = props.get("enabled", True)
        entry["visible"] = props.get("visible", True)
        out.append(entry)
    for child in children:
        flatten(child.unpack() if isinstance(child, GLib.Variant) else child, out)


def layout(bus, service, item_path):
    path = menu_path(bus, service, item_path)
    reply = call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _revision, root = reply.unpack()
    items = []
    flatten(root, items)
    return path, items


def main(argv):
    if len(argv) < 4 or argv[1] not in ("layout", "click") or (argv[1] == "click") != (len(argv) == 5):
        sys.stderr.write(__doc__)
        return 2
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service, item_path = argv[2], argv[3]
    path, items = layout(bus, service, item_path)
    if argv[1] == "layout":
        print(json.dumps(items, ensure_ascii=False))
        return 0
    wanted = argv[4]
    exact = [i for i in items if i.get("label") == wanted]
    loose = [i for i in items if i.get("label", "").replace("_", "") == wanted.replace("_", "")]
    for item in (exact or loose)[:1]:
        call(bus, service, path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item["id"], "clicked", GLib.Variant("i", 0), int(time.time()))),
             None)
        return 0
    sys.stderr.write("sni_menu.py: no item labelled %r\n" % wanted)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
