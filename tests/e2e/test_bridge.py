"""The command bridge as the page uses it: argument extraction and replies,
the access check, events, the invoke key, and the page scripts."""

import base64
import json
import os
import socket
import subprocess
import threading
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


# Forges a call through the native entry of the page's own frame, as a page
# could without the bridge; answers [status, raw reply text].
FORGE = """
const forge = (key, cmd, payload) => new Promise(resolve => window.%s(key, cmd, payload,
  (ok, text) => resolve([ok ? "ok" : "error", text])));
""" % "__bridge_invoke__"


def serve_http(test, root):
    """A plain HTTP server on 127.0.0.1 serving `root`; returns its port."""
    server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                              cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    test.addCleanup(server.stdout.close)
    test.addCleanup(server.wait)
    test.addCleanup(server.terminate)
    line = server.stdout.readline()
    return int(line.split("port ")[1].split()[0])


class KeyTest(SessionTest):
    def autostart_entry(self):
        return os.path.join(self.session.home, ".config", "autostart", "Kewo.desktop")

    def test_calls_without_the_right_key_run_nothing(self):
        result = self.session.run(FORGE + """
            const body = JSON.stringify({enabled: true});
            return [(await forge(undefined, "autostart_set", body))[1],
                    (await forge("0000000000000000000a", "autostart_set", body))[1],
                    (await forge("", "autostart_set", body))[1]];""")
        self.assertEqual(result, ['"invalid invoke key"'] * 3)
        self.assertFalse(os.path.exists(self.autostart_entry()))

    def test_a_key_of_another_launch_is_refused(self):
        earlier = self.session.run('return "@TEST_INVOKE_KEY@";')
        self.assertEqual(len(earlier), 20)
        result = self.session.run(FORGE + """
            const r = await forge(%s, "desktop_info", "{}");
            return [r[1], "@TEST_INVOKE_KEY@" !== %s];""" % (json.dumps(earlier), json.dumps(earlier)))
        self.assertEqual(result, ['"invalid invoke key"', True])

    def test_a_remote_page_is_refused_even_with_the_right_key(self):
        # The remote page is shown in the main window itself, so the window's
        # label passes and only the page's origin can refuse the call.
        port = serve_http(self, self.session.root)
        with open(os.path.join(self.session.root, "remote.html"), "w") as f:
            f.write("<!doctype html><title>remote</title><p>remote page</p>")
        remote = "http://127.0.0.1:%d/remote.html" % port
        result = self.session.run(FORGE + """
            const r = await forge("@TEST_INVOKE_KEY@", "autostart_set", JSON.stringify({enabled: true}));
            return [r[0], r[1], typeof window.__KEWO__, location.href];""",
                                  runner_args=["--open-frames", "--navigate", remote])
        self.assertEqual(result, ["error", '"Command autostart_set not allowed by ACL"', "undefined", remote])
        self.assertFalse(os.path.exists(self.autostart_entry()))

    def test_other_windows_are_refused(self):
        port = serve_http(self, self.session.root)
        with open(os.path.join(self.session.root, "remote.html"), "w") as f:
            f.write("<!doctype html><title>remote</title><p>remote page</p>")
        remote = self.session.run(FORGE + """
            const r = await forge("@TEST_INVOKE_KEY@", "autostart_set", JSON.stringify({enabled: true}));
            return [r[0], r[1], typeof window.__KEWO__];""",
                                  runner_args=["--remote", "http://127.0.0.1:%d/remote.html" % port])
        self.assertEqual(remote, ["error", '"Command autostart_set not allowed by ACL"', "undefined"])
        # Our own page, with the bridge and its key, in a window of another label.
        local = self.session.run(PRELUDE + """
            return [typeof window.__KEWO__, await call("autostart_set", {enabled: true}),
                    await call("desktop_info")];""", runner_args=["--remote", "kewoapp://localhost/index.html"])
        self.assertEqual(local, ["object", ["err", "Command autostart_set not allowed by ACL"],
                                 ["err", "Command desktop_info not allowed by ACL"]])
        self.assertFalse(os.path.exists(self.autostart_entry()))


