"""update_check and update_install through the page, against a real HTTPS
server on 127.0.0.1 and signatures made by the real minisign tool."""

import base64
import io
import json
import os
import select
import socket
import subprocess
import tarfile
import textwrap
import threading
import time
import unittest

from harness import SITE_HOST, SOURCE, SessionTest, wait_for

SERVER = os.path.join(SOURCE, "tests", "integration", "updater", "https_server.py")

RECORDER_C = textwrap.dedent("""\
    #include <stdio.h>
    #include <stdlib.h>
    int main(int argc, char** argv) {
      FILE* f = fopen(getenv("KEWO_TEST_RECORD"), "w");
      for (int i = 1; i < argc; ++i) fprintf(f, "%s\\n", argv[i]);
      fclose(f);
      return 0;
    }
    """)


class UpdateTest(SessionTest):
    def setUp(self):
        super().setUp()
        root = self.session.root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www)
        self.cert = os.path.join(root, "cert.pem")
        key = os.path.join(root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        port_file = os.path.join(root, "port")
        self.log = os.path.join(root, "requests.jsonl")
        self.server = subprocess.Popen(["/usr/bin/python3", SERVER, "--root", self.www, "--cert", self.cert, "--key",
                                        key, "--port-file", port_file, "--log", self.log])
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        def port():
            if not os.path.exists(port_file):
                return None
            with open(port_file) as f:
                return f.read().strip()
        self.port = int(wait_for(port, what="the HTTPS server"))
        self.pub = os.path.join(root, "minisign.pub")
        self.sec = os.path.join(root, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.sec], check=True, capture_output=True)
        # The new "AppImage": a program that records the arguments it was started with.
        self.record = os.path.join(root, "restarted-with")
        source = os.path.join(root, "recorder.c")
        with open(source, "w") as f:
            f.write(RECORDER_C)
        self.release = os.path.join(self.www, "Kewo-1.0.2.AppImage")
        subprocess.run(["cc", "-o", self.release, source], check=True)
        self.appimage_dir = os.path.join(root, "apps")
        os.makedirs(self.appimage_dir)
        self.appimage = os.path.join(self.appimage_dir, "Kewo.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(b"\x7fELF the running version")
        os.chmod(self.appimage, 0o755)

    def url(self, path):
        return "https://127.0.0.1:%d/%s" % (self.port, path)

    def sign(self, path, comment):
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", path, "-t", comment], check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def publish(self, manifest):
        with open(os.path.join(self.www, "latest.json"), "w") as f:
            json.dump(manifest, f)

    def runner_args(self):
        with open(self.pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        return ["--updater", json.dumps({"endpoints": [self.url("latest.json")], "pubkey": pubkey}),
                "--package-kind", "appimage"]

    def env(self):
        return {"CURL_CA_BUNDLE": self.cert, "APPIMAGE": self.appimage, "KEWO_TEST_RECORD": self.record}

    def requests(self):
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def test_check_reports_the_release_and_install_without_one_says_no_update(self):
        self.publish({"version": "1.0.2", "platforms": {"linux-x86_64": {"url": self.url("x"), "signature": "x"}}})
        result = self.session.run("""
            const call = (n) => window.__KEWO__.core.invoke(n).then(v => ["ok", v], e => ["err", e]);
            return await call("update_check");""", runner_args=self.runner_args(), extra_env=self.env())
        self.assertEqual(result, ["ok", {"version": "1.0.2", "notes": ""}])
        self.publish({"version": "1.0.1", "platforms": {"linux-x86_64": {"url": self.url("x"), "signature": "x"}}})
        result = self.session.run("""
            const call = (n) => window.__KEWO__.core.invoke(n).then(v => ["ok", v], e => ["err", e]);
            return [await call("update_check"), await call("update_install")];""",
                                  runner_args=self.runner_args(), extra_env=self.env())
        self.assertEqual(result, [["ok", None], ["err", "no_update"]])
        self.assertNotIn("/x", self.requests(), "nothing is downloaded")

    def test_a_signature_for_another_version_is_refused_and_nothing_changes(self):
        signature = self.sign(self.release, "timestamp:1 file:Kewo-1.0.2.AppImage version:1.0.3")
        self.publish({"version": "1.0.2", "platforms": {
            "linux-x86_64": {"url": self.url("Kewo-1.0.2.AppImage"), "signature": signature}}})
        with open(self.appimage, "rb") as f:
            before = f.read()
        result = self.session.run("""
            return await window.__KEWO__.core.invoke("update_install").then(v => ["ok", v], e => ["err", e]);""",
                                  runner_args=self.runner_args(), extra_env=self.env())
        self.assertEqual(result, ["err", "The update was signed for version 1.0.3 but the update endpoint announced "
                                         "version 1.0.2. The endpoint response may have been tampered with to force "
                                         "installing a different release."])
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.record))

    def test_a_good_update_replaces_the_appimage_and_restarts_it_with_the_same_arguments(self):
        signature = self.sign(self.release, "timestamp:1 file:Kewo-1.0.2.AppImage version:1.0.2")
        self.publish({"version": "1.0.2", "notes": "Fixes", "platforms": {
            "linux-x86_64-appimage": {"url": self.url("Kewo-1.0.2.AppImage"), "signature": signature}}})
        proc = self.session.start("""
            window.__KEWO__.core.invoke("update_install");
            await new Promise(() => {});""", ["--hidden"], runner_args=self.runner_args(), extra_env=self.env())
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out.strip(), "", "the call is never answered")
        with open(self.appimage, "rb") as f, open(self.release, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(self.appimage, os.X_OK))
        wait_for(lambda: os.path.exists(self.record) and os.path.getsize(self.record) > 0, what="the restart")
        with open(self.record) as f:
            self.assertEqual(f.read().splitlines(), ["--hidden"])

    def test_a_plainly_signed_archive_installs_the_appimage_inside_and_restarts(self):
        # The recorder made an AppImage by its type marker, inside a tar.gz
        # with a notes file, signed with minisign's own trusted comment (no
        # version stated).
        with open(self.release, "r+b") as f:
            f.seek(8)
            f.write(b"AI\x02")
        archive = os.path.join(self.www, "Kewo-1.0.2.tar.gz")
        with tarfile.open(archive, "w:gz") as tar:
            tar.add(self.release, "Kewo-1.0.2/Kewo.AppImage")
            notes = tarfile.TarInfo("Kewo-1.0.2/NOTES")
            notes.size = 6
            tar.addfile(notes, io.BytesIO(b"notes\n"))
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", archive], check=True, capture_output=True)
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.assertNotIn(b"version:", base64.b64decode(signature))
        self.publish({"version": "1.0.2", "platforms": {
            "linux-x86_64-appimage": {"url": self.url("Kewo-1.0.2.tar.gz"), "signature": signature}}})
        proc = self.session.start("""
            window.__KEWO__.core.invoke("update_install");
            await new Promise(() => {});""", ["--hidden", "kewo://u/a b"], runner_args=self.runner_args(),
                                  extra_env=self.env())
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        with open(self.appimage, "rb") as f, open(self.release, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.stat(self.appimage).st_mode & 0o777, 0o755)
        self.assertEqual(os.listdir(self.appimage_dir), ["Kewo.AppImage"])
        wait_for(lambda: os.path.exists(self.record) and os.path.getsize(self.record) > 0, what="the restart")
        with open(self.record) as f:
            self.assertEqual(f.read().splitlines(), ["--hidden", "kewo://u/a b"])


