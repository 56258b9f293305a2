"""End-to-end test plumbing: each test gets its own session (a temporary HOME
and XDG folders, a private D-Bus daemon, optionally gnome-keyring and the test
services) so tests can run side by side, and starts the real program through
kewo-e2e-run or build/kewo-desktop."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("KEWO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KEWO_BUILD_DIR", os.path.join(SOURCE, "build"))
RUNNER = os.path.join(BUILD, "kewo-e2e-run")
PROGRAM = os.path.join(BUILD, "kewo-desktop")
X11TOOL = os.path.join(BUILD, "tests", "e2e", "kewo-x11tool")
SERVICES = os.path.join(SOURCE, "tests", "support", "services")
PYTHON = "/usr/bin/python3"
# The settings of the build under test (ctest hands them in from CMake).
APP_ID = os.environ.get("KEWO_APP_ID", "example.kewo.desktop")
SITE_HOST = os.environ.get("KEWO_SITE_HOST", "kewo.example")
API_HOST = os.environ.get("KEWO_API_HOST", "api.kewo.example")
MEDIA_HOST = os.environ.get("KEWO_MEDIA_HOST", "rtc.kewo.example")
PACKAGE_KIND = os.environ.get("KEWO_PACKAGE_KIND", "unknown")


def wait_for(predicate, timeout=20.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Session:
    def __init__(self, keyring=False, services=(), window_manager=False):
        self.root = tempfile.mkdtemp(prefix="kewo-e2e-")
        self.procs = []
        env = dict(os.environ)
        home = os.path.join(self.root, "home")
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "NO_AT_BRIDGE": "1",
        })
        env.pop("APPIMAGE", None)
        # A display of its own, so windows of tests running side by side never meet.
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
        env.pop("WAYLAND_DISPLAY", None)
        if window_manager:
            # A real window manager places, frames, maximizes and minimizes.
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            self.procs.append(wm)
            wait_for(lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode == 0,
                     what="the window manager")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(SOURCE, "tests", "support", "session-bus.conf"),
             "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.env = env
        if keyring:
            keyring_env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            kr = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=keyring_env)
            kr.stdin.write(b"kewo-test-password")
            kr.stdin.close()
            self.procs.append(kr)
            wait_for(lambda: self.name_has_owner("org.freedesktop.secrets"), what="the Secret Service")
        self.records = {}
        for name in services:
            self.start_service(name)

    def start_service(self, name, *args):
        """Starts a test service (with its extra arguments) on this session's
        bus, once its name is owned; returns the process."""
        record = os.path.join(self.root, name + ".jsonl")
        open(record, "w").close()
        proc = subprocess.Popen([PYTHON, os.path.join(SERVICES, name + ".py"), record] + list(args),
                                stdout=subprocess.PIPE, env=self.env, text=True)
        self.procs.append(proc)
        line = proc.stdout.readline().strip()
        if line != "ready":
            raise AssertionError(name + " did not start: " + line)
        self.records[name] = record
        return proc

    @property
    def home(self):
        return self.env["HOME"]

    def name_has_owner(self, name):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=self.env, capture_output=True, text=True)
        return "boolean true" in out.stdout

    def read_records(self, service):
        with open(self.records[service], encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def write_script(self, body):
        fd, path = tempfile.mkstemp(suffix=".js", dir=self.root)
        with os.fdopen(fd, "w") as f:
            f.write(body)
        return path

    def start(self, script, args=(), test_assets=True, timeout=60, extra_env=None, program=None, runner_args=(),
              wrapper=()):
        """Starts the runner with a script body; returns the process. A None in
        extra_env removes that variable; wrapper is a command put in front."""
        cmd = list(wrapper) + [program or RUNNER]
        if program is None:
            if test_assets:
                cmd.append("--test-assets")
            cmd += list(runner_args)
            cmd += ["--timeout", str(timeout), self.write_script(script), "--"]
        cmd += list(args)
        env = dict(self.env)
        for key, value in (extra_env or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True,
                                cwd=self.root)
        self.procs.append(proc)
        return proc

    def run_lines(self, script, args=(), test_assets=True, timeout=30, runner_args=(), extra_env=None, wrapper=()):
        """Runs a script in the main page; returns every JSON line the runner printed."""
        proc = self.start(script, args, test_assets, timeout, runner_args=runner_args, extra_env=extra_env,
                          wrapper=wrapper)
        out, err = proc.communicate(timeout=timeout + 30)
        if proc.returncode != 0:
            raise AssertionError("runner failed (%d): %s" % (proc.returncode, err.strip()))
        return [json.loads(line) for line in out.strip().splitlines() if line.strip()]

    def run(self, script, args=(), test_assets=True, timeout=30, runner_args=(), extra_env=None, wrapper=()):
        """Runs a script in the main page and returns its JSON result."""
        return self.run_lines(script, args, test_assets, timeout, runner_args, extra_env, wrapper)[0]

    # -- the tray, as a panel sees it -----------------------------------------

    def tray_registrations(self):
        return [r for r in self.read_records("status_notifier_watcher")
                if r.get("method") == "RegisterStatusNotifierItem"]

    def tray_item(self, count=1, timeout=15):
        """The latest tray icon, once at least `count` have registered."""
        def registered():
            items = self.tray_registrations()
            return items[-1] if len(items) >= count else None
        return wait_for(registered, timeout, what="the tray icon")

    def tray_menu(self):
        item = self.tray_item(len(self.tray_registrations()))
        out = subprocess.run([PYTHON, os.path.join(SERVICES, "sni_menu.py"), "layout", item["service"], item["path"]],
                             env=self.env, capture_output=True, text=True, check=True)
        return json.loads(out.stdout)

    def tray_click(self, label):
        item = self.tray_item(len(self.tray_registrations()))
        subprocess.run([PYTHON, os.path.join(SERVICES, "sni_menu.py"), "click", item["service"], item["path"], label],
                       env=self.env, capture_output=True, text=True, check=True)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            for stream in (proc.stdout, getattr(proc, "stderr", None)):
                if stream:
                    stream.close()
        shutil.rmtree(self.root, ignore_errors=True)


    # -- windows, as an X11 client sees them ------------------------------------

    def x11(self, *args):
        out = subprocess.run([X11TOOL] + list(args), capture_output=True, text=True, env=self.env)
        return out.stdout.strip()

    def find_windows(self, title="Kewo"):
        return [w for w in self.x11("find", title).splitlines() if w]

    def window_info(self, window_id):
        text = self.x11("info", window_id)
        return json.loads(text) if text else None

    def main_window(self, timeout=15):
        return wait_for(lambda: (self.find_windows() or [None])[0], timeout, what="the main window")

    def frame_geometry(self, window_id):
        """(x, y, width, height) of the window's frame origin and inner size, as the window manager shows it."""
        info = self.window_info(window_id)
        left, _, top, _ = info["frame"]
        return (info["x"] - left, info["y"] - top, info["width"], info["height"])

    def wm(self, *args):
        subprocess.run(list(args), env=self.env, capture_output=True, check=True)


class SessionTest(unittest.TestCase):
    keyring = False
    services = ()
    window_manager = False

    def setUp(self):
        self.session = Session(keyring=self.keyring, services=self.services, window_manager=self.window_manager)
        self.addCleanup(self.session.close)
