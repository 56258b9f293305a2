"""Which pages get the bridge, and the navigation guard in the real web view:
every way a page can leave for a server on 127.0.0.1 is refused before any
request leaves, while the application's own pages load."""

import http.server
import json
import threading
import unittest

from harness import SessionTest

SETTLE_MS = 1500


class LocalServer:
    """An HTTP server on 127.0.0.1 that records every request it is sent; as a
    proxy it answers for any host, so pages on `kewoapp.localhost` come from it."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                server.requests.append((self.command, self.headers.get("Host"), self.path))
                body = b"<!doctype html><title>local server</title><p>not the application"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        return [path for _, _, path in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# Each way out, as a statement run in the page; SERVER stands for the server's origin.
WAYS_OUT = {
    "location": 'location.href = SERVER + "/location";',
    "anchor": 'const a = document.createElement("a"); a.href = SERVER + "/anchor"; a.textContent = "out";'
              'document.body.appendChild(a); a.click();',
    "window.open": 'out.opened = window.open(SERVER + "/open") !== null;',
    "form": 'const f = document.createElement("form"); f.method = "get"; f.action = SERVER + "/form";'
            'document.body.appendChild(f); f.submit();',
    "meta refresh": 'const m = document.createElement("meta"); m.httpEquiv = "refresh";'
                    'm.content = "0;url=" + SERVER + "/meta"; document.head.appendChild(m);',
    "iframe": 'const i = document.createElement("iframe"); i.src = SERVER + "/iframe";'
              'document.body.appendChild(i);',
}


def ways_out_script(server, names):
    statements = "\n".join("try { %s } catch (e) { out.errors.push(%s + ': ' + e); }" % (WAYS_OUT[n], json.dumps(n))
                           for n in names)
    return """
        const SERVER = %s;
        const start = location.href;
        const out = {errors: []};
        %s
        await new Promise(r => setTimeout(r, %d));
        out.stayed = location.href === start;
        return out;""" % (json.dumps(server.origin), statements, SETTLE_MS)


class NavigationGuardTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.server = LocalServer()
        self.addCleanup(self.server.close)

    def test_every_way_out_is_refused_and_the_server_sees_nothing(self):
        # Without the policy nothing but the guard stands in the way; with it, as shipped.
        for policy in (False, True):
            with self.subTest(policy=policy):
                result = self.session.run(ways_out_script(self.server, WAYS_OUT),
                                          runner_args=[] if policy else ["--no-policy"])
                self.assertEqual(result, {"errors": [], "opened": False, "stayed": True})
                self.assertEqual(self.server.requests, [])

    def test_where_navigation_is_admitted_each_way_but_window_open_reaches_the_server(self):
        # The same page in a window whose guard admits everything: the checks
        # above would see each of these requests. New windows are refused by
        # the window itself, whatever the guard says.
        for name in WAYS_OUT:
            with self.subTest(way_out=name):
                before = len(self.server.requests)
                proc = self.session.start(ways_out_script(self.server, [name]), timeout=15,
                                          runner_args=["--no-policy", "--remote", "kewoapp://localhost/legal/terms"])
                proc.communicate(timeout=45)
                paths = self.server.paths()[before:]
                if name == "window.open":
                    self.assertEqual(paths, [])
                else:
                    self.assertIn("/" + name.split()[0] + ("?" if name == "form" else ""), paths)

    def test_own_pages_load(self):
        result = self.session.run("""
            const frame = document.createElement("iframe");
            frame.src = "/legal/terms?from=frame#top";
            const loaded = new Promise(r => frame.onload = r);
            document.body.appendChild(frame);
            await loaded;
            return [location.href, frame.contentDocument.location.pathname, frame.contentDocument.title !== ""];""",
                                  runner_args=["--no-policy", "--navigate", "kewoapp://localhost/legal/terms"])
        self.assertEqual(result, ["kewoapp://localhost/legal/terms", "/legal/terms", True])
        self.assertEqual(self.server.requests, [])


class BridgeOriginTest(SessionTest):
    def test_every_page_of_the_own_origin_gets_the_bridge(self):
        for address in ("kewoapp://localhost", "kewoapp://localhost?x=1", "kewoapp://localhost#top",
                        "kewoapp://localhost/", "kewoapp://localhost/legal/terms?a=b#c"):
            with self.subTest(address=address):
                result = self.session.run("""
                    const info = await window.__KEWO__.core.invoke("desktop_info");
                    return [location.href, typeof info, typeof window.__KEWO__.deepLink];""",
                                          runner_args=["--navigate", address])
                self.assertEqual(result, [address, "object", "object"])

    def test_the_network_forms_of_the_local_host_never_get_it(self):
        server = LocalServer()
        self.addCleanup(server.close)
        proxy = {"http_proxy": server.origin, "GIO_USE_PROXY_RESOLVER": "libproxy", "no_proxy": ""}
        for address in ("http://kewoapp.localhost/", "http://kewoapp.localhost:8080/page?x#y"):
            with self.subTest(address=address):
                result = self.session.run("return [document.title, typeof window.__KEWO__];", extra_env=proxy,
                                          runner_args=["--remote", address])
                self.assertEqual(result, ["local server", "undefined"])
        self.assertEqual([host for _, host, _ in server.requests], ["kewoapp.localhost", "kewoapp.localhost:8080"])


if __name__ == "__main__":
    unittest.main()
