"""Build settings are checked when cmake configures the tree: every bad value
stops it with a message that names the setting and the value."""

import base64
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KEWO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
CMAKE = os.environ.get("KEWO_CMAKE", "cmake")
CHECK = os.path.join(SOURCE, "cmake", "KewoCheckSettings.cmake")


def pubkey(comment=b"untrusted comment: minisign public key 0123456789ABCDEF", algorithm=b"Ed", size=40,
           trailer=b"\n"):
    line = base64.b64encode(algorithm + bytes(range(size))[:size])
    return base64.b64encode(comment + b"\n" + line + trailer).decode()


def new_minisign_key(folder):
    pub, sec = os.path.join(folder, "k.pub"), os.path.join(folder, "k.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    with open(pub, "rb") as f:
        return base64.b64encode(f.read()).decode()


def app_id_of_length(n):
    head = "org.example."
    return head + "k" * (n - len(head))


HOST_SETTINGS = ("KEWO_SITE_HOST", "KEWO_API_HOST", "KEWO_MEDIA_HOST")

BAD = [
    ("KEWO_APP_ID", "kewo", "two or more dot-separated elements"),
    ("KEWO_APP_ID", "example..kewo", "none empty"),
    ("KEWO_APP_ID", "example.kewo.", "none empty"),
    ("KEWO_APP_ID", "example.1kewo", "none starting with a digit"),
    ("KEWO_APP_ID", "example.kewo desktop", "elements of A-Z, a-z, 0-9, _ and -"),
    ("KEWO_APP_ID", "example.kewo/desktop", "elements of A-Z, a-z, 0-9, _ and -"),
    ("KEWO_APP_ID", app_id_of_length(241), "with \".SingleInstance\" appended it is 256 bytes long"),
    ("KEWO_SITE_HOST", "https://kewo.example", "no scheme, port, path or user"),
    ("KEWO_SITE_HOST", "kewo.example:8443", "no scheme, port, path or user"),
    ("KEWO_SITE_HOST", "kewo.example/desktop", "no scheme, port, path or user"),
    ("KEWO_SITE_HOST", "user@kewo.example", "no scheme, port, path or user"),
    ("KEWO_SITE_HOST", "", "host name only"),
    ("KEWO_SITE_HOST", "kewo.example.", "host name only"),
    ("KEWO_SITE_HOST", "-kewo.example", "inner hyphens"),
    ("KEWO_SITE_HOST", "k\u00e9wo.example", "lower-case ASCII"),
    ("KEWO_SITE_HOST", "a" * 64 + ".example", "at most 63 bytes each"),
    ("KEWO_SITE_HOST", ("a" * 60 + ".") * 4 + "abcde.example", "253 in all"),
] + [(s, "Kewo.Example", "lower-case ASCII") for s in HOST_SETTINGS] + [
    (s, "api.kewo.example:443/v1", "no scheme, port, path or user") for s in HOST_SETTINGS[1:]] + [
    ("KEWO_UPDATER_PUBKEY", "", "not standard base64"),
    ("KEWO_UPDATER_PUBKEY", "not a key!", "not standard base64"),
    ("KEWO_UPDATER_PUBKEY", pubkey()[:-1], "not standard base64"),
    ("KEWO_UPDATER_PUBKEY", base64.b64encode(b"hello, world").decode(), "does not decode to a minisign public-key"),
    ("KEWO_UPDATER_PUBKEY", pubkey(comment=b"trusted comment: x"), "does not decode to a minisign public-key"),
    ("KEWO_UPDATER_PUBKEY", pubkey(trailer=b"\nmore\n"), "does not decode to a minisign public-key"),
    ("KEWO_UPDATER_PUBKEY", pubkey(size=39), "holds 41 bytes instead of 42"),
    ("KEWO_UPDATER_PUBKEY", pubkey(size=41), "holds 43 bytes instead of 42"),
    ("KEWO_UPDATER_PUBKEY", pubkey(algorithm=b"ED"), "another signature algorithm"),
    ("KEWO_PACKAGE_KIND", "snap", "must be unknown, appimage, deb or rpm"),
    ("KEWO_PACKAGE_KIND", "AppImage", "must be unknown, appimage, deb or rpm"),
]


class BadSettingsStopCmake(unittest.TestCase):
    def configure(self, setting, value):
        folder = tempfile.mkdtemp(prefix="kewo-configure-")
        try:
            return subprocess.run([CMAKE, "-S", SOURCE, "-B", folder, "-G", "Ninja", "-D%s=%s" % (setting, value)],
                                  capture_output=True, text=True, timeout=120)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_each_bad_setting_stops_the_configure_step_with_its_message(self):
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            runs = list(pool.map(lambda case: self.configure(case[0], case[1]), BAD))
        for (setting, value, rule), run in zip(BAD, runs):
            with self.subTest(setting=setting, value=value):
                self.assertNotEqual(run.returncode, 0, run.stdout)
                message = " ".join(run.stderr.split())
                self.assertIn('CMake Error', run.stderr)
                self.assertIn("%s is \"%s\":" % (setting, " ".join(value.split())), message)
                self.assertIn(rule, message)


class GoodSettingsPass(unittest.TestCase):
    def check(self, **settings):
        folder = tempfile.mkdtemp(prefix="kewo-settings-")
        self.addCleanup(shutil.rmtree, folder, True)
        args = [CMAKE] + ["-D%s=%s" % kv for kv in settings.items()] + ["-P", CHECK]
        return subprocess.run(args, capture_output=True, text=True, cwd=folder, timeout=60)

    def test_good_values_are_accepted(self):
        with tempfile.TemporaryDirectory() as folder:
            fresh_key = new_minisign_key(folder)
        base = {"KEWO_APP_ID": "example.kewo.desktop", "KEWO_SITE_HOST": "kewo.example",
                "KEWO_API_HOST": "api.kewo.example", "KEWO_MEDIA_HOST": "rtc.kewo.example",
                "KEWO_UPDATER_PUBKEY": fresh_key, "KEWO_PACKAGE_KIND": "unknown"}
        cases = [
            {},
            {"KEWO_APP_ID": "org.example-app.Kewo_Desktop"},
            {"KEWO_APP_ID": "_x.-y"},
            {"KEWO_APP_ID": app_id_of_length(240)},
            {"KEWO_SITE_HOST": "xn--kwo-bma.example", "KEWO_API_HOST": "a-b.c1.example", "KEWO_MEDIA_HOST": "localhost"},
            {"KEWO_API_HOST": "127.0.0.1"},
            {"KEWO_SITE_HOST": "a" * 63 + ".example"},
            {"KEWO_UPDATER_PUBKEY": pubkey()},
        ] + [{"KEWO_PACKAGE_KIND": kind} for kind in ("unknown", "appimage", "deb", "rpm")]
        for case in cases:
            with self.subTest(**case):
                run = self.check(**dict(base, **case))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("settings accepted", run.stdout)

    def test_the_script_mode_refuses_like_the_configure_step(self):
        run = self.check(KEWO_APP_ID="kewo", KEWO_SITE_HOST="kewo.example", KEWO_API_HOST="a.example",
                         KEWO_MEDIA_HOST="b.example", KEWO_UPDATER_PUBKEY=pubkey(), KEWO_PACKAGE_KIND="deb")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn('KEWO_APP_ID is "kewo"', run.stderr)


if __name__ == "__main__":
    unittest.main()
