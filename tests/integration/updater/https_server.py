#!/usr/bin/env python3
"""HTTPS test server for the updater on 127.0.0.1 (standard library only).

Serves files from --root: GET /a/b answers the file root/a/b. Beside a file,
"<name>.status" holds a status to answer instead of 200 and "<name>.location"
a redirect target (answered with 302), "<name>.chunked" asks for the file
sent in chunks without a Content-Length, and "<name>.endless" for chunks of
the file repeated until the client stops. A missing file answers 404. Every
request is appended to --log as one JSON line (method, path, accept header).
The chosen port is written to --port-file once the server listens.
"""
import argparse
import json
import os
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def read(self, path):
            try:
                with open(path, "rb") as f:
                    return f.read()
            except OSError:
                return None

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(json.dumps({"method": "GET", "path": self.path,
                                      "accept": self.headers.get("Accept", "")}) + "\n")
            rel = self.path.split("?", 1)[0].lstrip("/")
            path = os.path.realpath(os.path.join(root, rel))
            if not path.startswith(root + os.sep):
                return self.answer(404, b"")
            location = self.read(path + ".location")
            if location is not None:
                return self.answer(302, b"", [("Location", location.decode().strip())])
            status = self.read(path + ".status")
            body = self.read(path)
            if status is not None:
                return self.answer(int(status), body or b"")
            if body is None:
                return self.answer(404, b"not found")
            if os.path.exists(path + ".chunked") or os.path.exists(path + ".endless"):
                return self.chunked(body, endless=os.path.exists(path + ".endless"))
            self.answer(200, body)

        def chunked(self, body, endless):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 16384
            try:
                while True:
                    for i in range(0, len(body), step):
                        piece = body[i:i + step]
                        self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    if not endless or not body:
                        break
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the client stopped reading

        def answer(self, status, body, headers=()):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status not in (204, 304):
                self.wfile.write(body)

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that give up (refused certificate, size limit) are expected

    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
