"""The desktop commands through the real page: notifications, the unread
count, tray labels, outside links, desktop information, pending links, and
start at login."""

import json
import os
import stat
import time
import unittest

from harness import APP_ID, SessionTest, wait_for

PRELUDE = """
const call = (name, args) => window.__KEWO__.core.invoke(name, args)
  .then(v => ["ok", v], e => ["err", e]);
"""


class NotifyTest(SessionTest):
    services = ("notifications",)

    def test_notify_reaches_the_notification_service_cut_to_size(self):
        title = "T" * 201
        body = "b" * 500
        emoji = "\U0001F600" * 201
        result = self.session.run(PRELUDE + """
            return [await call("notify", {title: %s, body: %s}),
                    await call("notify", {title: %s, body: ""})];""" % (json.dumps(title), json.dumps(body),
                                                                         json.dumps(emoji)))
        self.assertEqual(result, [["ok", None], ["ok", None]])
        records = wait_for(lambda: (lambda r: r if len(r) == 2 else None)(
            [r for r in self.session.read_records("notifications") if r.get("method") == "Notify"]),
            what="two notifications")
        first, second = records
        self.assertEqual(first["summary"], "T" * 200)
        self.assertEqual(first["body"], body)
        self.assertEqual(second["summary"], "\U0001F600" * 200)
        self.assertEqual(second["body"], "")
        for r in records:
            self.assertEqual(r["app_name"], "kewo-e2e-run")
            self.assertEqual(r["app_icon"], "kewo-e2e-run")
            self.assertEqual(r["expire_timeout"], -1)
            self.assertEqual(r["actions"], [])
            self.assertEqual(r["replaces_id"], 0)


class NoNotificationServiceTest(SessionTest):
    def test_notify_answers_null_at_once(self):
        result = self.session.run(PRELUDE + """
            const t0 = performance.now();
            const r = await call("notify", {title: "t", body: "b"});
            return [r, performance.now() - t0 < 1000];""")
        self.assertEqual(result, [["ok", None], True])


class TrayAndBadgeTest(SessionTest):
    services = ("status_notifier_watcher", "unity_launcher")

    def test_unread_count_sets_the_tooltip_and_the_launcher_count(self):
        # The launcher library batches its signals, so each step waits a little.
        lines = self.session.run_lines(PRELUDE + """
            const out = [];
            const pause = () => new Promise(r => setTimeout(r, 400));
            for (const n of [150, 0, 4294967295, 99]) { out.push(await call("set_unread", {count: n})); await pause(); }
            return out;""", runner_args=["--report-tray"])
        self.assertEqual(lines[0], [["ok", None]] * 4)
        self.assertEqual(lines[1], {"tray_tooltip": "Kewo (99)"})
        state = {}
        seen = []
        for u in self.session.read_records("unity_launcher"):
            self.assertEqual(u["app_uri"], "application://Kewo.desktop")
            state.update(u["properties"])
            seen.append((state.get("count"), state.get("count-visible")))
        wanted = [(150, True), (150, False), (4294967295, True), (99, True)]
        it = iter(seen)
        self.assertTrue(all(step in it for step in wanted), seen)

    def test_tooltip_texts(self):
        for count, tooltip in ((0, "Kewo"), (1, "Kewo (1)"), (99, "Kewo (99)"), (100, "Kewo (99+)")):
            with self.subTest(count=count):
                lines = self.session.run_lines(
                    "await window.__KEWO__.core.invoke('set_unread', {count: %d}); return 1;" % count,
                    runner_args=["--report-tray"])
                self.assertEqual(lines[1], {"tray_tooltip": tooltip})

    def test_tray_labels_follow_the_page_and_still_open_and_quit(self):
        proc = self.session.start(PRELUDE + """
            window.labels = [await call("set_tray_labels", {open: "  Öffnen\\tKewo ", quit: "\\u0007"})];
            await new Promise(() => {});""")
        item = self.session.tray_item()
        wait_for(lambda: [m.get("label") for m in self.session.tray_menu()] == ["OffnenKewo", None, "Quit Kewo"]
                 or [m.get("label") for m in self.session.tray_menu()] == ["ÖffnenKewo", None, "Quit Kewo"],
                 what="the translated labels")
        labels = [m.get("label") for m in self.session.tray_menu()]
        self.assertEqual(labels, ["ÖffnenKewo", None, "Quit Kewo"])
        window = self.session.main_window()
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")
        self.session.tray_click("ÖffnenKewo")
        wait_for(lambda: self.session.window_info(window)["mapped"], what="the window to open")
        self.session.tray_click("Quit Kewo")
        self.assertEqual(proc.wait(timeout=15), 0)
        del item


