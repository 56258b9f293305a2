#!/usr/bin/python3
"""Stands in for the Unity launcher: owns com.canonical.Unity and records
every com.canonical.Unity.LauncherEntry.Update that reaches it. libunity
emits Update as a signal from the application (from the object
/com/canonical/unity/launcherentry/<n>), with the app URI
("application://NAME.desktop") and a{sv} of properties: all of them
(count, count-visible, progress, progress-visible, urgent) when the entry
first sees the launcher, then only those that changed.

usage: unity_launcher.py RECORD_FILE"""

from _service import GLib, Service, main, to_python

INTERFACE = "com.canonical.Unity.LauncherEntry"


class UnityLauncher(Service):
    name = "com.canonical.Unity"
    path = "/com/canonical/Unity"
    xml = """
<node>
  <interface name="com.canonical.Unity">
  </interface>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Update">
      <arg direction="in" type="s" name="app_uri"/>
      <arg direction="in" type="a{sv}" name="properties"/>
    </method>
  </interface>
</node>"""

    def on_bus(self, connection):
        connection.signal_subscribe(None, INTERFACE, "Update", None, None, 0, self._on_signal)

    def _on_signal(self, conn, sender, path, iface, member, params):
        app_uri, props = params.unpack()
        self.record(kind="signal", member=member, sender=sender, path=path, app_uri=app_uri,
                    properties=to_python(props))

    def call(self, sender, method, params):
        if method == "Update":
            app_uri, props = params.unpack()
            self.record(kind="call", member=method, sender=sender, app_uri=app_uri,
                        properties=to_python(props))
            return None
        raise ValueError("unknown method " + method)


if __name__ == "__main__":
    main(UnityLauncher)
