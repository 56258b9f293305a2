"""Local files the program reads at start and on request, when they are not
what they should be: a FIFO, a link to a device, a huge file. Each must be
answered at once, never waited on or read without end."""

import json
import os
import pwd
import subprocess
import time
import unittest

from harness import APP_ID, SessionTest, wait_for

PRELUDE = """
const call = (name, args) => window.__KEWO__.core.invoke(name, args)
  .then(v => ["ok", v], e => ["err", e]);
"""
FOREVER = "await new Promise(() => {});"
KEY = "q" * 42 + "w="
KEY_CAP = 64 * 1024
STATE_CAP = 1 << 20


class KeyFileTest(SessionTest):
    keyring = True

    def key_file(self):
        return os.path.join(self.session.env["XDG_DATA_HOME"], APP_ID, "local-db-key")

    def put_key_file(self, make):
        path = self.key_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        make(path)
        return path

    def test_a_key_file_that_is_no_plain_file_or_too_large_is_answered_at_once(self):
        def write(text):
            def make(path):
                with open(path, "w") as f:
                    f.write(text)
            return make

        cases = [
            # Three calls at a time: none may hold a worker.
            ("fifo", os.mkfifo, ["err", "Invalid argument (os error 22)"]),
            ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p), ["err", "Invalid argument (os error 22)"]),
            ("one byte over the cap", write(KEY + " " * (KEY_CAP - len(KEY) + 1)), ["err", "local key: malformed"]),
        ]
        for name, make, answer in cases:
            with self.subTest(name):
                path = self.put_key_file(make)
                started = time.monotonic()
                result = self.session.run(PRELUDE + """
                    return await Promise.all([call("keychain_get"), call("keychain_get"), call("keychain_get")]);""",
                                          timeout=20)
                self.assertLess(time.monotonic() - started, 15)
                self.assertEqual(result, [answer] * 3)
                self.assertTrue(os.path.lexists(path), "the file stays where it is")

        # At the cap the text is still read, and moved into the keyring.
        path = self.put_key_file(write(KEY + " " * (KEY_CAP - len(KEY))))
        self.assertEqual(os.path.getsize(path), KEY_CAP)
        result = self.session.run(PRELUDE + 'return [await call("keychain_get"), await call("keychain_get")];')
        self.assertEqual(result, [["ok", KEY], ["ok", KEY]])
        self.assertFalse(os.path.exists(path))

    def test_without_home_the_key_file_is_found_through_the_user_database(self):
        # The user's home from the user database, replaced by an empty
        # folder in a mount namespace of the program's own: nothing of the
        # real home is read or written.
        home = pwd.getpwuid(os.getuid()).pw_dir
        if os.getuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("needs root and mount namespaces")
        folder = os.path.join(".local", "share", APP_ID)
        wrapper = ["unshare", "-m", "sh", "-c",
                   'mount -t tmpfs tmpfs "$HOME_OF_USER" && mkdir -p "$HOME_OF_USER/$KEY_FOLDER" && '
                   'printf "%s\\n" "$LEGACY_KEY" > "$HOME_OF_USER/$KEY_FOLDER/local-db-key" && exec "$@"', "sh"]
        result = self.session.run(
            PRELUDE + """
            return [await call("keychain_get"), await call("keychain_get"), await call("keychain_delete"),
                    await call("keychain_get")];""",
            wrapper=wrapper,
            extra_env={"HOME": None, "XDG_DATA_HOME": None, "HOME_OF_USER": home, "KEY_FOLDER": folder,
                       "LEGACY_KEY": KEY})
        self.assertEqual(result, [["ok", KEY], ["ok", KEY], ["ok", None], ["ok", None]])


class StateFileTest(SessionTest):
    services = ("status_notifier_watcher",)

    def state_file(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")

    def put_state_file(self, make):
        path = self.state_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        make(path)

    def start_and_map(self, args=()):
        before = len(self.session.tray_registrations())
        proc = self.session.start(FOREVER, args)
        self.session.tray_item(before + 1, timeout=30)
        window = self.session.main_window(timeout=30)
        info = wait_for(lambda: (lambda i: i if i and i["mapped"] else None)(self.session.window_info(window)),
                        what="the window to map")
        return proc, info

    def quit(self, proc):
        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=15), 0)

    @staticmethod
    def record(visible=True):
        return {"width": 1400, "height": 900, "x": 70, "y": 60, "prev_x": 70, "prev_y": 60, "maximized": False,
                "visible": visible, "decorated": True, "fullscreen": False}

    def write_json(self, padding_to=None, visible=True):
        text = json.dumps({"main": self.record(visible)}, indent=2)
        if padding_to is not None:
            text += " " * (padding_to - len(text))

        def make(path):
            with open(path, "w") as f:
                f.write(text)
        return make

    def test_a_state_file_that_is_no_plain_file_or_too_large_means_defaults(self):
        cases = [
            ("fifo", os.mkfifo),
            ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p)),
            ("one byte over the cap", self.write_json(padding_to=STATE_CAP + 1)),
        ]
        for name, make in cases:
            with self.subTest(name):
                self.put_state_file(make)
                proc, info = self.start_and_map()
                self.assertEqual((info["width"], info["height"]), (1280, 820))
                self.quit(proc)
        # At the cap the file is read.
        self.put_state_file(self.write_json(padding_to=STATE_CAP))
        proc, info = self.start_and_map()
        self.assertEqual((info["width"], info["height"], info["x"], info["y"]), (1400, 900, 70, 60))
        self.quit(proc)

    def test_saved_visibility_is_not_restored(self):
        # Visibility is not among the saved properties: a window that was
        # hidden at exit shows at the next plain start.
        self.put_state_file(self.write_json(visible=False))
        proc, info = self.start_and_map()
        self.assertEqual((info["width"], info["height"]), (1400, 900), "the rest of the record is restored")
        self.quit(proc)


if __name__ == "__main__":
    unittest.main()
