"""Start-up failures of the real program, provoked from outside it: each prints
its line on standard error and aborts; the ones before the application is
built show no window."""

import os
import signal
import subprocess
import unittest

from harness import APP_ID, BUILD, PROGRAM, PYTHON, X11TOOL, SessionTest

# Owns the single-instance name and serves nothing under it.
SILENT_OWNER = """
from gi.repository import Gio, GLib
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "%s.SingleInstance", Gio.BusNameOwnerFlags.NONE, None,
                 lambda *a: print("ready", flush=True), lambda *a: loop.quit())
loop.run()
""" % APP_ID

STAND_IN = os.path.join(BUILD, "tests", "e2e", "indicator-stand-in")


class StartupFailureTest(SessionTest):
    services = ("status_notifier_watcher",)

    def run_program(self, extra_env=None, drop_env=()):
        """Runs the program while watching the display; returns (result, windows mapped)."""
        watcher = subprocess.Popen([X11TOOL, "watch", "8"], env=self.session.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(watcher.stdout.close)
        self.addCleanup(watcher.kill)
        self.assertEqual(watcher.stdout.readline().strip(), "ready")
        env = dict(self.session.env)
        for key in drop_env:
            env.pop(key, None)
        env.update(extra_env or {})
        result = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60, cwd=self.session.root)
        watcher.kill()
        mapped = [line for line in watcher.stdout.read().splitlines() if line.strip()]
        return result, mapped

    def test_forwarding_to_a_name_holder_that_serves_nothing(self):
        owner = subprocess.Popen([PYTHON, "-c", SILENT_OWNER], env=self.session.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.terminate)
        self.assertEqual(owner.stdout.readline().strip(), "ready")
        result, mapped = self.run_program()
        self.assertEqual(result.returncode, -signal.SIGABRT, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertTrue(lines, "a line on standard error")
        self.assertTrue(lines[-1].startswith("Kewo 桌面端启动失败: failed to forward arguments to the running instance: "),
                        lines[-1])
        self.assertGreater(len(lines[-1]), len("Kewo 桌面端启动失败: failed to forward arguments to the running instance: "))
        self.assertEqual(mapped, [], "no window")
        self.assertEqual(self.session.tray_registrations(), [], "no tray icon")

    def test_no_session_bus(self):
        missing = os.path.join(self.session.root, "no-bus-here")
        result, mapped = self.run_program(extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + missing})
        self.assertEqual(result.returncode, -signal.SIGABRT, result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("Kewo 桌面端启动失败: "), last)
        self.assertIn("session bus", last)
        self.assertEqual(mapped, [], "no window")

    def test_a_setup_step_error(self):
        library = os.path.join(STAND_IN, "libayatana-appindicator3.so.1")
        self.assertTrue(os.path.exists(library), library)
        result, _ = self.run_program(extra_env={"LD_LIBRARY_PATH": STAND_IN})
        self.assertEqual(result.returncode, -signal.SIGABRT, result.stderr)
        self.assertEqual(result.stderr.strip().splitlines()[-1], "Failed to setup app: failed to create the tray icon "
                         "`main-tray`")
        self.assertEqual(self.session.tray_registrations(), [])


if __name__ == "__main__":
    unittest.main()
