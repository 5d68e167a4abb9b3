#!/usr/bin/env python3
"""An HTTPS stand-in on 127.0.0.1 that serves the files of a folder, for tests.

Usage: https_standin.py ROOT CERT KEY PORT_FILE [--keep-alive] [--service]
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

AWS: with an "aws" entry in routes.json, every request must carry a valid Signature Version 4
for the EC2 query API, checked here on its own (see AwsVerifier); a request that fails the
check gets a 401 AuthFailure reply. A passing request's route is looked up first as
"<region> <path>", then as the path.
  "aws": {"key_id": "AK…", "secret": "…", "session_token": null | "…",
          "now": "20250102T030405Z" (the verifier's clock; default the system's),
          "tamper": "query" | "host" (the verifier sees the request altered in that part)}
The request log then also holds the x-amz-date and x-amz-security-token headers, the Host
header, "aws": "ok" or why the check failed, and "canonical_query": whether the URL's query
was already in canonical form.

--service plays the maker's service instead, in memory (see standin_service.py).

The Google Cloud and Azure APIs are played from scenario files of their own (see
standin_google.py and standin_azure.py) when those files exist.
"""
import calendar
import hashlib
import hmac
import http.server
import json
import re
import os
import ssl
import sys
import threading
import time
import urllib.parse


class AwsVerifier:
    """Signature Version 4 as the EC2 query API checks it, written apart from the client's."""

    EMPTY_HASH = hashlib.sha256(b"").hexdigest()
    AUTH = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([a-z0-9-]{1,32})/([a-z0-9]+)/aws4_request, "
                      r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")

    def __init__(self, config):
        self.config = config

    @staticmethod
    def canonical_query(raw):
        pairs = []
        for piece in raw.split("&") if raw else []:
            key, _, value = piece.partition("=")
            pairs.append((urllib.parse.quote(urllib.parse.unquote(key), safe="-_.~"),
                          urllib.parse.quote(urllib.parse.unquote(value), safe="-_.~")))
        return "&".join(k + "=" + v for k, v in sorted(pairs))

    def now(self):
        if "now" in self.config:
            return calendar.timegm(time.strptime(self.config["now"], "%Y%m%dT%H%M%SZ"))
        return time.time()

    def check(self, path, headers):
        """The region the request was signed for, or raises ValueError with the reason."""
        cfg = self.config
        target, _, query = path.partition("?")
        host = headers.get("Host", "")
        if cfg.get("tamper") == "query":
            query += "&Injected=1"
        if cfg.get("tamper") == "host":
            host = "ec2.elsewhere.example"
        m = self.AUTH.match(headers.get("Authorization", ""))
        if not m:
            raise ValueError("no SigV4 authorization header")
        key_id, date, region, service, signed, signature = m.groups()
        if key_id != cfg["key_id"]:
            raise ValueError("unknown access key")
        if service != "ec2":
            raise ValueError("wrong service")
        stamp = headers.get("x-amz-date", "")
        try:
            sent = calendar.timegm(time.strptime(stamp, "%Y%m%dT%H%M%SZ"))
        except ValueError:
            raise ValueError("bad x-amz-date")
        if stamp[:8] != date or abs(sent - self.now()) > 300:
            raise ValueError("request time too far off")
        names = signed.split(";")
        token = cfg.get("session_token")
        wanted = ["host", "x-amz-date"] + (["x-amz-security-token"] if token else [])
        if names != wanted:
            raise ValueError("signed headers " + signed)
        if token and headers.get("x-amz-security-token") != token:
            raise ValueError("wrong session token")
        if not token and headers.get("x-amz-security-token") is not None:
            raise ValueError("unexpected session token")
        values = {"host": host}
        canonical_headers = "".join(
            n + ":" + " ".join((values[n] if n in values else headers.get(n, "")).split()) + "\n" for n in names)
        request = "\n".join(["GET", target or "/", self.canonical_query(query), canonical_headers, signed,
                             self.EMPTY_HASH])
        scope = "/".join([date, region, service, "aws4_request"])
        to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope, hashlib.sha256(request.encode()).hexdigest()])
        key = ("AWS4" + cfg["secret"]).encode()
        for part in (date, region, service, "aws4_request"):
            key = hmac.new(key, part.encode(), hashlib.sha256).digest()
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, signature):
            raise ValueError("signature does not match")
        return region


AUTH_FAILURE = ('<?xml version="1.0" encoding="UTF-8"?>\n<Response><Errors><Error><Code>AuthFailure</Code>'
                '<Message>{}</Message></Error></Errors><RequestID>standin</RequestID></Response>')


def aws_route(handler, routes, record):
    """Checks the signature when AWS is configured: (a route, or an AuthFailure reply)."""
    record.update({"host": handler.headers.get("Host"),
                   "x_amz_date": handler.headers.get("x-amz-date"),
                   "x_amz_security_token": handler.headers.get("x-amz-security-token")})
    try:
        region = AwsVerifier(routes["aws"]).check(handler.path, handler.headers)
    except ValueError as why:
        record["aws"] = str(why)
        return {"body": AUTH_FAILURE.format(why), "status": 401}
    record["aws"] = "ok"
    query = handler.path.partition("?")[2]
    record["canonical_query"] = query == AwsVerifier.canonical_query(query)
    return routes.get(region + " " + handler.path, routes.get(handler.path, {}))

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import standin_azure  # noqa: E402
import standin_google  # noqa: E402
import standin_service  # noqa: E402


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
        if self.server.service:
            standin_service.handle(self, "GET")
            return
        root = self.server.root
        routes = {}
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            pass
        record = {"path": self.path,
                  "authorization": self.headers.get("Authorization"),
                  "user_agent": self.headers.get("User-Agent"),
                  "connection": self.connection_number}
        route = aws_route(self, routes, record) if "aws" in routes else routes.get(self.path, {})
        with self.server.lock:
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            with open(os.path.join(root, "requests.jsonl"), "a") as log:
                log.write(json.dumps(record) + "\n")
        if standin_google.handle(self) or standin_azure.handle(self):
            return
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

    def _service(method):
        # Files and scenarios answer GET only, as the base class would.
        return lambda self: (standin_service.handle(self, method) if self.server.service else
                             self.send_error(501, "Unsupported method (%r)" % self.command))

    do_POST = _service("POST")
    do_PUT = _service("PUT")
    do_DELETE = _service("DELETE")
    del _service


def main():
    root, cert, key, port_file = sys.argv[1:5]
    # Imports send a few hundred requests at once; a short listen queue would drop them.
    http.server.ThreadingHTTPServer.request_queue_size = 512
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    server.keep_alive = "--keep-alive" in sys.argv[5:]
    server.service = "--service" in sys.argv[5:]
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
