"""The page server and the content security policy, seen from a real page."""

import base64
import hashlib
import os
import unittest

from harness import API_HOST, MEDIA_HOST, SOURCE, SessionTest

FIXTURE = os.path.join(SOURCE, "tests", "web-fixture")

FETCH = """
const get = async (path) => {
  const r = await fetch(path);
  const body = await r.arrayBuffer();
  return {status: r.status, type: r.headers.get("Content-Type"), csp: r.headers.get("Content-Security-Policy"),
          size: body.byteLength, head: new TextDecoder().decode(body.slice(0, 64))};
};
"""


class PageServerTest(SessionTest):
    def test_paths_types_and_fallbacks(self):
        result = self.session.run(FETCH + """
            const out = {};
            for (const p of ["kewoapp://localhost", "/", "/index.html", "/legal/terms", "/legal",
                             "/no/such/page?x=1#frag", "/legal/terms%2Ehtml", "/assets/app-2nyb9EWx.js",
                             "/assets/app-v1MyshHT.css", "/assets/crypto-zPWfD3p2.wasm", "/manifest.webmanifest",
                             "/version.json", "/icon.png", "/intro-poster.jpg", "/intro.mp4", "/intro.webm"]) {
              out[p] = await get(p);
            }
            const terms = await (await fetch("/legal/terms.html")).text();
            const index = await (await fetch("/index.html")).text();
            out.termsMatch = (await (await fetch("/legal/terms")).text()) === terms;
            out.legalIsIndex = (await (await fetch("/legal")).text()) === index;
            out.unknownIsIndex = (await (await fetch("/no/such/page?x=1#frag")).text()) === index;
            return out;""")
        for path in ("kewoapp://localhost", "/", "/index.html", "/legal", "/no/such/page?x=1#frag"):
            self.assertEqual(result[path]["status"], 200, path)
            self.assertEqual(result[path]["type"], "text/html", path)
            self.assertIsNotNone(result[path]["csp"], path)
        self.assertTrue(result["termsMatch"])
        self.assertTrue(result["legalIsIndex"])
        self.assertTrue(result["unknownIsIndex"])
        self.assertEqual(result["/legal/terms%2Ehtml"]["type"], "text/html")
        self.assertIsNotNone(result["/legal/terms%2Ehtml"]["csp"])
        expected = {
            "/assets/app-2nyb9EWx.js": "text/javascript",
            "/assets/app-v1MyshHT.css": "text/css",
            "/assets/crypto-zPWfD3p2.wasm": "application/wasm",
            "/manifest.webmanifest": "text/html",
            "/version.json": "application/json",
            "/icon.png": "image/png",
            "/intro-poster.jpg": "image/jpeg",
            "/intro.mp4": "video/mp4",
            "/intro.webm": "video/webm",
        }
        for path, content_type in expected.items():
            self.assertEqual(result[path]["type"], content_type, path)
            self.assertIsNone(result[path]["csp"], path)
            self.assertGreater(result[path]["size"], 0, path)

    def test_the_start_page_policy(self):
        result = self.session.run("""
            const r = await fetch("/index.html");
            return r.headers.get("Content-Security-Policy");""")
        directives = dict(d.split(" ", 1) for d in result.split("; "))
        self.assertEqual(directives["style-src"], "'self' 'unsafe-inline'")
        script = directives["script-src"].split(" ")
        self.assertEqual(script[:2], ["'self'", "'wasm-unsafe-eval'"])
        hashes = script[2:]
        scripts = [os.path.join(d, f) for d, _, files in os.walk(FIXTURE) for f in files if f.endswith(".js")]
        self.assertEqual(len(hashes), len(scripts), "one hash source per script file of the fixture")
        self.assertEqual(hashes, sorted(hashes))
        digests = []
        for path in scripts:
            with open(path, "rb") as f:
                digests.append("'sha256-%s'" % base64.b64encode(hashlib.sha256(f.read()).digest()).decode())
        self.assertEqual(hashes, sorted(digests))
        self.assertTrue(all(h.startswith("'sha256-") and h.endswith("='") and len(h) == 53 for h in hashes))
        self.assertEqual(directives["connect-src"],
                         "'self' ipc: http://ipc.localhost https://{api} wss://{api} https://{media} wss://{media}"
                         .format(api=API_HOST, media=MEDIA_HOST))
        self.assertEqual(directives["frame-src"], "'none'")
        self.assertEqual(len(directives), 13)

    def test_webkit_enforces_the_policy(self):
        result = self.session.run("""
            const inline = document.createElement("script");
            inline.textContent = "window.injectedRan = true;";
            document.head.appendChild(inline);
            let blocked;
            try { await fetch("https://elsewhere.example/"); blocked = false; } catch (e) { blocked = true; }
            return {
              fileRan: window.kewoFixture && window.kewoFixture.loaded === true,
              inlineRan: window.injectedRan === true,
              fetchBlocked: blocked,
              wasm: await window.kewoFixture.wasmAnswer(),
              evalResult: window.kewoFixture.tryEval(),
            };""")
        self.assertEqual(result, {"fileRan": True, "inlineRan": False, "fetchBlocked": True, "wasm": 42,
                                  "evalResult": "EvalError"})

    def test_a_second_window_is_served_the_same(self):
        result = self.session.run(FETCH + """
            return {page: location.href, title: document.title, index: await get("/index.html"),
                    script: await get("/assets/crypto-zPWfD3p2.wasm"), unknown: await get("/nope")};""",
                                  runner_args=["--remote", "kewoapp://localhost/legal/terms"])
        self.assertEqual(result["page"], "kewoapp://localhost/legal/terms")
        self.assertEqual((result["index"]["status"], result["index"]["type"]), (200, "text/html"))
        self.assertIsNotNone(result["index"]["csp"])
        self.assertEqual(result["script"]["type"], "application/wasm")
        self.assertEqual(result["unknown"]["type"], "text/html")


if __name__ == "__main__":
    unittest.main()
