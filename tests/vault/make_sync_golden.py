#!/usr/bin/env python3
"""Writes golden/sync_plain.txt: the synced plaintext, the keyed hashes and the field
fingerprints of one item of each kind, computed apart from our C++ code.

The plaintext rules (key order, left-out defaults, sorted settings) are written out again here
in Python; json.dumps gives the same escapes, and bytes.decode(errors="replace") the same
U+FFFD for each broken UTF-8 sequence. Run it only when a case is added: a changed line means
every synced item would be pushed again.

Each line: case, display name, plaintext, hash (personal key), hash (team key), fingerprints
as a compact JSON object, separated by tabs.
"""

import hashlib
import hmac
import json
from pathlib import Path

HASH_KEY = bytes(range(32))
TEAM_ID = "0f1e2d3c-4b5a-4697-8877-665544332211"
TEAM_KEY = hmac.new(HASH_KEY, b"zarn/team-scope/v1:" + TEAM_ID.encode(), hashlib.sha256).digest()
BROKEN = b"ok \xff \xe2\x82 end \xed\xa0\x80 \x7f \xf0\x9f\x98\x80 \xf0\x9f".decode("utf-8", errors="replace")
SECRET = 'pa"ss\\\n\t\x01\x1f\b\f\r'


def text(v):
    return json.dumps(v, ensure_ascii=False, separators=(",", ":"))


def tunnel(host_id, name, local_port, remote_host, remote_port, auto_start, kind="local", local_host="localhost"):
    d = {"host_id": host_id, "name": name, "local_port": local_port, "remote_host": remote_host,
         "remote_port": remote_port, "auto_start": auto_start}
    if kind != "local":
        d["kind"] = kind
    if local_host != "localhost":
        d["local_host"] = local_host
    return d, name


def proxy(p):
    if p["type"] == "command":
        return {"type": "command", "command": p["command"]}
    return {"type": p["type"], "host": p["host"], "port": p["port"], "username": p["username"]}


def ai(a):
    out = {}
    for k in ("agent", "dir", "resume", "yolo", "custom", "plain_open", "uploads"):
        if a.get(k):
            out[k] = a[k]
    return out


def host(name, hostname, port, username, auth_type, group_id=None, color="", secret=None, key=None, **o):
    d = {"name": name, "hostname": hostname, "port": port, "username": username, "group_id": group_id,
         "color": color, "auth_type": auth_type, "secret": secret, "key": key}
    rules = [("jump_host_id", None), ("agent_forward", False), ("kind", "ssh"), ("prod", False),
             ("sort_order", 0), ("os", None), ("tags", []), ("startup", None), ("env", []), ("proxy", None),
             ("proxy_secret", None), ("notes", None), ("theme_id", None), ("compress", False), ("attach", None),
             ("sftp_only", False), ("cert", None), ("ai", None)]
    for k, default in rules:
        v = o.get(k, default)
        if v == default:
            continue
        if k == "env":
            v = [{"name": n, "value": val} for n, val in v]
        elif k == "proxy":
            v = proxy(v)
        elif k == "ai":
            v = ai(v)
        d[k] = v
    return d, name


CASES = [
    ("snippet", "snippet", ({"name": "uptime", "command": "uptime"}, "uptime")),
    ("tunnel-localhost", "tunnel", tunnel("h1", "db", 5432, "db.invalid", 5432, False)),
    ("tunnel-loopback", "tunnel", tunnel("h1", "db2", 5433, "db.invalid", 5432, True, local_host="127.0.0.1")),
    ("tunnel-dynamic", "tunnel", tunnel("h1", "socks", 1080, "", 0, False, kind="dynamic")),
    ("group", "group", ({"name": "prod", "sort_order": -3}, "prod")),
    ("host-bare", "host", host("web", "web.invalid", 22, "u", "password")),
    ("host-full", "host", host(
        'db "main"', "10.0.0.5", 2222, "root", "key", group_id="g1", color="#ff0000", secret=SECRET,
        key="-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
        jump_host_id="h0", agent_forward=True, prod=True, sort_order=7, os="linux", tags=["a", "b"],
        startup="cd /srv", env=[("LANG", "uk_UA.UTF-8")],
        proxy={"type": "socks5", "host": "127.0.0.1", "port": 1080, "username": "p"}, proxy_secret="ps",
        notes=BROKEN, theme_id="dark", compress=True, attach="main", sftp_only=True,
        cert="ssh-ed25519-cert-v01@openssh.com AAAA",
        ai={"agent": "claude", "dir": "/srv", "resume": True, "plain_open": True, "uploads": "up"})),
    ("host-telnet", "host", host(
        "switch", "192.0.2.1.invalid", 23, "admin", "agent", kind="telnet",
        proxy={"type": "command", "command": "nc %h %p"}, ai={})),
    ("known-host", "known_host", ({"host": "h", "port": 2222, "key": "ssh-ed25519 AAAAC3Nz"}, "[h]:2222")),
    ("settings", "settings", ({"b": {"z": 1, "a": [{"y": True, "x": None}, 0.5, 1.0]}, "a": "é\u0001",
                               "Z": -9223372036854775808}, "")),
    ("note", "note", ({"title": "Нотатка", "body": "рядок\nрядок"}, "Нотатка")),
    ("variable", "variable", ({"name": "env", "value": "prod"}, "env")),
    ("host-ca", "host_ca", ({"patterns": "*.lan,!x.lan", "key": "ssh-ed25519 AAAAC3Nz ca@lan"}, "*.lan,!x.lan")),
]


def mac(key, data):
    return hmac.new(key, data, hashlib.sha256).hexdigest()


def line(case, kind, payload):
    data, name = payload
    if kind == "settings":
        plain = '{"kind":"settings","data":' + json.dumps(data, ensure_ascii=False, separators=(",", ":"),
                                                        sort_keys=True) + "}"
    else:
        plain = '{"kind":' + text(kind) + ',"data":' + text(data) + "}"
    fields = {}
    if isinstance(data, dict):
        for k in sorted(data):
            value = json.dumps(data[k], ensure_ascii=False, separators=(",", ":"), sort_keys=True)
            fields[k] = mac(HASH_KEY, k.encode() + b"\0" + value.encode())[:16]
    b = plain.encode()
    return "\t".join([case, name, plain, mac(HASH_KEY, b), mac(TEAM_KEY, b), text(fields)])


def main():
    out = Path(__file__).with_name("golden") / "sync_plain.txt"
    out.write_text("".join(line(*c) + "\n" for c in CASES), encoding="utf-8")


if __name__ == "__main__":
    main()
