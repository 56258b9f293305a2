"""The main window, its close handling, the tray menu, start-hidden, the
single instance and the saved window state, against the real program."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import APP_ID, PROGRAM, SessionTest, wait_for

FOREVER = "await new Promise(() => {});"


class MainWindowTest(SessionTest):
    services = ("status_notifier_watcher",)

    def start_and_wait(self, args=()):
        before = len(self.session.tray_registrations())
        proc = self.session.start(FOREVER, args)
        self.session.tray_item(before + 1)
        window = self.session.main_window()
        return proc, window

    def quit(self, proc):
        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=15), 0)

    def test_plain_start_close_hides_and_the_menu_opens_and_quits(self):
        proc, window = self.start_and_wait()
        info = wait_for(lambda: (lambda i: i if i and i["mapped"] else None)(self.session.window_info(window)),
                        what="the window to map")
        self.assertEqual((info["width"], info["height"]), (1280, 820))
        self.assertEqual((info["min_width"], info["min_height"]), (1024, 640))
        self.assertEqual(len(self.session.find_windows()), 1)

        menu = self.session.tray_menu()
        self.assertEqual([(m["type"], m.get("label")) for m in menu],
                         [("standard", "Open Kewo"), ("separator", None), ("standard", "Quit Kewo")])

        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "closing the window must not end the program")
        self.assertTrue(self.session.find_windows(), "the window is hidden, not destroyed")

        self.session.tray_click("Open Kewo")
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to come back")
        self.quit(proc)

    def test_hidden_start_makes_the_window_but_does_not_show_it(self):
        proc, window = self.start_and_wait(["--hidden"])
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to be hidden")
        time.sleep(0.5)
        self.assertFalse(self.session.window_info(window)["mapped"], "nothing shows it afterwards")
        self.session.tray_click("Open Kewo")
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to show")
        self.quit(proc)

    def test_near_miss_hidden_options_do_not_hide(self):
        for option in ("--hidden=1", "--HIDDEN", "-hidden"):
            with self.subTest(option=option):
                proc, window = self.start_and_wait([option])
                wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to show")
                self.quit(proc)

    def test_quit_while_hidden_ends_with_status_zero(self):
        proc, window = self.start_and_wait()
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        self.quit(proc)

    def test_second_launch_hands_over_and_exits(self):
        proc, window = self.start_and_wait()
        started = time.monotonic()
        second = subprocess.run([PROGRAM, "--some-argument"], env=self.session.env, capture_output=True,
                                timeout=10, cwd=self.session.root)
        elapsed = time.monotonic() - started
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(elapsed, 1.0)
        self.assertEqual(len(self.session.find_windows()), 1, "the second launch made no window")
        self.assertEqual(len([r for r in self.session.read_records("status_notifier_watcher")
                              if r.get("method") == "RegisterStatusNotifierItem"]), 1)
        # The running program brings its window forward.
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        subprocess.run([PROGRAM], env=self.session.env, capture_output=True, timeout=10, check=True)
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to come forward")
        self.quit(proc)

    def test_geometry_survives_a_restart_and_a_kill_keeps_the_saved_file(self):
        state_file = os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")
        proc, window = self.start_and_wait()
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to map")
        self.session.x11("moveresize", window, "70", "60", "1400", "900")
        wait_for(lambda: (lambda i: i["width"] == 1400 and i["height"] == 900)(self.session.window_info(window)),
                 what="the new size")
        self.quit(proc)
        with open(state_file) as f:
            saved = json.load(f)
        self.assertEqual(list(saved["main"].keys()),
                         ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
                          "fullscreen"])
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1400, 900))
        self.assertEqual((saved["main"]["x"], saved["main"]["y"]), (70, 60))

        proc, window = self.start_and_wait()
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to map")
        wait_for(lambda: self.session.frame_geometry(window) == (70, 60, 1400, 900), what="the saved geometry")
        with open(state_file, "rb") as f:
            before = f.read()
        self.session.x11("moveresize", window, "10", "10", "1100", "700")
        time.sleep(0.3)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=10)
        with open(state_file, "rb") as f:
            self.assertEqual(f.read(), before)


class MainWindowUnderWindowManagerTest(MainWindowTest):
    window_manager = True


class NoDisplayTest(SessionTest):
    def test_stops_before_claiming_the_single_instance_name(self):
        env = dict(self.session.env)
        env.pop("DISPLAY", None)
        result = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, -signal.SIGABRT)
        self.assertIn("cannot open display", result.stderr)
        self.assertFalse(self.session.name_has_owner(APP_ID + ".SingleInstance"))


if __name__ == "__main__":
    unittest.main()