class OpenExternalTest(SessionTest):
    def write_launcher(self, name, body):
        folder = os.path.join(self.session.root, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, stat.S_IRWXU)
        return folder

    def test_hands_the_text_as_sent_to_the_desktop_opener(self):
        record = os.path.join(self.session.root, "opened")
        folder = self.write_launcher("xdg-open", 'printf "%%s\\n" "$@" >> %s\nsleep 5\n' % record)
        result = self.session.run(PRELUDE + """
            const timed = async (url) => {
              const t0 = performance.now();
              const r = await call("open_external", {url});
              return [r, Math.round(performance.now() - t0)];
            };
            return [await timed("HTTPS://Kewo.Example/a?b=1"), await timed("mailto:someone@kewo.example"),
                    await timed("http://kewo.example/x")];""",
                                  extra_env={"PATH": folder + ":" + os.environ["PATH"]})
        self.assertEqual([r[0] for r in result], [["ok", None]] * 3)
        for _, elapsed in result:
            self.assertLess(elapsed, 1500)
        with open(record) as f:
            self.assertEqual(f.read().splitlines(),
                             ["HTTPS://Kewo.Example/a?b=1", "mailto:someone@kewo.example", "http://kewo.example/x"])

    def test_refusals_open_nothing(self):
        record = os.path.join(self.session.root, "opened")
        folder = self.write_launcher("xdg-open", 'printf "%%s\\n" "$@" >> %s\n' % record)
        result = self.session.run(PRELUDE + """
            const out = [];
            for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://kewo.example/", "tel:+123",
                               "/relative", "", "https://user@kewo.example/", "https://user:pw@kewo.example/",
                               "https://kewo.example/" + "a".repeat(2030)]) {
              out.push(await call("open_external", {url}));
            }
            return out;""", extra_env={"PATH": folder + ":" + os.environ["PATH"]})
        self.assertEqual(result, [["err", "refused"]] * 9)
        self.assertFalse(os.path.exists(record))

    def test_a_failing_opener_is_reported(self):
        folder = self.write_launcher("xdg-open", "exit 3\n")
        self.write_launcher("gio", "exit 4\n")
        result = self.session.run(PRELUDE + 'return await call("open_external", {url: "https://kewo.example/"});',
                                  extra_env={"PATH": folder})
        self.assertEqual(result[0], "err")
        self.assertNotEqual(result[1], "refused")


class InfoLinksAndAutostartTest(SessionTest):
    def test_desktop_info_take_links_and_start_at_login(self):
        entry = os.path.join(self.session.home, ".config", "autostart", "Kewo.desktop")
        result = self.session.run(PRELUDE + """
            const out = {};
            out.links = [await call("take_links"), await call("take_links")];
            out.before = (await call("desktop_info"))[1].autostart;
            out.on = [await call("autostart_set", {enabled: true}), (await call("desktop_info"))[1].autostart];
            return out;""")
        self.assertEqual(result["links"], [["ok", []], ["ok", []]])
        self.assertEqual(result["before"], False)
        self.assertEqual(result["on"], [["ok", None], True])
        with open(entry) as f:
            text = f.read()
        lines = text.split("\n")
        self.assertEqual(len(lines), 8)
        self.assertFalse(text.endswith("\n"))
        self.assertEqual(lines[0], "[Desktop Entry]")
        self.assertEqual(lines[3], "Name=Kewo")
        self.assertTrue(lines[5].startswith("Exec=") and lines[5].endswith("kewo-e2e-run --hidden"), lines[5])
        result = self.session.run(PRELUDE + """
            return [await call("autostart_set", {enabled: false}), (await call("desktop_info"))[1].autostart,
                    await call("autostart_set", {enabled: false})];""")
        self.assertEqual(result, [["ok", None], False, ["ok", None]])
        self.assertFalse(os.path.exists(entry))


class KeyCustodyTest(SessionTest):
    keyring = True
    KEY = "q" * 42 + "w="

    def key_file(self):
        return os.path.join(self.session.env["XDG_DATA_HOME"], APP_ID, "local-db-key")

    def test_get_set_delete_through_the_page(self):
        result = self.session.run(PRELUDE + """
            const key = %s;
            return [await call("keychain_get"), await call("keychain_delete"), await call("keychain_set", {key}),
                    await call("keychain_get"), await call("keychain_set", {key: " " + key}),
                    await call("keychain_get"), await call("keychain_delete"), await call("keychain_get")];"""
                                  % json.dumps(self.KEY))
        self.assertEqual(result, [["ok", None], ["ok", None], ["ok", None], ["ok", self.KEY],
                                  ["err", "local key: malformed"], ["ok", self.KEY], ["ok", None], ["ok", None]])

    def test_a_legacy_key_file_moves_into_the_keyring(self):
        os.makedirs(os.path.dirname(self.key_file()))
        with open(self.key_file(), "w") as f:
            f.write(self.KEY + "\n")
        result = self.session.run(PRELUDE + 'return [await call("keychain_get"), await call("keychain_get")];')
        self.assertEqual(result, [["ok", self.KEY], ["ok", self.KEY]])
        self.assertFalse(os.path.exists(self.key_file()))


if __name__ == "__main__":
    unittest.main()