# Puts a frame into the main page and calls through the probe the runner
# placed in it (--open-frames): the frame's own native entry, with the key.
FRAMES = """
const frameCall = (attrs, calls) => new Promise((resolve, reject) => {
  const f = document.createElement("iframe");
  for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
  const results = [];
  let sent = 0;
  const timer = setTimeout(() => reject(new Error("no answer from frame " + JSON.stringify(attrs))), 15000);
  const next = () => {
    if (sent === calls.length) { clearTimeout(timer); f.remove(); resolve(results); return; }
    const [key, cmd, args] = calls[sent];
    f.contentWindow.postMessage({probe: true, id: sent++, key, cmd, args}, "*");
  };
  window.addEventListener("message", function on(e) {
    if (e.source !== f.contentWindow) return;
    if (e.data && e.data.probeReady) next();
    else if (e.data && "probeReply" in e.data) { results.push(e.data.result); next(); }
  });
  document.body.appendChild(f);
});
"""


class FrameOriginTest(SessionTest):
    def test_frames_of_other_origins_are_refused_even_with_the_right_key(self):
        port = serve_http(self, self.session.root)
        with open(os.path.join(self.session.root, "frame.html"), "w") as f:
            f.write("<!doctype html><title>frame</title><p>remote frame</p>")
        autostart = os.path.join(self.session.home, ".config", "autostart", "Kewo.desktop")
        result = self.session.run(FRAMES + """
            const key = "@TEST_INVOKE_KEY@";
            const calls = [[key, "autostart_set", {enabled: true}], [key, "desktop_info", {}],
                           ["0000000000000000000a", "desktop_info", {}]];
            return {
              // Same origin as the page: the probe and the key work.
              same: await frameCall({srcdoc: "<p>same</p>"}, calls.slice(1, 2)),
              sandboxed: await frameCall({sandbox: "allow-scripts", srcdoc: "<p>opaque</p>"}, calls),
              data: await frameCall({src: "data:text/html,<p>data</p>"}, calls),
              remote: await frameCall({src: "http://127.0.0.1:%d/frame.html"}, calls),
            };""" % port, runner_args=["--open-frames"])
        self.assertEqual(result["same"], [["ok", {"version": "1.0.1", "os": "linux", "autostart": False}]])
        refused = [["err", "Command autostart_set not allowed by ACL"], ["err", "Command desktop_info not allowed by ACL"],
                   ["err", "invalid invoke key"]]
        for frame in ("sandboxed", "data", "remote"):
            self.assertEqual(result[frame], refused, frame)
        self.assertFalse(os.path.exists(autostart))


class PayloadTest(SessionTest):
    def test_unexpected_payload_kinds_are_refused_and_nothing_breaks(self):
        result = self.session.run(FORGE + """
            const key = "@TEST_INVOKE_KEY@";
            const form = new FormData();
            form.append("file", new Blob(["x"]), "x.txt");
            const out = {
              blob: await forge(key, "desktop_info", new Blob(["{}"])),
              form: await forge(key, "desktop_info", form),
              object: await forge(key, "desktop_info", {}),
              notJson: await forge(key, "notify_permission", "{request: true"),
              bytes: await forge(key, "notify_permission", new Uint8Array([1])),
              // Refusals keep their order: the key, then access, then the payload.
              wrongKeyFirst: await forge("x", "nonexistent", new Blob([])),
              aclBeforePayload: await forge(key, "nonexistent", new Blob([])),
            };
            // Text calls of every size, on either side of where the
            // extension stops sending calls as text, keep their answers and
            // their order of refusals.
            const padded = (n) => JSON.stringify({request: true, pad: "é".repeat(n)});
            out.sizes = [];
            for (const n of [1, 32000, 33000, 100000]) {
              out.sizes.push((await forge(key, "notify_permission", padded(n)))[1]);
              out.sizes.push((await forge("x", "notify_permission", padded(n)))[1]);
              out.sizes.push((await forge(key, "nonexistent", padded(n)))[1]);
            }
            // The old channel is refused without its body being read.
            const schemeCalls = [];
            for (const body of [new Blob(["{}"]), form, "{}"]) {
              try {
                await fetch("ipc://localhost/desktop_info", {method: "POST", body,
                  headers: {"Kewo-Invoke-Key": key}});
                schemeCalls.push("answered");
              } catch (e) { schemeCalls.push("refused"); }
            }
            out.scheme = schemeCalls;
            out.after = await window.__KEWO__.core.invoke("notify_permission", {request: true});
            return out;""")
        kind = '"the IPC payload must be JSON text or raw bytes"'
        self.assertEqual(result, {
            "blob": ["error", kind], "form": ["error", kind], "object": ["error", kind],
            "notJson": ["error", '"the IPC payload is not valid JSON"'],
            "bytes": ["error", '"invalid args `request` for command `notify_permission`: command notify_permission '
                               'expected a value for key request but the IPC call used a bytes payload"'],
            "wrongKeyFirst": ["error", '"invalid invoke key"'],
            "aclBeforePayload": ["error", '"Command nonexistent not allowed by ACL"'],
            "sizes": ['"granted"', '"invalid invoke key"', '"Command nonexistent not allowed by ACL"'] * 4,
            "scheme": ["refused", "refused", "refused"],
            "after": "granted",
        })

    def test_large_calls_keep_their_place_in_line(self):
        # A large call is parsed off the main thread; the small calls made after
        # it still reach the dispatcher after it, and the window keeps answering.
        result = self.session.run("""
            const k = window.__KEWO__.core;
            const order = [];
            const big = {count: 7, pad: "x".repeat(48 << 20)};
            const calls = [
              k.invoke("set_unread", big).then(v => order.push("big:" + v)),
              k.invoke("notify_permission", {request: true}).then(v => order.push("small:" + v)),
              k.invoke("set_unread", {count: -1}).catch(e => order.push("error")),
              k.invoke("take_links").then(v => order.push("links:" + v.length)),
            ];
            await Promise.all(calls);
            const tooLarge = await k.invoke("set_unread", {count: 1, pad: "x".repeat(64 << 20)})
              .then(() => "taken", e => e);
            return {order, tooLarge};""", timeout=120)
        self.assertEqual(result, {"order": ["big:null", "small:granted", "error", "links:0"],
                                  "tooLarge": "the IPC payload could not be read or is too large"})


