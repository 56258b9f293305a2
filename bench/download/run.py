#!/usr/bin/env python3
"""Peak memory of an update download held in memory, with and without a
Content-Length: the updater's http_get beside a std::string baseline, against
a local HTTPS server on 127.0.0.1. Prints a table; see bench/README.md."""
import argparse
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MIB = 1 << 20


def serve(cert, key):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            # /sized/N: N MiB with a Content-Length; /chunked/N: N MiB without
            # one; /endless: chunks until the client stops.
            parts = self.path.strip("/").split("/")
            block = b"\x5a" * MIB
            self.send_response(200)
            if parts[0] == "sized":
                n = int(parts[1])
                self.send_header("Content-Length", str(n * MIB))
                self.end_headers()
                for _ in range(n):
                    self.wfile.write(block)
                return
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            n = int(parts[1]) if parts[0] == "chunked" else 1 << 40
            try:
                for _ in range(n):
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--mib", type=int, default=256, help="size of the sized and chunked downloads")
    ap.add_argument("--cap-mib", type=int, default=1024, help="download cap (the endless body stops here)")
    ap.add_argument("--json")
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "download", "bench_download")
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        port = serve(cert, key)
        env = dict(os.environ, CURL_CA_BUNDLE=cert)
        rows = []
        for path in ("sized/%d" % args.mib, "chunked/%d" % args.mib, "endless"):
            for mode in ("grow", "string"):
                url = "https://127.0.0.1:%d/%s" % (port, path)
                out = subprocess.run([program, mode, url, str(args.cap_mib * MIB)], env=env, check=True,
                                     capture_output=True, text=True).stdout
                row = json.loads(out)
                row["path"] = path
                rows.append(row)
                print("%-14s %-6s %8.1f MiB in %6.2f s   peak RSS %8.1f MiB%s" % (
                    path, mode, row["bytes"] / MIB, row["seconds"], row["peak_rss_kib"] / 1024,
                    "  (stopped at the cap)" if row.get("stopped") else ""))
                sys.stdout.flush()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(rows, f, indent=2)


if __name__ == "__main__":
    main()
