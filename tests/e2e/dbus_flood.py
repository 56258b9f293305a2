#!/usr/bin/python3
"""Floods the running instance's single-instance method from several bus
connections at once, as a hostile local program could.

usage: dbus_flood.py BUS_NAME OBJECT_PATH CONNECTIONS CALLS_PER_CONNECTION

Connection k sends CALLS_PER_CONNECTION ExecuteCallback calls, at most
WINDOW in flight; each carries the link kewo://u/flood<k>, the last one
kewo://u/last<k>. Prints one JSON line: the wall-clock start and end
(seconds), the calls answered and the errors."""

import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = "org.SingleInstance.DBus"
WINDOW = 64  # below the bus daemon's limit of replies pending per connection


def main():
    bus_name, path, connections, calls = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    conns = [Gio.DBusConnection.new_for_address_sync(address, flags, None, None) for _ in range(connections)]
    loop = GLib.MainLoop()
    state = {"answered": 0, "errors": 0, "error_text": ""}
    sent = [0] * connections
    in_flight = [0] * connections

    def send(k):
        while in_flight[k] < WINDOW and sent[k] < calls:
            sent[k] += 1
            link = "kewo://u/last%d" % k if sent[k] == calls else "kewo://u/flood%d" % k
            in_flight[k] += 1
            conns[k].call(bus_name, path, INTERFACE, "ExecuteCallback",
                          GLib.Variant("(ass)", (["kewo-desktop", link], "/")), None,
                          Gio.DBusCallFlags.NONE, 60000, None, done, k)

    def done(conn, result, k):
        in_flight[k] -= 1
        try:
            conn.call_finish(result)
            state["answered"] += 1
        except GLib.Error as e:
            state["errors"] += 1
            state["error_text"] = e.message
        if state["answered"] + state["errors"] == connections * calls:
            loop.quit()
        else:
            send(k)

    start = time.time()
    for k in range(connections):
        send(k)
    loop.run()
    print(json.dumps({"start": start, "end": time.time(), "answered": state["answered"],
                      "errors": state["errors"], "error_text": state["error_text"]}), flush=True)


if __name__ == "__main__":
    main()
