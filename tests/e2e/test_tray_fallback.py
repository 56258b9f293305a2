"""The tray on a desktop without a StatusNotifier watcher (GNOME Shell with no
indicator extension): the indicator falls back to an icon of its own, the
program keeps running, and once a watcher appears the menu works."""

import time
import unittest

from harness import SessionTest, wait_for


class NoWatcherTest(SessionTest):
    services = ()

    def test_starts_without_a_watcher_and_the_menu_works_once_one_appears(self):
        self.assertFalse(self.session.name_has_owner("org.kde.StatusNotifierWatcher"))
        proc = self.session.start("await new Promise(() => {});", timeout=120)
        window = self.session.main_window(timeout=30)
        # Past the fallback icon's set-up, still running.
        time.sleep(3)
        self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else "")

        self.session.start_service("status_notifier_watcher")
        self.session.tray_item(timeout=30)
        self.assertEqual([m.get("label") for m in self.session.tray_menu()], ["Open Kewo", None, "Quit Kewo"])

        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        self.session.tray_click("Open Kewo")
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to come back")
        self.assertIsNone(proc.poll())

        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
