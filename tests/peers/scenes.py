"""What the stand-in's provider parts share: their scenario files, parsed once per content (a
few hundred requests at once would otherwise each parse the same large file), the latency,
the bearer token check, exact answers and a JSON answer."""
import json
import os
import threading
import time

_lock = threading.Lock()
_parsed = {}


def load(path):
    """The scenario at `path`, or None when there is none."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    with _lock:
        cached = _parsed.get(path)
        if cached is None or cached[0] != data:
            cached = (data, json.loads(data))
            _parsed[path] = cached
        return cached[1]


def send(handler, status, body, headers=None):
    """`body` as it stands when it is a text, else as JSON."""
    data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
    handler.send_response(status)
    for name, value in (headers or {}).items():
        handler.send_header(name, value)
    handler.send_header("Content-Type", "application/json; charset=UTF-8")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


# What enter() gives for a request it has answered itself.
ANSWERED = object()


def enter(handler, file_name, refusal):
    """The scenario in ROOT/`file_name` once its latency has passed; None when there is none.
    A wrong bearer token gets 401 with `refusal`, and a path of the scenario's "bodies" its
    exact answer: both give ANSWERED."""
    scene = load(os.path.join(handler.server.root, file_name))
    if scene is None:
        return None
    time.sleep(scene.get("latency", 0))
    if handler.headers.get("Authorization") != "Bearer " + scene.get("token", ""):
        send(handler, 401, refusal)
        return ANSWERED
    exact = scene.get("bodies", {}).get(handler.path)
    if exact is not None:
        send(handler, exact.get("status", 200), exact["body"], exact.get("headers"))
        return ANSWERED
    return scene
