"""The main window's place, size and states on a real desktop: hiding and
showing again, a hidden start, maximized and fullscreen restarts, minimizing,
decorations, and saved values no monitor can show. Runs under openbox and,
where a window manager is not needed, on the bare display too."""

import json
import os
import subprocess
import time
import unittest

from harness import APP_ID, PROGRAM, SessionTest, wait_for

FOREVER = "await new Promise(() => {});"
PLACE = (100, 80, 1300, 860)


def needs_window_manager(test):
    """Maximizing, minimizing and frames exist only under a window manager."""
    def run(self):
        if not self.window_manager:
            self.skipTest("needs a window manager")
        return test(self)
    run.__name__ = test.__name__
    run.__doc__ = test.__doc__
    return run


def start_program(session, args=()):
    """Starts the program; returns it and its main window once its tray icon is there."""
    before = len(session.tray_registrations())
    proc = session.start(FOREVER, args)
    try:
        session.tray_item(before + 1)
    except AssertionError:
        if proc.poll() is not None:
            raise AssertionError("the program ended (%s): %s" % (proc.returncode, proc.stderr.read()))
        raise
    return proc, session.main_window()


def record(width=1300, height=860, x=100, y=80, maximized=False, decorated=True, fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": x, "prev_y": y, "maximized": maximized,
            "visible": True, "decorated": decorated, "fullscreen": fullscreen}


