"""The program under load from blocking commands: exit while thousands of
tasks are in flight, and the page, the synchronous commands and other kinds
of task still answering while update checks hang on a silent server."""

import base64
import json
import os
import socket
import subprocess
import threading
import time
import unittest

from harness import APP_ID, SessionTest, wait_for

PRELUDE = """
const call = (name, args) => window.__KEWO__.core.invoke(name, args)
  .then(v => ["ok", v], e => ["err", e]);
"""

# Thousands of keyring and start-at-login calls, unanswered when the script
# goes on: the keyring's few workers need seconds for all of them.
FLOOD = PRELUDE + """
const calls = [];
for (let i = 0; i < 3000; ++i) {
  calls.push(call("keychain_get"));
  calls.push(call("autostart_set", {enabled: i % 2 === 0}));
}
const first = await calls[0];
"""

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer")


class SilentServer:
    """Accepts TCP connections on 127.0.0.1 and never sends a byte."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(256)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class BusyTest(SessionTest):
    keyring = True
    services = ("status_notifier_watcher",)

    def assert_clean_exit(self, proc, out, err):
        self.assertEqual(proc.returncode, 0, err)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, err)

    def state_file(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")

    def updater_args(self, port):
        root = self.session.root
        pub, sec = os.path.join(root, "minisign.pub"), os.path.join(root, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        return ["--updater", json.dumps({"endpoints": ["https://127.0.0.1:%d/latest.json" % port], "pubkey": pubkey})]

    def test_runner_exit_with_thousands_of_calls_in_flight(self):
        for run in range(3):
            with self.subTest(run=run):
                if os.path.exists(self.state_file()):
                    os.remove(self.state_file())
                proc = self.session.start(FLOOD + "return first;")
                out, err = proc.communicate(timeout=90)
                self.assert_clean_exit(proc, out, err)
                self.assertEqual(json.loads(out.splitlines()[0]), ["ok", None])
                self.assertTrue(os.path.exists(self.state_file()), "the window state is saved")

    def test_silent_update_server_holds_up_neither_the_page_nor_other_commands_nor_exit(self):
        server = SilentServer()
        self.addCleanup(server.close)
        proc = self.session.start(PRELUDE + """
            for (let i = 0; i < 40; ++i) call("update_check");
            await new Promise(r => setTimeout(r, 500));
            const timed = async (what) => { const t0 = performance.now(); const r = await what();
                                            return [r, Math.round(performance.now() - t0)]; };
            const asset = await timed(async () => {
              const r = await fetch("/version.json?" + Date.now()); return [r.status, (await r.text()).length > 0]; });
            const info = await timed(async () => (await call("desktop_info"))[0]);
            const autostart = await timed(() => call("autostart_set", {enabled: true}));
            const key = await timed(() => call("keychain_get"));
            return {asset, info, autostart, key};""", runner_args=self.updater_args(server.port), timeout=60)
        out, err = proc.communicate(timeout=90)
        self.assert_clean_exit(proc, out, err)
        result = json.loads(out.splitlines()[0])
        self.assertEqual(result["asset"][0], [200, True])
        self.assertEqual(result["info"][0], "ok")
        self.assertEqual(result["autostart"][0], ["ok", None])
        self.assertEqual(result["key"][0], ["ok", None])
        for what in ("asset", "info", "autostart", "key"):
            self.assertLess(result[what][1], 1500, "%s took %d ms" % (what, result[what][1]))
        self.assertGreater(len(server.held), 0, "the update checks reached the silent server")
        print("answer times (ms):", {k: v[1] for k, v in result.items()})

    def test_exit_with_update_checks_stuck_on_a_silent_server_is_prompt(self):
        server = SilentServer()
        self.addCleanup(server.close)
        proc = self.session.start(PRELUDE + """
            for (let i = 0; i < 40; ++i) call("update_check");
            await new Promise(r => setTimeout(r, 500));
            return "fired";""", runner_args=self.updater_args(server.port), timeout=60)
        out = proc.stdout.readline()
        printed = time.monotonic()
        _, err = proc.communicate(timeout=60)
        took = time.monotonic() - printed
        self.assert_clean_exit(proc, out, err)
        self.assertEqual(json.loads(out), "fired")
        self.assertGreater(len(server.held), 0)
        # The checks would hang for half a minute; exit leaves them behind.
        self.assertLess(took, 10.0)
        print("exit after the result: %.2f s" % took)


class TrayQuitBusyTest(SessionTest):
    keyring = True
    services = ("status_notifier_watcher",)

    def test_tray_quit_with_thousands_of_calls_in_flight(self):
        autostart_dir = os.path.join(self.session.home, ".config", "autostart")
        state_file = os.path.join(self.session.env["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")
        for run in range(2):
            with self.subTest(run=run):
                before = len(self.session.tray_registrations())
                proc = self.session.start(FLOOD + "await new Promise(() => {});")
                self.session.tray_item(before + 1)
                # The start-at-login calls have begun once their folder exists.
                wait_for(lambda: os.path.isdir(autostart_dir), what="the calls to run")
                self.session.tray_click("Quit Kewo")
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 0, err)
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, err)
                self.assertTrue(os.path.exists(state_file), "the window state is saved")
                os.remove(state_file)
                subprocess.run(["rm", "-rf", autostart_dir], check=True)


if __name__ == "__main__":
    unittest.main()
