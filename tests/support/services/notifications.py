#!/usr/bin/python3
"""A freedesktop notification server that records every Notify call.

usage: notifications.py RECORD_FILE [CAPABILITY...]

GetCapabilities answers the capabilities given, or "body" alone."""

from _service import GLib, Service, main, to_python


class Notifications(Service):
    name = "org.freedesktop.Notifications"
    path = "/org/freedesktop/Notifications"
    xml = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>"""

    def __init__(self, record_path, capabilities=("body",)):
        super().__init__(record_path)
        self.last_id = 0
        self.capabilities = list(capabilities)

    def call(self, sender, method, params):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
            self.last_id += 1
            self.record(method="Notify", sender=sender, id=self.last_id, app_name=app_name,
                        replaces_id=replaces_id, app_icon=app_icon, summary=summary, body=body,
                        actions=list(actions), hints=to_python(hints), expire_timeout=timeout)
            return GLib.Variant("(u)", (self.last_id,))
        if method == "CloseNotification":
            (nid,) = params.unpack()
            self.record(method="CloseNotification", sender=sender, id=nid)
            return None
        if method == "GetCapabilities":
            self.record(method="GetCapabilities", sender=sender)
            return GLib.Variant("(as)", (self.capabilities,))
        if method == "GetServerInformation":
            self.record(method="GetServerInformation", sender=sender)
            return GLib.Variant("(ssss)", ("kewo-test-notifications", "Kewo tests", "1.0", "1.2"))
        raise ValueError("unknown method " + method)


if __name__ == "__main__":
    main(Notifications, extra_args=True)
