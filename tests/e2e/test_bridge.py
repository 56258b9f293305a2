"""The command bridge as the page uses it: argument extraction and replies,
the access check, events, the invoke key, and the page scripts."""

import json
import os
import subprocess
import unittest

from harness import BUILD, SessionTest

# Collects the outcome of each call as ["ok", value] or ["err", text].
PRELUDE = """
const call = (name, args) => window.__KEWO__.core.invoke(name, args)
  .then(v => ["ok", v], e => ["err", e]);
"""


def acl_commands():
    out = subprocess.run([os.path.join(BUILD, "tests", "e2e", "kewo-acl-commands")], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout)


class ArgumentsTest(SessionTest):
    keyring = True

    def test_count_extraction(self):
        result = self.session.run(PRELUDE + """
            return [
              await call("set_unread", {count: 4294967295}),
              await call("set_unread", {count: 0}),
              await call("set_unread", {count: 4294967296}),
              await call("set_unread", {count: -1}),
              await call("set_unread", {count: 2.5}),
              await call("set_unread", {count: "3"}),
              await call("set_unread", {}),
              await call("set_unread", {count: null}),
            ];""")
        self.assertEqual(result, [
            ["ok", None],
            ["ok", None],
            ["err", "invalid args `count` for command `set_unread`: invalid value: integer `4294967296`, expected u32"],
            ["err", "invalid args `count` for command `set_unread`: invalid value: integer `-1`, expected u32"],
            ["err", "invalid args `count` for command `set_unread`: invalid type: floating point `2.5`, expected u32"],
            ["err", "invalid args `count` for command `set_unread`: invalid type: string \"3\", expected u32"],
            ["err", "invalid args `count` for command `set_unread`: command set_unread missing required key count"],
            ["err", "invalid args `count` for command `set_unread`: invalid type: null, expected u32"],
        ])

    def test_text_and_flag_extraction_in_order(self):
        result = self.session.run(PRELUDE + """
            return [
              await call("notify", {}),
              await call("notify", {title: "t"}),
              await call("notify", {title: 5, body: 7}),
              await call("notify_permission", {request: 1}),
              await call("notify_permission", {request: "true"}),
              await call("notify_permission", {request: true}),
              await call("notify_permission", {request: false}),
              await call("set_unread", new Uint8Array([1, 2, 3])),
            ];""")
        self.assertEqual(result, [
            ["err", "invalid args `title` for command `notify`: command notify missing required key title"],
            ["err", "invalid args `body` for command `notify`: command notify missing required key body"],
            ["err", "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"],
            ["err", "invalid args `request` for command `notify_permission`: invalid type: integer `1`, expected a boolean"],
            ["err", "invalid args `request` for command `notify_permission`: invalid type: string \"true\", expected a boolean"],
            ["ok", "granted"],
            ["ok", "granted"],
            ["err", "invalid args `count` for command `set_unread`: command set_unread expected a value for key count "
                    "but the IPC call used a bytes payload"],
        ])

    def test_commands_without_arguments_ignore_the_payload(self):
        result = self.session.run(PRELUDE + """
            const out = [];
            for (const name of ["desktop_info", "take_links", "keychain_get"]) {
              for (const payload of [{extra: 1}, [1, 2], undefined, "text"]) {
                const [kind] = await call(name, payload);
                out.push(name + ":" + kind);
              }
            }
            return out;""")
        self.assertTrue(all(entry.endswith(":ok") for entry in result), result)

    def test_an_async_argument_error_arrives_as_a_rejection(self):
        result = self.session.run(PRELUDE + """
            return [await call("autostart_set", {}), await call("keychain_set", {key: 1})];""")
        self.assertEqual(result, [
            ["err", "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"],
            ["err", "invalid args `key` for command `keychain_set`: invalid type: integer `1`, expected a string"],
        ])

    def test_desktop_info(self):
        result = self.session.run("return await window.__KEWO__.core.invoke('desktop_info');")
        self.assertEqual(result, {"version": "1.0.1", "os": "linux", "autostart": False})
        # Key order is part of the reply.
        raw = self.session.run("""
            const info = await window.__KEWO__.core.invoke('desktop_info');
            return Object.keys(info);""")
        self.assertEqual(raw, ["version", "os", "autostart"])


class AccessTest(SessionTest):
    def test_names_are_matched_exactly(self):
        result = self.session.run(PRELUDE + """
            return [await call("Take_links"), await call("take_links "), await call("take_linksX"),
                    await call("nonexistent")];""")
        self.assertEqual(result, [
            ["err", "Command Take_links not allowed by ACL"],
            ["err", "Command take_links  not allowed by ACL"],
            ["err", "Command take_linksX not allowed by ACL"],
            ["err", "Command nonexistent not allowed by ACL"],
        ])

    def test_every_framework_and_plugin_command_is_refused(self):
        commands = acl_commands()
        self.assertTrue(commands["modules"])
        result = self.session.run(PRELUDE + """
            const names = %s;
            const out = {};
            for (const name of names) out[name] = await call(name, {});
            return out;""" % json.dumps(commands["modules"]))
        for name in commands["modules"]:
            if name in ("plugin:event|listen", "plugin:event|unlisten"):
                continue
            self.assertEqual(result[name], ["err", "Command %s not allowed by ACL" % name], name)

    def test_page_script_functions_are_refused(self):
        result = self.session.run("""
            const k = window.__KEWO__;
            const attempt = async (f) => { try { await f(); return "ran"; } catch (e) { return String(e); } };
            return {
              autostart: await attempt(() => k.autostart.enable()),
              emit: await attempt(() => k.event.emit("x", 1)),
              emitTo: await attempt(() => k.event.emitTo("main", "x", 1)),
            };""")
        self.assertRegex(result["autostart"], r"^Command plugin:autostart\|\w+ not allowed by ACL$")
        self.assertEqual(result["emit"], "Command plugin:event|emit not allowed by ACL")
        self.assertEqual(result["emitTo"], "Command plugin:event|emit_to not allowed by ACL")

    def test_listen_and_unlisten_are_granted(self):
        result = self.session.run("""
            const un = await window.__KEWO__.event.listen("kewo:links", () => {});
            await un();
            return typeof un;""")
        self.assertEqual(result, "function")


