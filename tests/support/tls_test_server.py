#!/usr/bin/python3
"""An HTTPS server on the loopback address for the web request tests.

Usage: tls_test_server.py CERT KEY LOG
Listens on 127.0.0.1 at a free port, prints the port on a line of its own,
then serves until it is terminated. Every request is appended to LOG as one
JSON line (method, path, content type, body). The first path element picks
the answer:

  /echo/            200, "a=1\\nb = 2\\n"
  /empty/           200, no body
  /answer/<text>    200, <text> URL-decoded (the update check's answers)
  /status/<code>/   <code>, "status <code>"
  /moved/           301 to /echo/ on this server
  /moved-http/      301 to http://127.0.0.1:<port>/echo/
  /loop/            301 to /loop/
  /big/             200, 100 KiB
  /stall/           200 headers, then nothing for 60 s
"""
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    cert, key, log_path = sys.argv[1:4]
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, body):
            entry = {
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "body": body.decode("latin-1"),
            }
            with log_lock, open(log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

        def answer(self, code, body=b"", headers=()):
            self.send_response(code)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length else b""
            self.record(body)
            parts = [p for p in self.path.split("?")[0].split("/") if p]
            first = parts[0] if parts else ""
            port = self.server.server_address[1]
            if first == "echo":
                self.answer(200, b"a=1\nb = 2\n")
            elif first == "empty":
                self.answer(200)
            elif first == "answer":
                text = urllib.parse.unquote(parts[1] if len(parts) > 1 else "")
                self.answer(200, text.encode("utf-8"))
            elif first == "status":
                code = int(parts[1])
                self.answer(code, ("status %d" % code).encode())
            elif first == "moved":
                self.answer(301, headers=[("Location", "/echo/")])
            elif first == "moved-http":
                self.answer(301, headers=[("Location", "http://127.0.0.1:%d/echo/" % port)])
            elif first == "loop":
                self.answer(301, headers=[("Location", "/loop/")])
            elif first == "big":
                self.answer(200, b"k=" + b"v" * (100 * 1024))
            elif first == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.flush()
                time.sleep(60)
            else:
                self.answer(404)

        do_GET = handle_any
        do_POST = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
