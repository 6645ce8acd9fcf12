#!/usr/bin/env python3
"""Plays GitHub's release API and asset downloads from a routes file, on 127.0.0.1 only.

usage: fixture_server.py ROUTES_JSON REQUEST_LOG

ROUTES_JSON maps a request path to a response:
  status        HTTP status (200)
  body          text of the body, or
  body_hex      its bytes in hex, or
  file          path of a file whose bytes are the body
  template      true: "{base}" in the body becomes http://127.0.0.1:<port>
  location      a Location header (for redirects)
  cut_at        announce the whole body's length, send this many bytes, hang up
  stall_after   send this many bytes, then wait stall_seconds (30) before the rest
  delay         seconds to wait before answering at all
  endless       true: no Content-Length; after the body, spaces without end
                until the client hangs up
Every request is appended to REQUEST_LOG as "<path>\t<User-Agent>".
The chosen port is printed on standard output once the server listens.
"""
import http.server
import json
import socket
import sys
import threading
import time


def main():
    routes_path, log_path = sys.argv[1], sys.argv[2]
    with open(routes_path, encoding="utf-8") as f:
        routes = json.load(f)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.path}\t{self.headers.get('User-Agent', '')}\n")
            route = routes.get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            elif "body_hex" in route:
                body = bytes.fromhex(route["body_hex"])
            else:
                body = route.get("body", "").encode("utf-8")
            time.sleep(route.get("delay", 0))
            if route.get("template"):
                body = body.replace(b"{base}", self.server.base.encode())
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"].replace("{base}", self.server.base))
            if not route.get("endless"):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                if route.get("endless"):
                    self.wfile.write(body)
                    filler = b" " * 65536
                    while True:
                        self.wfile.write(filler)
                if "cut_at" in route:
                    self.wfile.write(body[: route["cut_at"]])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if "stall_after" in route:
                    self.wfile.write(body[: route["stall_after"]])
                    self.wfile.flush()
                    time.sleep(route.get("stall_seconds", 30))
                    self.wfile.write(body[route["stall_after"]:])
                    return
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    server.base = f"http://127.0.0.1:{server.server_address[1]}"
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