class KeyTest(SessionTest):
    def test_calls_without_the_right_key_run_nothing(self):
        autostart = os.path.join(self.session.home, ".config", "autostart", "Kewo.desktop")
        result = self.session.run("""
            const post = (headers) => fetch("ipc://localhost/autostart_set", {
              method: "POST", body: JSON.stringify({enabled: true}),
              headers: Object.assign({"Content-Type": "application/json"}, headers)})
              .then(r => r.text());
            return [await post({}), await post({"Kewo-Invoke-Key": "0000000000000000000a"}),
                    await post({"Kewo-Invoke-Key": ""})];""")
        self.assertEqual(result, ['"invalid invoke key"'] * 3)
        self.assertFalse(os.path.exists(autostart))

    def test_a_key_of_another_launch_is_refused(self):
        earlier = self.session.run('return "@TEST_INVOKE_KEY@";')
        self.assertEqual(len(earlier), 20)
        result = self.session.run("""
            const r = await fetch("ipc://localhost/desktop_info", {method: "POST", body: "{}",
              headers: {"Content-Type": "application/json", "Kewo-Invoke-Key": %s}});
            return [await r.text(), "@TEST_INVOKE_KEY@" !== %s];""" % (json.dumps(earlier), json.dumps(earlier)))
        self.assertEqual(result, ['"invalid invoke key"', True])

    def test_a_remote_page_is_refused_even_with_the_right_key(self):
        server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                                  cwd=self.session.root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        line = server.stdout.readline()
        port = int(line.split("port ")[1].split()[0])
        with open(os.path.join(self.session.root, "remote.html"), "w") as f:
            f.write("<!doctype html><title>remote</title><p>remote page</p>")
        autostart = os.path.join(self.session.home, ".config", "autostart", "Kewo.desktop")
        result = self.session.run("""
            const r = await fetch("ipc://localhost/autostart_set", {method: "POST",
              body: JSON.stringify({enabled: true}),
              headers: {"Content-Type": "application/json", "Kewo-Invoke-Key": "@TEST_INVOKE_KEY@"}});
            return [r.headers.get("Kewo-Ipc-Status"), await r.text(), typeof window.__KEWO__];""",
                                  runner_args=["--remote", "http://127.0.0.1:%d/remote.html" % port])
        self.assertEqual(result, ["error", '"Command autostart_set not allowed by ACL"', "undefined"])
        self.assertFalse(os.path.exists(autostart))


class PageScriptsTest(SessionTest):
    def test_bridge_and_namespaces_exist_before_page_scripts_run(self):
        result = self.session.run("""
            const k = window.__KEWO__;
            return {
              namespaces: ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                           "webviewWindow", "window"].filter(n => !(n in k)),
              plugins: ["autostart", "deepLink", "notification", "opener", "updater", "windowState"]
                           .filter(n => !(n in k)),
              early: window.kewoFixture.bridgeAtStart === true,
            };""")
        self.assertEqual(result, {"namespaces": [], "plugins": [], "early": True})

    def test_plugin_namespaces_cannot_be_overwritten(self):
        result = self.session.run("""
            "use strict";
            const k = window.__KEWO__;
            const before = k.autostart;
            const out = [];
            try { k.autostart = 1; out.push("assigned"); } catch (e) { out.push("threw"); }
            try { delete k.autostart; out.push("deleted"); } catch (e) { out.push("threw"); }
            try { window.__KEWO__ = {}; out.push("assigned"); } catch (e) { out.push("threw"); }
            out.push(k.autostart === before, window.__KEWO__ === k);
            return out;""")
        self.assertEqual(result, ["threw", "threw", "threw", True, True])

    def test_prototypes_are_not_frozen(self):
        result = self.session.run("""
            Object.prototype.__kewoTest = 1;
            const seen = ({}).__kewoTest;
            delete Object.prototype.__kewoTest;
            return [Object.isFrozen(Object.prototype), seen];""")
        self.assertEqual(result, [False, 1])

    def test_frames_get_none_of_the_scripts(self):
        result = self.session.run("""
            const f = document.createElement("iframe");
            document.body.appendChild(f);
            await new Promise(r => setTimeout(r, 200));
            const w = f.contentWindow;
            return [typeof w.__KEWO__, typeof w.__KEWO_EVENT__];""")
        self.assertEqual(result, ["undefined", "undefined"])


if __name__ == "__main__":
    unittest.main()
