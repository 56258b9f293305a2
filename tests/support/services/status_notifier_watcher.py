#!/usr/bin/python3
"""A StatusNotifier watcher (org.kde.StatusNotifierWatcher at
/StatusNotifierWatcher) that records every registration. With it on the bus
an application indicator registers itself instead of falling back to an
XEmbed icon.

Each record is a JSON line: {"method": "RegisterStatusNotifierItem",
"sender": ":1.5", "argument": "/org/ayatana/NotificationItem/x",
"service": ":1.5", "path": "/org/ayatana/NotificationItem/x"}; "service" and
"path" say where the item lives (an argument that is a bus name means the
path /StatusNotifierItem).

usage: status_notifier_watcher.py RECORD_FILE"""

from _service import GLib, Service, main

INTERFACE = "org.kde.StatusNotifierWatcher"


class Watcher(Service):
    name = "org.kde.StatusNotifierWatcher"
    path = "/StatusNotifierWatcher"
    xml = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg direction="in" type="s" name="service"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg direction="in" type="s" name="service"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""

    def __init__(self, record_path):
        super().__init__(record_path)
        self.items = []  # "service/path" texts, in registration order

    def call(self, sender, method, params):
        (argument,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            if argument.startswith("/"):
                service, path = sender, argument
            else:
                service, path = argument, "/StatusNotifierItem"
            entry = service + path
            if entry not in self.items:
                self.items.append(entry)
            self.record(method=method, sender=sender, argument=argument, service=service, path=path)
            self.connection.emit_signal(None, self.path, INTERFACE, "StatusNotifierItemRegistered",
                                        GLib.Variant("(s)", (entry,)))
            return None
        if method == "RegisterStatusNotifierHost":
            self.record(method=method, sender=sender, argument=argument)
            return None
        raise ValueError("unknown method " + method)

    def prop(self, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


if __name__ == "__main__":
    main(Watcher)
