"""update_check and update_install through the page, against a real HTTPS
server on 127.0.0.1 and signatures made by the real minisign tool."""

import base64
import json
import os
import subprocess
import textwrap
import time
import unittest

from harness import SOURCE, SessionTest, wait_for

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


if __name__ == "__main__":
    unittest.main()