class BodiesInFlightTest(SessionTest):
    def test_calls_past_the_ceiling_are_refused_before_their_body_is_taken(self):
        # A server that takes connections and answers nothing for a while holds
        # the update checks, and with them their payloads.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]

        def hold():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                threading.Timer(8.0, conn.close).start()
        threading.Thread(target=hold, daemon=True).start()
        pub = os.path.join(self.session.root, "minisign.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", os.path.join(self.session.root, "minisign.key")],
                       check=True, capture_output=True)
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        updater = json.dumps({"endpoints": ["https://127.0.0.1:%d/latest.json" % port], "pubkey": pubkey})
        result = self.session.run("""
            const k = window.__KEWO__.core;
            const body = () => new Uint8Array(60 << 20);
            // 4 x 60 MiB are held; a fifth would take the bridge past 256 MiB.
            const held = [];
            for (let i = 0; i < 4; i++) held.push(k.invoke("update_check", body()).then(() => "answered", () => "failed"));
            const fifth = await k.invoke("update_check", body()).then(() => "taken", e => e);
            const small = await k.invoke("notify_permission", {request: true});
            const settled = await Promise.all(held);
            // Once they are answered their share is free again.
            const again = await k.invoke("set_unread", new Uint8Array(60 << 20)).then(() => "taken", e => e);
            return {fifth, small, settled, again};""", runner_args=["--updater", updater], timeout=120)
        self.assertEqual(result, {
            "fifth": "the IPC payload was refused: too much call data is in flight",
            "small": "granted",
            "settled": ["failed"] * 4,
            "again": "invalid args `count` for command `set_unread`: command set_unread expected a value for key count "
                     "but the IPC call used a bytes payload",
        })


class ListenTest(SessionTest):
    def test_the_handler_is_in_place_before_the_native_listen(self):
        result = self.session.run("""
            const seen = [];
            const pending = window.__KEWO__.event.listen("kewo:links", e => seen.push(e.payload));
            window.__KEWO_EVENT__("kewo:links", 1);
            const un = await pending;
            await un();
            window.__KEWO_EVENT__("kewo:links", 2);
            return seen;""")
        self.assertEqual(result, [1])

    def test_a_refused_listen_takes_its_handler_out(self):
        result = self.session.run("""
            const seen = [];
            let error = null;
            try { await window.__KEWO__.event.listen("kewo:links", e => seen.push(e.payload)); }
            catch (e) { error = e; }
            window.__KEWO_EVENT__("kewo:links", 1);
            return [error, seen];""", runner_args=["--remote", "kewoapp://localhost/index.html"])
        self.assertEqual(result, ["Command plugin:event|listen not allowed by ACL", []])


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
