#!/usr/bin/python3
"""An application indicator with the menu "Open Kewo", a separator and
"Quit Kewo", for checking the StatusNotifier test services. Appends the
label of every activated item to RECORD_FILE, one per line.

usage: indicator_fixture.py RECORD_FILE"""

import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("AyatanaAppIndicator3", "0.1")
from gi.repository import AyatanaAppIndicator3 as AppIndicator, Gio, GLib, Gtk  # noqa: E402


def main():
    # Held for the whole run: when the indicator has to open the session bus
    # itself, a loaded machine sometimes leaves it without a connection
    # ("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)'
    # failed") and it never registers.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)  # noqa: F841
    record = open(sys.argv[1], "a", encoding="utf-8")
    menu = Gtk.Menu()
    for label in ("Open Kewo", None, "Quit Kewo"):
        item = Gtk.SeparatorMenuItem() if label is None else Gtk.MenuItem(label=label)
        if label is not None:
            item.connect("activate", lambda _w, text=label: (record.write(text + "\n"), record.flush()))
        menu.append(item)
    menu.show_all()
    indicator = AppIndicator.Indicator.new("kewo-fixture", "image-missing",
                                           AppIndicator.IndicatorCategory.APPLICATION_STATUS)
    indicator.set_status(AppIndicator.IndicatorStatus.ACTIVE)
    indicator.set_menu(menu)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
