#!/usr/bin/env python3
"""An HTTPS stand-in on 127.0.0.1 that serves the files of a folder, for tests.

Usage: https_standin.py ROOT CERT KEY PORT_FILE [--keep-alive]
Listens on a free port, writes it to PORT_FILE once it accepts connections, and serves GET
PATH from ROOT/PATH. ROOT/routes.json (read on every request) may shape the answer of a path
(the path with its query, as the client sent it):
  {"/pkg": {"file": "other", "body": "inline text", "status": 404,
            "length": "none" | "wrong" | "bogus", "redirect": "http://…", "delay": 1.5}}
"length": "none" sends no Content-Length (the body ends with the connection), "wrong" one
larger than the body (a truncated transfer), "bogus" a value that is not a number. "delay"
waits that many seconds before answering. Every request's path is appended to
ROOT/requests.log, and one JSON line per request to ROOT/requests.jsonl: its path, its
Authorization and User-Agent headers and the number of the TCP connection it came on
(connections are counted from 1 in the order they were accepted). --keep-alive answers in
HTTP/1.1 and keeps connections open; otherwise each answer ends its connection.
The Google Cloud and Azure APIs are played from scenario files of their own (see
standin_google.py and standin_azure.py) when those files exist.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import standin_azure  # noqa: E402
import standin_google  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    # Headers and body go out in two writes; with Nagle's algorithm the body would wait for
    # the client's delayed acknowledgement on a kept-alive connection.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def setup(self):
        # The handshake runs here, on the connection's own thread, so that many clients
        # connecting at once are not served one after another.
        self.request.do_handshake()
        super().setup()
        with self.server.lock:
            self.server.connections += 1
            self.connection_number = self.server.connections
        if self.server.keep_alive:
            self.protocol_version = "HTTP/1.1"

    def do_GET(self):
        root = self.server.root
        with self.server.lock:
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            with open(os.path.join(root, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "authorization": self.headers.get("Authorization"),
                                      "user_agent": self.headers.get("User-Agent"),
                                      "connection": self.connection_number}) + "\n")
        if standin_google.handle(self) or standin_azure.handle(self):
            return
        routes = {}
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            pass
        route = routes.get(self.path, {})
        if "delay" in route:
            time.sleep(route["delay"])
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = route.get("file", self.path.lstrip("/"))
        path = os.path.realpath(os.path.join(root, name))
        if "body" in route:
            body, status = route["body"].encode(), route.get("status", 200)
        elif not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
            body, status = b"not found\n", 404
        else:
            with open(path, "rb") as f:
                body = f.read()
            status = route.get("status", 200)
        self.send_response(status)
        length = route.get("length")
        if length is None:
            self.send_header("Content-Length", str(len(body)))
        elif length == "wrong":
            self.send_header("Content-Length", str(len(body) + 1000))
        elif length == "bogus":
            self.send_header("Content-Length", "12abc")
        self.end_headers()
        self.wfile.write(body)


def main():
    root, cert, key, port_file = sys.argv[1:5]
    # Imports send a few hundred requests at once; a short listen queue would drop them.
    http.server.ThreadingHTTPServer.request_queue_size = 512
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    server.keep_alive = "--keep-alive" in sys.argv[5:]
    server.lock = threading.Lock()
    server.connections = 0
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