class ConnectProxy:
    """An HTTP CONNECT proxy on 127.0.0.1 that records the address each tunnel
    asks for and takes every tunnel to one local port."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.asked = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode()
            method, address = line.split(" ")[:2]
            self.asked.append(address)
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", self.target_port)) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                ends = [client, upstream]
                while True:
                    ready, _, _ = select.select(ends, [], [], 30)
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        (upstream if end is client else client).sendall(data)

    def close(self):
        self.sock.close()


class ShippedUpdaterTest(SessionTest):
    """The updater section as the build ships it (no test override): the
    release manifest is asked for on the site host, through a local proxy
    that stands in for the network, and the shipped key parses."""

    def test_the_shipped_endpoint_on_the_site_host_with_the_shipped_key(self):
        root = self.session.root
        www = os.path.join(root, "www")
        os.makedirs(os.path.join(www, "desktop"))
        cert, key = os.path.join(root, "site.pem"), os.path.join(root, "site.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + SITE_HOST,
                        "-addext", "subjectAltName=DNS:" + SITE_HOST], check=True, capture_output=True)
        port_file, log = os.path.join(root, "port"), os.path.join(root, "requests.jsonl")
        server = subprocess.Popen(["/usr/bin/python3", SERVER, "--root", www, "--cert", cert, "--key", key,
                                   "--port-file", port_file, "--log", log])
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        def read_port():
            if not os.path.exists(port_file):
                return None
            with open(port_file) as f:
                return f.read().strip()
        port = int(wait_for(read_port, what="the HTTPS server"))
        proxy = ConnectProxy(port)
        self.addCleanup(proxy.close)
        proxy_url = "http://127.0.0.1:%d" % proxy.port
        env = {"CURL_CA_BUNDLE": cert, "https_proxy": proxy_url, "HTTPS_PROXY": proxy_url, "no_proxy": "",
               "NO_PROXY": ""}
        script = """
            const call = (n) => window.__KEWO__.core.invoke(n).then(v => ["ok", v], e => ["err", e]);
            return await call("update_check");"""
        with open(os.path.join(www, "desktop", "latest.json"), "w") as f:
            json.dump({"version": "1.0.2", "notes": "Shipped",
                       "platforms": {"linux-x86_64": {"url": "https://%s/x" % SITE_HOST, "signature": "x"}}}, f)
        self.assertEqual(self.session.run(script, extra_env=env), ["ok", {"version": "1.0.2", "notes": "Shipped"}])
        with open(os.path.join(www, "desktop", "latest.json"), "w") as f:
            json.dump({"version": "1.0.1", "url": "https://%s/x" % SITE_HOST, "signature": "x"}, f)
        self.assertEqual(self.session.run(script, extra_env=env), ["ok", None])
        self.assertEqual(proxy.asked, [SITE_HOST + ":443"] * 2)
        with open(log) as f:
            requests = [json.loads(line) for line in f if line.strip()]
        self.assertEqual([(r["path"], r["accept"]) for r in requests], [("/desktop/latest.json", "application/json")] * 2)


if __name__ == "__main__":
    unittest.main()
