"""The scenario files of the stand-in's provider parts, parsed once per content: a few hundred
requests at once would otherwise each parse the same large file."""
import json
import threading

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
