"""Deep links from the command line, a second launch and the desktop."""

import json
import os
import subprocess
import time
import unittest

from harness import PROGRAM, SITE_HOST, SessionTest, wait_for

# Collects what each `kewo:links` brings, until `count` links have come.
COLLECT = """
const got = [];
await new Promise((resolve) => {
  window.__KEWO__.event.listen("kewo:links", async () => {
    const links = await window.__KEWO__.core.invoke("take_links");
    got.push(...links);
    if (got.length >= %d) resolve();
  }).then(() => { window.listening = true; });
});
return got;
"""


class LinksAtStartTest(SessionTest):
    services = ("status_notifier_watcher",)

    def test_a_start_with_one_link_queues_it_once_and_shows_the_window(self):
        proc = self.session.start("""
            await new Promise(r => setTimeout(r, 300));
            return [await window.__KEWO__.core.invoke("take_links"), await window.__KEWO__.core.invoke("take_links")];""",
                                  ["KEWO://u/Alice"])
        window = self.session.main_window()
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out.strip(), '[["kewo://u/Alice"],[]]')

    def test_a_link_and_hidden_ends_hidden_with_the_link_pending(self):
        proc = self.session.start("""
            await new Promise(r => setTimeout(r, 1500));
            return await window.__KEWO__.core.invoke("take_links");""",
                                  ["https://%s:443/g/./team" % SITE_HOST.upper(), "--hidden",
                                   "http://%s/u/x" % SITE_HOST])
        window = self.session.main_window()
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to be hidden")
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out), ["https://%s/g/team" % SITE_HOST])

    def test_the_scheme_handler_entry_is_registered_with_the_desktop(self):
        entry = os.path.join(self.session.env["XDG_DATA_HOME"], "applications", "kewo-e2e-run-handler.desktop")
        proc = self.session.start("await new Promise(() => {});")
        self.session.tray_item()
        wait_for(lambda: os.path.exists(entry), what="the handler entry")
        query = wait_for(lambda: subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/kewo"],
                                                env=self.session.env, capture_output=True, text=True).stdout.strip(),
                         what="the default handler")
        self.assertEqual(query, "kewo-e2e-run-handler.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn("MimeType=x-scheme-handler/kewo", text)
        self.assertIn('Exec="%s" %%u' % os.path.realpath(os.path.join(os.environ.get("KEWO_BUILD_DIR", ""),
                                                                      "kewo-e2e-run")), text)
        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=15), 0)


    def test_an_argument_that_is_not_utf8_is_no_link(self):
        result = self.session.run("""
            await new Promise(r => setTimeout(r, 300));
            return await window.__KEWO__.core.invoke("take_links");""",
                                  [b"kewo://first/\xff", "kewo://u/ok",
                                   b"https://" + SITE_HOST.encode() + b"/u/\xc3"])
        self.assertEqual(result, ["kewo://u/ok"])


class SecondLaunchLinksTest(SessionTest):
    services = ("status_notifier_watcher",)

    def second_launch(self, *args):
        return subprocess.run([PROGRAM] + list(args), env=self.session.env, capture_output=True, timeout=10,
                              cwd=self.session.root)

    def test_a_second_launch_with_a_link_fires_the_event_and_brings_the_window_forward(self):
        proc = self.session.start(COLLECT % 2)
        self.session.tray_item()
        window = self.session.main_window()
        time.sleep(0.5)  # let the page subscribe
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        # Without arguments: the window comes forward and nothing is queued.
        self.assertEqual(self.second_launch().returncode, 0)
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to come forward")
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        # A refused link and an accepted one, then another accepted one.
        self.assertEqual(self.second_launch("https://evil.example/u/x", "kewo://c/token").returncode, 0)
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to come forward")
        self.assertEqual(self.second_launch("https://app.%s/join?g=abc" % SITE_HOST).returncode, 0)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out), ["kewo://c/token", "https://app.%s/join?g=abc" % SITE_HOST])

    def test_a_second_launch_argument_that_is_not_utf8_is_no_link(self):
        proc = self.session.start(COLLECT % 1)
        self.session.tray_item()
        self.session.main_window()
        time.sleep(0.5)  # let the page subscribe
        self.assertEqual(self.second_launch(b"kewo://second/\xff", b"kewo://second/\xed\xa0\x80").returncode, 0)
        self.assertEqual(self.second_launch(b"kewo://second/\xff").returncode, 0)
        self.assertEqual(self.second_launch(b"\xfe", "kewo://second/ok").returncode, 0)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out), ["kewo://second/ok"])

    def test_an_unlistened_handler_hears_nothing_more(self):
        proc = self.session.start("""
            const heard = [];
            let first;
            const once = new Promise(r => { first = r; });
            const unlisten = await window.__KEWO__.event.listen("kewo:links", (e) => { heard.push(e.payload); first(); });
            window.__KEWO__.core.invoke("desktop_info");
            await once;
            await unlisten();
            // The next link still reaches the queue, but no handler.
            await new Promise(r => setTimeout(r, 2500));
            return {heard, pending: await window.__KEWO__.core.invoke("take_links")};""")
        self.session.tray_item()
        self.session.main_window()
        time.sleep(0.5)
        self.assertEqual(self.second_launch("kewo://u/first", "x").returncode, 0)
        time.sleep(0.8)
        self.assertEqual(self.second_launch("kewo://u/second", "x").returncode, 0)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        result = json.loads(out)
        self.assertEqual(result["heard"], [None])
        self.assertEqual(result["pending"], ["kewo://u/first", "kewo://u/second"])


if __name__ == "__main__":
    unittest.main()