class WindowStateTest(SessionTest):
    services = ("status_notifier_watcher",)
    window_manager = True

    @property
    def state_file(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")

    def write_state(self, main):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump({"main": main}, f)

    def saved(self):
        with open(self.state_file) as f:
            return json.load(f)["main"]

    def start(self, args=()):
        return start_program(self.session, args)

    def quit(self, proc):
        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=15), 0)

    def info(self, window):
        return self.session.window_info(window)

    def wait_mapped(self, window, mapped=True):
        wait_for(lambda: self.info(window)["mapped"] == mapped, what="the window to " + ("map" if mapped else "unmap"))

    def wait_geometry(self, window, geometry):
        try:
            wait_for(lambda: self.session.frame_geometry(window) == geometry, timeout=10, what="the geometry")
        except AssertionError:
            self.assertEqual(self.session.frame_geometry(window), geometry)

    def wait_state(self, window, *atoms, present=True):
        def settled():
            state = self.info(window)["net_state"]
            return all((("_NET_WM_STATE_" + a) in state) == present for a in atoms)
        wait_for(settled, timeout=10, what="the window-manager state " + str(atoms))

    def place(self, window, geometry=PLACE):
        x, y, w, h = geometry
        if self.window_manager:
            self.session.wm("wmctrl", "-i", "-r", window, "-e", "0,%d,%d,%d,%d" % (x, y, w, h))
        else:
            self.session.x11("moveresize", window, str(x), str(y), str(w), str(h))
        self.wait_geometry(window, geometry)

    def second_launch(self, *args):
        result = subprocess.run([PROGRAM] + list(args), env=self.session.env, capture_output=True, timeout=10,
                                cwd=self.session.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_hiding_and_showing_again_keeps_place_and_size(self):
        ways_back = {
            "Open Kewo": lambda: self.session.tray_click("Open Kewo"),
            "a second launch": lambda: self.second_launch(),
            "a link": lambda: self.second_launch("kewo://u/Alice"),
        }
        proc, window = self.start()
        self.wait_mapped(window)
        self.place(window)
        for name, bring_back in ways_back.items():
            with self.subTest(way_back=name):
                self.session.x11("close", window)
                self.wait_mapped(window, False)
                bring_back()
                self.wait_mapped(window)
                self.wait_geometry(window, PLACE)
        self.quit(proc)
        saved = self.saved()
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), PLACE)

    def test_a_hidden_start_comes_back_at_the_saved_place(self):
        self.write_state(record(x=40, y=30))
        proc, window = self.start(["--hidden"])
        time.sleep(0.5)
        self.assertFalse(self.info(window)["mapped"])
        self.session.tray_click("Open Kewo")
        self.wait_mapped(window)
        self.wait_geometry(window, (40, 30, 1300, 860))
        self.quit(proc)
        saved = self.saved()
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), (40, 30, 1300, 860))

    @needs_window_manager
    def test_a_hidden_start_that_is_never_shown_keeps_the_saved_state(self):
        for state in ("maximized", "fullscreen"):
            with self.subTest(state=state):
                self.write_state(record(**{state: True}))
                proc, window = self.start(["--hidden"])
                time.sleep(0.5)
                self.quit(proc)
                saved = self.saved()
                self.assertTrue(saved[state])
                self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), PLACE)

    @needs_window_manager
    def test_maximized_and_fullscreen_restart_and_show_again_so_and_leaving_gives_back_the_normal_place(self):
        for state, atoms in (("maximized", ("MAXIMIZED_VERT", "MAXIMIZED_HORZ")), ("fullscreen", ("FULLSCREEN",))):
            with self.subTest(state=state):
                self.write_state(record())
                proc, window = self.start()
                self.wait_mapped(window)
                self.wait_geometry(window, PLACE)
                wm_names = ",".join(a.lower() for a in atoms)
                self.session.wm("wmctrl", "-i", "-r", window, "-b", "add," + wm_names)
                self.wait_state(window, *atoms)
                self.quit(proc)
                saved = self.saved()
                self.assertTrue(saved[state])
                self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), PLACE)

                proc, window = self.start()
                self.wait_mapped(window)
                self.wait_state(window, *atoms)
                # Hidden and shown again, still in that state.
                self.session.x11("close", window)
                self.wait_mapped(window, False)
                self.session.tray_click("Open Kewo")
                self.wait_mapped(window)
                self.wait_state(window, *atoms)
                self.session.wm("wmctrl", "-i", "-r", window, "-b", "remove," + wm_names)
                self.wait_state(window, *atoms, present=False)
                self.wait_geometry(window, PLACE)
                self.quit(proc)
                saved = self.saved()
                self.assertFalse(saved[state])
                self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), PLACE)

    @needs_window_manager
    def test_a_minimized_window_is_brought_back_and_focused(self):
        proc, window = self.start()
        self.wait_mapped(window)
        self.place(window)
        for name, bring_back in (("Open Kewo", lambda: self.session.tray_click("Open Kewo")),
                                 ("a second launch", lambda: self.second_launch())):
            with self.subTest(way_back=name):
                self.session.wm("xdotool", "windowminimize", window)
                self.wait_state(window, "HIDDEN")
                self.wait_mapped(window, False)
                bring_back()
                self.wait_mapped(window)
                self.wait_state(window, "HIDDEN", present=False)
                wait_for(lambda: self.active_window() == int(window, 16), timeout=10, what="the focus")
                self.wait_geometry(window, PLACE)
        self.quit(proc)

    def active_window(self):
        out = subprocess.run(["xdotool", "getactivewindow"], env=self.session.env, capture_output=True, text=True)
        return int(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else None

    @needs_window_manager
    def test_decorations_round_trip(self):
        for decorated in (False, True):
            with self.subTest(decorated=decorated):
                self.write_state(record(decorated=decorated))
                proc, window = self.start()
                self.wait_mapped(window)
                if decorated:
                    wait_for(lambda: self.info(window)["frame"][2] > 0, timeout=10, what="a title bar")
                else:
                    time.sleep(0.5)
                    self.assertEqual(self.info(window)["frame"], [0, 0, 0, 0])
                self.wait_geometry(window, PLACE)
                self.quit(proc)
                self.assertEqual(self.saved()["decorated"], decorated)


class WindowStateOnTheBareDisplayTest(WindowStateTest):
    window_manager = False


class SavedValuesNoMonitorShowsTest(SessionTest):
    """Extreme saved values: the window starts on the screen, never larger than
    the work area, and a later exit saves what the user saw."""
    services = ("status_notifier_watcher",)

    def test_extreme_values(self):
        cases = {
            "largest position": record(x=2147483647, y=2147483647),
            "smallest position": record(x=-2147483648, y=-2147483648),
            "huge size": record(width=100000, height=100000, x=0, y=0),
            "largest size": record(width=4294967295, height=4294967295, x=2147483600, y=-2147483600),
        }
        state_file = os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")
        os.makedirs(os.path.dirname(state_file), exist_ok=True)
        for name, main in cases.items():
            with self.subTest(case=name):
                with open(state_file, "w") as f:
                    json.dump({"main": main}, f)
                proc, window = start_program(self.session)
                wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to map")
                time.sleep(0.3)
                x, y, width, height = self.session.frame_geometry(window)
                self.assertLessEqual(width, 1920)
                self.assertLessEqual(height, 1080)
                self.assertTrue(-width < x < 1920 and -height < y < 1080, (x, y, width, height))
                self.session.tray_click("Quit Kewo")
                self.assertEqual(proc.wait(timeout=15), 0)
                with open(state_file) as f:
                    saved = json.load(f)["main"]
                self.assertLessEqual(saved["width"], 1920)
                self.assertLessEqual(saved["height"], 1080)
                self.assertEqual((saved["x"], saved["y"]), (x, y))


class SavedValuesNoMonitorShowsUnderWindowManagerTest(SavedValuesNoMonitorShowsTest):
    window_manager = True


if __name__ == "__main__":
    unittest.main()
