"""Shared plumbing of the test services: own a name on the session bus,
append records as JSON lines, stop on SIGTERM or SIGINT."""

import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def to_python(value):
    """A GLib.Variant (or what PyGObject unpacked from one) as plain JSON data."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {str(k): to_python(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_python(v) for v in value]
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, record):
        self._file.write(json.dumps(record, ensure_ascii=False) + "\n")
        self._file.flush()


class Service:
    """Owns `name` and exports `xml` at `path`. Subclasses answer methods in
    `call(sender, method, params)` returning a GLib.Variant tuple or None, and
    give properties in `prop(name)`."""

    name = ""
    path = "/"
    xml = ""

    def __init__(self, record_path):
        self.recorder = Recorder(record_path)
        self.loop = GLib.MainLoop()
        self.connection = None
        self.exit_code = 0
        self._node = Gio.DBusNodeInfo.new_for_xml(self.xml) if self.xml else None

    def record(self, **fields):
        self.recorder.write(fields)

    def call(self, sender, method, params):
        raise NotImplementedError(method)

    def prop(self, name):
        return None

    def on_bus(self, connection):
        """Called once the bus connection exists, before the name is owned."""

    def _on_method(self, conn, sender, path, iface, method, params, invocation):
        try:
            reply = self.call(sender, method, params)
        except Exception as e:  # a test service reports, never dies
            invocation.return_dbus_error("org.kewo.Test.Error", str(e))
            return
        invocation.return_value(reply)

    def _on_get(self, conn, sender, path, iface, name):
        return self.prop(name)

    def _on_acquired(self, conn, name):
        self.connection = conn
        if self._node:
            for iface in self._node.interfaces:
                conn.register_object(self.path, iface, self._on_method, self._on_get, None)
        self.on_bus(conn)

    def _on_lost(self, conn, name):
        sys.stderr.write("%s: could not own %s\n" % (type(self).__name__, self.name))
        self.exit_code = 1
        self.loop.quit()

    def _on_name(self, conn, name):
        # Announce readiness on stdout once the name is ours.
        print("ready", flush=True)

    def run(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, self._stop)
        Gio.bus_own_name(Gio.BusType.SESSION, self.name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                         self._on_acquired, self._on_name, self._on_lost)
        self.loop.run()
        return self.exit_code

    def _stop(self):
        self.loop.quit()
        return GLib.SOURCE_REMOVE


def main(cls, extra_args=False):
    """Runs the service; with `extra_args` the arguments after RECORD_FILE
    are handed to its constructor."""
    if len(sys.argv) < 2 or (len(sys.argv) != 2 and not extra_args):
        sys.stderr.write("usage: %s RECORD_FILE\n" % sys.argv[0])
        sys.exit(2)
    if extra_args and len(sys.argv) > 2:
        sys.exit(cls(sys.argv[1], sys.argv[2:]).run())
    sys.exit(cls(sys.argv[1]).run())
