"""The maker's service played by the HTTPS stand-in (https_standin.py --service), with the
checks the real service makes, its state in memory, and a control API under "/_test/".

Endpoints: GET/PUT/DELETE /v1/vault; GET /v1/items?since=N, POST /v1/items/batch and the same
under /v1/teams/{t}/items; GET/PUT /v1/identity; GET/POST /v1/teams; under /v1/teams/{t}: PUT
meta, DELETE, POST invites, PUT members/{e}/role, DELETE members/{e}, POST accept|decline, POST
keys, POST rotate, GET/POST audit, PUT logs-visibility, PUT members/{e}/expiry; PUT
/v1/logs/{id}[?team=&key_version=], GET /v1/logs, GET/DELETE /v1/logs/{id}, PUT
/v1/logs/{id}/meta; DELETE /v1/account; POST /v1/ai/command, GET /v1/ai/status;
POST /v1/logout; GET|POST /v1/ping; GET /v1/sessions, DELETE /v1/sessions/{id}, POST
/v1/sessions/revoke-others|revoke-all; POST /v1/auth/google; and
Google's authorise (GET /o/oauth2/v2/auth → 302 to the loopback redirect) and token (POST
/oauth2/token: client secret, redirect URI and the S256 verifier checked) endpoints.

Every "/v1/" call but POST /v1/auth/google needs "Authorization: Bearer <token>" of a seeded
or signed-in account; any other → 401 {"error":"unauthorized"}. Replies are compact JSON.

Control API (no bearer; JSON bodies):
  POST /_test/reset                     forget everything
  POST /_test/accounts {"email", "name"?, "token"?, "session"?}   → {"account_id", "token"}
  POST /_test/tokens {"account_id", "token", "session"?}   another token of an account
                                        "session": {"id"?, "device"?, "os"?, "app_version"?, "ip"?,
                                        "created_at"?, "last_seen_at"?} of that token's device;
                                        an id another token's session has → 409
  POST /_test/teams {"id", "owner", "key_version"?, "meta"?, "needs_rotation"?,
                     "members": [{"email", "role", "status"?, "public_key"?}],
                     "keys": {email: [{"key_version", "epk", "wrapped"}]}}   seed a team (again)
  GET  /_test/state                     vaults, items per scope, batches, audit, logs, teams
  GET  /_test/requests                  the request log: method, path, headers, body, connection
  POST /_test/clock {"now": i64}        the service's clock (null: the system's)
  POST /_test/page_size {"size": n}     items per page of GET …/items
  POST /_test/reply {"method", "path", "status"?, "body"?, "delay"?, "drop"?, "location"?}
                                        the next request with that method and path (without
                                        its query) gets this reply; "drop" closes the connection;
                                        "location" answers a redirect there
  POST /_test/force_more {"cursor": n | null}   pages answer more=true with this cursor
  POST /_test/audit {"team", "events": [...], "page_size"?}   events stored as given (the
                                        service's own "actor", "info", "ip" included), each
                                        without an "id" given the next; "page_size": events
                                        per page of GET …/audit
  PUT  /_test/vault {"account_id", "record": {...} | null}   replace a vault record as stored
  POST /_test/switches {"no_identity"?, "log_quota"?}   identity answers 404 / log PUT 507
  POST /_test/reject {"id", "error"}    the next batch change for item id is rejected so
  POST /_test/google {"client_id", "client_secret", "email", "name"?, "deny"?}   fake Google
  POST /_test/ai {"answer"?: any | null, "limit"?: n | null, "status"?: any | null}
                                        the assistant: POST /v1/ai/command answers "answer" as
                                        it is (null: {"command": <the prompt sent>,
                                        "explanation": "", "warnings": []}) and 429 {"error":
                                        "daily limit"} once an account used "limit" requests;
                                        GET /v1/ai/status answers "status" as it is (null:
                                        {"used", "limit"}). Bodies are in the request log.
"""
import base64
import hashlib
import json
import re
import secrets
import threading
import time
import urllib.parse

MAX_CHANGES = 200
MAX_AUDIT = 50
AUDIT_PAGE = 50
MAX_LOG = 24 * 1024 * 1024 + 64
MAX_BODY = MAX_LOG + 4096
MAX_LOGGED = 10000
MAX_LOGGED_BODY = 65536
ADMIN_ROLES = ("owner", "admin")
ROLES = ("admin", "member", "connect")
AUTHORIZE = "/o/oauth2/v2/auth"
TOKEN = "/oauth2/token"


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.log = []
        self.reset()

    def reset(self):
        self.accounts = {}  # id → {"email", "name", "vault", "identity"}
        self.tokens = {}  # token → account id
        self.sessions = {}  # token → the device's session: {"id", "device", "os", "app_version", "ip", ...}
        self.scopes = {}  # "personal:<account>" | "team:<id>" → {"seq", "items": {id: item}}
        self.teams = {}
        self.batches = []
        self.deleted = []  # teams ended under their members: {"email", "team_id", "by", "reason", "at"}
        self.audit = []
        self.audit_page = AUDIT_PAGE
        self.logs = {}
        self.now = None
        self.page_size = 100
        self.force_more = None
        self.replies = []
        self.switches = {}
        self.rejects = {}
        self.google = None
        self.ai = {"answer": None, "limit": None, "status": None}
        self.ai_used = {}  # account id → assistant requests answered
        self.codes = {}
        self.id_tokens = {}
        self.next_id = 0

    def clock(self):
        return int(time.time()) if self.now is None else self.now

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def issue(self, aid, token, device=None):
        """A session for the token; a seeded `device` may also give its id, ip and times."""
        device = device or {}
        sid = device.get("id")
        if sid is None:
            sid = self.new_id()
        elif type(sid) is not int:
            fail(400, "id must be an integer")
        elif any(d["id"] == sid for t, d in self.sessions.items() if t != token):
            fail(409, "session id taken")
        else:
            self.next_id = max(self.next_id, sid)
        self.tokens[token] = aid
        self.sessions[token] = {"id": sid, "device": device.get("device"), "os": device.get("os"),
                                "app_version": device.get("app_version"), "ip": device.get("ip", "127.0.0.1"),
                                "created_at": device.get("created_at", self.clock()),
                                "last_seen_at": device.get("last_seen_at", self.clock())}

    def revoke(self, token):
        del self.tokens[token]
        del self.sessions[token]

    def add_account(self, email, name=None, token=None, device=None):
        for aid, acct in self.accounts.items():
            if acct["email"] == email:
                break
        else:
            aid = "acct-%d" % self.new_id()
            self.accounts[aid] = {"email": email, "name": name, "vault": None, "identity": None}
        token = token or secrets.token_urlsafe(24)
        self.issue(aid, token, device)
        return aid, token

    def scope(self, key):
        return self.scopes.setdefault(key, {"seq": 0, "items": {}})

    def dump(self):
        return {"accounts": self.accounts, "tokens": self.tokens, "sessions": self.sessions, "scopes": self.scopes, "teams": self.teams,
                "batches": self.batches, "audit": self.audit, "logs": self.logs, "now": self.now,
                "page_size": self.page_size}


STATE = State()


class Reply(Exception):
    def __init__(self, status, body=None):
        super().__init__(status)
        self.status, self.body = status, body


def fail(status, text):
    raise Reply(status, {"error": text})


def too_large():
    """A body over the limit is refused by the service's front proxy, before the service sees it:
    a bare 413 page, no JSON error text."""
    raise Reply(413, "<html><head><title>413 Request Entity Too Large</title></head>"
                     "<body><center><h1>413 Request Entity Too Large</h1></center></body></html>")


def send(handler, status, body):
    data = b"" if body is None else (body if isinstance(body, bytes) else
                                     (body.encode() if isinstance(body, str) else
                                      json.dumps(body, separators=(",", ":"), ensure_ascii=False).encode()))
    handler.send_response(status)
    if body is not None and not isinstance(body, (bytes, str)):
        handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def read_body(handler):
    try:
        length = int(handler.headers.get("Content-Length") or 0)
    except ValueError:
        fail(400, "bad length")
    if length < 0 or length > MAX_BODY:
        too_large()
    return handler.rfile.read(length) if length else b""


def json_body(raw):
    try:
        body = json.loads(raw or b"null")
    except ValueError:
        fail(400, "bad json")
    if not isinstance(body, dict):
        fail(400, "bad json")
    return body


def whole(value, name):
    if type(value) is not int:
        fail(400, name + " must be an integer")
    return value


def handle(handler, method):
    """Answers every request of the service mode."""
    # The target as sent: http.server folds a leading "//" into "/", which would hide a client
    # that joins its base and path badly.
    words = handler.requestline.split()
    target = words[1] if len(words) >= 2 else handler.path
    path, _, query = target.partition("?")
    raw = b""
    try:
        raw = read_body(handler)
    except Reply as r:
        send(handler, r.status, r.body)
        return
    headers = {k.lower(): v for k, v in handler.headers.items()}
    with STATE.lock:
        if not path.startswith("/_test/"):
            # Bounded: a test that never resets must not grow the stand-in without end.
            del STATE.log[:-MAX_LOGGED]
            STATE.log.append({"method": method, "path": target, "headers": headers,
                              "body": raw[:MAX_LOGGED_BODY].decode("utf-8", "replace"),
                              "connection": handler.connection_number})
        canned = None
        for i, c in enumerate(STATE.replies):
            if c["method"] == method and c["path"] == path:
                canned = STATE.replies.pop(i)
                break
    if canned:
        time.sleep(canned.get("delay", 0))
        if canned.get("drop"):
            handler.close_connection = True
            return
        if canned.get("location"):
            handler.send_response(canned.get("status", 302))
            handler.send_header("Location", canned["location"])
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        send(handler, canned.get("status", 200), canned.get("body"))
        return
    try:
        with STATE.lock:
            status, body = route(method, path, urllib.parse.parse_qs(query, keep_blank_values=path == AUTHORIZE), headers, raw)
    except Reply as r:
        status, body = r.status, r.body
    except (KeyError, TypeError, AttributeError, IndexError) as why:
        status, body = 400, {"error": "bad request: %r" % why}
    if isinstance(body, tuple) and body[0] == "redirect":
        handler.send_response(302)
        handler.send_header("Location", body[1])
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return
    send(handler, status, body)


def route(method, path, query, headers, raw):
    if path.startswith("/_test/"):
        return control(method, path[len("/_test/"):], raw)
    if path == AUTHORIZE and method == "GET":
        return google_authorize(query)
    if path == TOKEN and method == "POST":
        return google_token(raw)
    if path == "/v1/auth/google" and method == "POST":
        return auth_google(json_body(raw))
    if not path.startswith("/v1/"):
        fail(404, "not found")
    token = headers.get("authorization", "")
    aid = STATE.tokens.get(token[7:]) if token.startswith("Bearer ") else None
    if aid is None:
        fail(401, "unauthorized")
    acct = STATE.accounts[aid]
    token = token[7:]
    parts = path[4:].split("/")
    key = (method, parts[0], len(parts))
    if key == ("GET", "ping", 1) or key == ("POST", "ping", 1):
        STATE.sessions[token]["last_seen_at"] = STATE.clock()
        return 200, {}
    if key == ("POST", "logout", 1):
        STATE.revoke(token)
        return 204, None
    if parts[0] == "sessions":
        return sessions(method, parts[1:], aid, token)
    if parts[0] == "vault" and len(parts) == 1:
        return vault(method, aid, acct, raw)
    if parts[0] == "items":
        return items(method, parts[1:], query, "personal:" + aid, None, acct, raw)
    if parts[0] == "identity" and len(parts) == 1:
        if STATE.switches.get("no_identity"):
            fail(404, "not found")
        if method == "GET":
            ident = acct["identity"] or {}
            return 200, {"exists": bool(ident), "public_key": ident.get("public_key"),
                         "wrapped_private": ident.get("wrapped_private")}
        if method == "PUT":
            body = json_body(raw)
            if not all(isinstance(body.get(k), str) for k in ("public_key", "wrapped_private")):
                fail(400, "bad identity")
            acct["identity"] = {"public_key": body["public_key"], "wrapped_private": body["wrapped_private"]}
            return 200, {}
    if parts[0] == "teams":
        return teams(method, parts[1:], query, aid, acct, raw)
    if parts[0] == "logs" and len(parts) == 2 and method == "PUT":
        return log_put(aid, acct, parts[1], query, headers, raw)
    if parts[0] == "logs":
        return logs(method, parts[1:], acct, raw)
    if parts[0] == "ai" and len(parts) == 2:
        return assistant(method, parts[1], aid, raw)
    if (method, path) == ("DELETE", "/v1/account"):
        for t in [t for t, a in STATE.tokens.items() if a == aid]:
            STATE.revoke(t)
        STATE.scopes.pop("personal:" + aid, None)
        del STATE.accounts[aid]
        return 200, {}
    fail(404, "not found")


def sessions(method, rest, aid, token):
    mine = {t: STATE.sessions[t] for t, a in STATE.tokens.items() if a == aid}
    if rest == [] and method == "GET":
        return 200, {"devices": [dict(d, current=t == token) for t, d in mine.items()]}
    if rest in (["revoke-all"], ["revoke-others"]) and method == "POST":
        gone = [t for t in mine if rest == ["revoke-all"] or t != token]
        for t in gone:
            STATE.revoke(t)
        return 200, {"revoked": len(gone)}
    if len(rest) == 1 and method == "DELETE":
        for t, d in mine.items():
            if str(d["id"]) == rest[0]:
                STATE.revoke(t)
                return 204, None
        fail(404, "not found")
    fail(404, "not found")


def vault(method, aid, acct, raw):
    record = acct["vault"]
    if method == "GET":
        if record is None:
            return 200, {"account_id": aid, "exists": False, "version": 0}
        return 200, record
    if method == "PUT":
        body = json_body(raw)
        current = record["version"] if record else 0
        if whole(body.get("if_version"), "if_version") != current:
            fail(409, "version mismatch")
        kdf = body.get("kdf")
        if not isinstance(kdf, dict) or not all(isinstance(body.get(k), str) for k in ("wrapped_vk_mp", "wrapped_vk_rk")):
            fail(400, "bad vault record")
        acct["vault"] = {"account_id": aid, "exists": True, "version": current + 1, "kdf": kdf,
                         "wrapped_vk_mp": body["wrapped_vk_mp"], "wrapped_vk_rk": body["wrapped_vk_rk"]}
        return 200, {"version": current + 1}
    if method == "DELETE":
        acct["vault"] = None
        STATE.scopes.pop("personal:" + aid, None)
        return 204, None
    fail(405, "method not allowed")


def items(method, rest, query, scope_key, team, acct, raw):
    scope = STATE.scope(scope_key)
    if rest == [] and method == "GET":
        try:
            since = int(query.get("since", ["0"])[0])
        except ValueError:
            fail(400, "bad since")
        newer = sorted((i for i in scope["items"].values() if i["seq"] > since), key=lambda i: i["seq"])
        page = newer[:STATE.page_size]
        cursor = page[-1]["seq"] if page else since
        more = len(newer) > len(page)
        if STATE.force_more is not None:
            cursor, more = STATE.force_more, True
        return 200, {"items": page, "cursor": cursor, "more": more}
    if rest == ["batch"] and method == "POST":
        changes = json_body(raw).get("changes")
        if not isinstance(changes, list):
            fail(400, "changes must be a list")
        if len(changes) > MAX_CHANGES:
            fail(400, "too many changes")
        STATE.batches.append({"scope": scope_key, "account": acct["email"], "changes": changes})
        return 200, {"results": [change(c, scope, team, acct) for c in changes]}
    fail(404, "not found")


def change(c, scope, team, acct):
    if not isinstance(c, dict) or not isinstance(c.get("id"), str):
        fail(400, "bad change")
    cid = c["id"]
    base = whole(c.get("base_version"), "base_version")
    if cid in STATE.rejects:
        return {"status": "rejected", "id": cid, "error": STATE.rejects.pop(cid)}
    key_version = whole(c.get("key_version", 0), "key_version")
    if team is not None:
        if team["members"][acct["email"]]["role"] == "connect":
            return {"status": "rejected", "id": cid, "error": "read_only"}
        if key_version != team["key_version"]:
            return {"status": "rejected", "id": cid, "error": "stale_key"}
    stored = scope["items"].get(cid)
    if stored is None and base > 0:
        return {"status": "rejected", "id": cid, "error": "not_found"}
    if base != (stored["version"] if stored else 0):
        return dict(stored, status="conflict")
    scope["seq"] += 1
    deleted = bool(c.get("deleted"))
    item = {"id": cid, "version": base + 1, "seq": scope["seq"], "deleted": deleted,
            "blob": None if deleted else c.get("blob"), "key_version": key_version}
    scope["items"][cid] = item
    if team is not None and c.get("audit") is not None and not c.get("quiet"):
        own_audit(team["id"], acct, "item.delete" if deleted else "item.save", item_id=cid,
                  key_version=key_version, detail=c.get("audit"))
    return {"status": "ok", "id": cid, "version": item["version"], "seq": item["seq"]}


def own_audit(team_id, acct, action, **extra):
    STATE.audit.append(dict({"id": STATE.new_id(), "team": team_id, "at": STATE.clock(), "actor": acct["email"],
                             "action": action, "ip": "127.0.0.1"}, **extra))


def member_of(team_id, acct, invited=False):
    """The team the account belongs to; an invitation alone opens only accept and decline."""
    team = STATE.teams.get(team_id)
    member = team and team["members"].get(acct["email"])
    if member is None or (member["status"] == "invited") != invited:
        fail(404, "команду не знайдено")
    if member.get("expires_at") is not None and member["expires_at"] <= STATE.clock():
        fail(404, "команду не знайдено")
    return team


def teams(method, rest, query, aid, acct, raw):
    if rest == [] and method == "GET":
        status = {t["id"]: t["members"][acct["email"]]["status"] for t in STATE.teams.values()
                  if acct["email"] in t["members"]}
        return 200, {"teams": [team_info(STATE.teams[t], acct) for t, s in status.items() if s != "invited"],
                     "invites": [{"team_id": t, "invited_by": STATE.teams[t]["members"][acct["email"]].get("invited_by"),
                                  "created_at": STATE.teams[t]["members"][acct["email"]].get("invited_at", 0)}
                                 for t, s in status.items() if s == "invited"],
                     "now": STATE.clock(),
                     "deleted": [{k: v for k, v in d.items() if k != "email"} for d in STATE.deleted
                                 if d["email"] == acct["email"]]}
    if rest == [] and method == "POST":
        body = json_body(raw)
        tid = body.get("id")
        if not isinstance(tid, str) or tid in STATE.teams:
            fail(400, "bad team id")
        key = body.get("key") or {}
        STATE.teams[tid] = {"id": tid, "owner": acct["email"], "key_version": 1, "meta": body.get("meta"),
                            "members": {acct["email"]: {"email": acct["email"], "role": "owner", "status": "active"}},
                            "keys": {acct["email"]: [dict(key, key_version=1)]}}
        own_audit(tid, acct, "team.create", detail=body.get("meta"))
        return 200, {}
    if not rest:
        fail(404, "not found")
    if method == "POST" and rest[1:] in (["accept"], ["decline"]):
        team = member_of(rest[0], acct, invited=True)
        if rest[1] == "accept":
            team["members"][acct["email"]]["status"] = "waiting_key"
        else:
            del team["members"][acct["email"]]
        own_audit(team["id"], acct, "member." + rest[1])
        return 200, {}
    team = member_of(rest[0], acct)
    sub = rest[1:]
    role = team["members"][acct["email"]]["role"]
    if sub and sub[0] == "items":
        return items(method, sub[1:], query, "team:" + team["id"], team, acct, raw)
    if sub == ["audit"] and method == "GET":
        return 200, audit_page(team, query)
    if sub == ["audit"] and method == "POST":
        events = json_body(raw).get("events")
        if not isinstance(events, list) or len(events) > MAX_AUDIT:
            fail(400, "bad events")
        if not all(isinstance(e, dict) and isinstance(e.get("action"), str) for e in events):
            fail(400, "bad events")
        for e in events:
            STATE.audit.append({"id": STATE.new_id(), "team": team["id"], "at": e.get("at"), "actor": acct["email"],
                                "action": e["action"], "item_id": e.get("item_id"), "key_version": e.get("key_version"),
                                "detail": e.get("detail"), "ip": "127.0.0.1"})
        return 200, {}
    admin = {("PUT", "meta"), ("POST", "invites"), ("PUT", "members"), ("DELETE", "members"), ("POST", "keys"),
             ("POST", "rotate"), ("PUT", "logs-visibility"), ("DELETE", None)}
    op = (method, sub[0] if sub else None)
    if op in admin and not (op == ("DELETE", "members") and urllib.parse.unquote(sub[1]) == acct["email"]):
        if role not in ADMIN_ROLES:
            fail(403, "forbidden")
    body = json_body(raw) if raw else {}
    if op == ("DELETE", None):
        if role != "owner":
            fail(403, "forbidden")
        del STATE.teams[team["id"]]
        for email in team["members"]:
            if email != acct["email"]:
                STATE.deleted.append({"email": email, "team_id": team["id"], "by": acct["email"],
                                      "reason": "deleted", "at": STATE.clock()})
        return 200, {}
    if op == ("PUT", "meta"):
        if body.get("key_version") != team["key_version"]:
            fail(409, "stale_key")
        team["meta"] = body.get("meta")
        own_audit(team["id"], acct, "team.rename", detail=body.get("meta"))
        return 200, {}
    if op == ("POST", "invites"):
        email = body.get("email")
        if not isinstance(email, str) or body.get("role") not in ROLES:
            fail(400, "bad invite")
        if email in team["members"]:
            fail(409, "already a member")
        team["members"][email] = {"email": email, "role": body["role"], "status": "invited",
                                  "invited_by": acct["email"], "invited_at": STATE.clock()}
        own_audit(team["id"], acct, "member.invite", info={"email": email, "role": body["role"]})
        return 200, {}
    if op[1] == "members" and len(sub) >= 2:
        email = urllib.parse.unquote(sub[1])
        member = team["members"].get(email)
        if member is None or member["role"] == "owner":
            fail(404, "учасника не знайдено")
        if method == "DELETE":
            del team["members"][email]
            team["keys"].pop(email, None)
            team["needs_rotation"] = True
            own_audit(team["id"], acct, "member.remove", info={"email": email})
            return 200, {}
        if sub[2:] == ["role"] and body.get("role") in ROLES:
            member["role"] = body["role"]
            own_audit(team["id"], acct, "member.role", info={"email": email, "role": body["role"]})
            return 200, {}
        if sub[2:] == ["expiry"] and "expires_at" in body and (body["expires_at"] is None or
                                                                type(body["expires_at"]) is int):
            member["expires_at"] = body["expires_at"]
            own_audit(team["id"], acct, "member.expiry", info={"email": email, "expires_at": body["expires_at"]})
            return 200, {}
        fail(400, "bad member change")
    if op == ("PUT", "logs-visibility"):
        if not isinstance(body.get("all"), bool):
            fail(400, "bad visibility")
        team["logs_all"] = body["all"]
        return 200, {}
    if op == ("POST", "keys"):
        if body.get("key_version") != team["key_version"]:
            fail(409, "stale_key")
        for w in body.get("wraps") or []:
            member = team["members"].get(w.get("email"))
            if member is None or member["status"] == "invited":
                fail(400, "no such member")
            member.update(status="active", public_key=w.get("public_key"))
            team["keys"].setdefault(w["email"], []).append(
                {"key_version": team["key_version"], "epk": w.get("epk"), "wrapped": w.get("wrapped")})
        return 200, {}
    if op == ("POST", "rotate"):
        if body.get("key_version") != team["key_version"] + 1:
            fail(409, "stale_key")
        team["key_version"] += 1
        team["meta"] = body.get("meta", team["meta"])
        team["needs_rotation"] = False
        for w in body.get("wraps") or []:
            team["keys"].setdefault(w.get("email"), []).append(
                {"key_version": team["key_version"], "epk": w.get("epk"), "wrapped": w.get("wrapped")})
        own_audit(team["id"], acct, "team.rotate", key_version=team["key_version"])
        return 200, {}
    fail(404, "not found")


def audit_page(team, query):
    """Newest first, by event id, AUDIT_PAGE at a time."""
    try:
        before = int(query.get("before", [str(2 ** 62)])[0])
    except ValueError:
        fail(400, "bad before")
    item = query.get("item", [None])[0]
    events = [e for e in reversed(STATE.audit) if e["team"] == team["id"] and e["id"] < before
              and (item is None or e.get("item_id") == item)]
    shown = [{k: v for k, v in e.items() if k != "team"} for e in events[:STATE.audit_page]]
    return {"events": shown, "more": len(events) > STATE.audit_page, "keep_days": 90}


def team_info(team, acct):
    return {"id": team["id"], "role": team["members"][acct["email"]]["role"], "owner_email": team["owner"],
            "key_version": team["key_version"], "meta": team["meta"],
            "needs_rotation": bool(team.get("needs_rotation")), "logs_all": bool(team.get("logs_all")), "keys": team["keys"].get(acct["email"], []),
            "members": [member_info(m) for m in team["members"].values()]}


def member_info(m):
    """A member as listed: a joined member carries the identity key the account published, unless
    the team holds one of its own for them."""
    out = {k: v for k, v in m.items() if k not in ("invited_by", "invited_at")}
    if "public_key" not in out and m["status"] != "invited":
        ident = next((a["identity"] for a in STATE.accounts.values() if a["email"] == m["email"]), None)
        if ident:
            out["public_key"] = ident["public_key"]
    return out


def log_put(aid, acct, log_id, query, headers, raw):
    if not re.fullmatch(r"[A-Za-z0-9_-]{1,100}", log_id):
        fail(400, "bad log id")
    if len(raw) > MAX_LOG:
        too_large()
    if STATE.switches.get("log_quota"):
        fail(507, "quota")
    team_id = query.get("team", [None])[0]
    key_version = None
    if team_id is not None:
        team = member_of(team_id, acct)
        try:
            key_version = int(query.get("key_version", [""])[0])
        except ValueError:
            fail(400, "bad key_version")
        if key_version != team["key_version"]:
            fail(409, "stale_key")
    if log_id in STATE.logs and STATE.logs[log_id]["author"] != acct["email"]:
        fail(403, "forbidden")
    STATE.logs[log_id] = {"id": log_id, "author": acct["email"], "team_id": team_id, "key_version": key_version,
                          "meta": headers.get("x-zarn-meta"), "size": len(raw),
                          "body": base64.b64encode(raw).decode(), "created_at": STATE.clock()}
    return 200, {}


def log_seen(log, acct):
    """Whether the account may read a log, and whether it may delete it."""
    mine = log["author"] == acct["email"]
    team = STATE.teams.get(log["team_id"]) if log["team_id"] else None
    member = team["members"].get(acct["email"]) if team else None
    if member is None or member["status"] == "invited":
        return mine, mine
    admin = member["role"] in ADMIN_ROLES
    return mine or admin or bool(team.get("logs_all")), mine or admin


def logs(method, rest, acct, raw):
    if rest == [] and method == "GET":
        shown = []
        for log in STATE.logs.values():
            seen, can_delete = log_seen(log, acct)
            if seen:
                shown.append({"id": log["id"], "team_id": log["team_id"], "author": log["author"],
                              "mine": log["author"] == acct["email"], "size": log["size"],
                              "created_at": log["created_at"], "can_delete": can_delete,
                              "key_version": log["key_version"], "meta": log["meta"]})
        return 200, {"logs": shown, "keep_days": 30}
    log = STATE.logs.get(rest[0]) if rest else None
    seen, can_delete = log_seen(log, acct) if log else (False, False)
    if not seen:
        fail(404, "журнал не знайдено")
    if rest[1:] == [] and method == "GET":
        return 200, base64.b64decode(log["body"])
    if rest[1:] == [] and method == "DELETE":
        if not can_delete:
            fail(403, "видалити може лише автор, власник або адмін команди")
        del STATE.logs[log["id"]]
        return 204, None
    if rest[1:] == ["meta"] and method == "PUT":
        body = json_body(raw)
        if not can_delete:
            fail(403, "forbidden")
        team = STATE.teams.get(log["team_id"]) if log["team_id"] else None
        if team is not None and body.get("key_version") != team["key_version"]:
            fail(409, "stale_key")
        if not isinstance(body.get("meta"), str):
            fail(400, "bad meta")
        log.update(meta=body["meta"], key_version=body.get("key_version"))
        return 200, {}
    fail(404, "not found")


def assistant(method, name, aid, raw):
    used = STATE.ai_used.get(aid, 0)
    limit = STATE.ai["limit"]
    if (method, name) == ("POST", "command"):
        body = json_body(raw)
        if not isinstance(body.get("prompt"), str) or not isinstance(body.get("lang"), str) or \
                not isinstance(body.get("context"), dict):
            fail(400, "bad request")
        if limit is not None and used >= limit:
            fail(429, "daily limit")
        STATE.ai_used[aid] = used + 1
        if STATE.ai["answer"] is not None:
            return 200, STATE.ai["answer"]
        return 200, {"command": body["prompt"], "explanation": "", "warnings": []}
    if (method, name) == ("GET", "status"):
        if STATE.ai["status"] is not None:
            return 200, STATE.ai["status"]
        return 200, {"used": used, "limit": limit}
    fail(404, "not found")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def google_authorize(query):
    g = STATE.google
    one = {k: v[0] for k, v in query.items()}
    redirect = one.get("redirect_uri", "")
    if g is None or one.get("client_id") != g["client_id"]:
        fail(400, "invalid_client")
    if not re.fullmatch(r"http://127\.0\.0\.1:\d+/?", redirect):
        fail(400, "redirect_uri_mismatch")
    if one.get("response_type") != "code" or one.get("code_challenge_method") != "S256" or "code_challenge" not in one:
        fail(400, "invalid_request")
    state = urllib.parse.quote(one.get("state", ""), safe="")
    if g.get("deny"):
        return 302, ("redirect", redirect.rstrip("/") + "/?error=access_denied&state=" + state)
    code = secrets.token_urlsafe(16)
    STATE.codes[code] = {"challenge": one["code_challenge"], "redirect_uri": redirect}
    return 302, ("redirect", redirect.rstrip("/") + "/?code=" + code + "&state=" + state)


def google_token(raw):
    g = STATE.google
    form = {k: v[0] for k, v in urllib.parse.parse_qs(raw.decode("utf-8", "replace"), keep_blank_values=True).items()}
    if g is None or form.get("client_id") != g["client_id"] or form.get("client_secret") != g["client_secret"]:
        raise Reply(401, {"error": "invalid_client", "error_description": "The OAuth client was not found."})
    issued = STATE.codes.pop(form.get("code", ""), None)
    if form.get("grant_type") != "authorization_code" or issued is None:
        raise Reply(400, {"error": "invalid_grant", "error_description": "Bad code"})
    if form.get("redirect_uri") != issued["redirect_uri"]:
        raise Reply(400, {"error": "redirect_uri_mismatch", "error_description": "Bad redirect URI"})
    if b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest()) != issued["challenge"]:
        raise Reply(400, {"error": "invalid_grant", "error_description": "Bad code verifier"})
    id_token = secrets.token_urlsafe(24)
    STATE.id_tokens[id_token] = {"email": g["email"], "name": g.get("name")}
    return 200, {"id_token": id_token}


def auth_google(body):
    user = STATE.id_tokens.pop(body.get("id_token"), None) if isinstance(body.get("id_token"), str) else None
    if user is None:
        fail(401, "invalid id_token")
    if body.get("os") != "linux" or not isinstance(body.get("device"), str):
        fail(400, "bad device")
    device = {k: body.get(k) for k in ("device", "os", "app_version")}
    _, token = STATE.add_account(user["email"], user["name"], device=device)
    return 200, {"token": token, "user": user}


def control(method, name, raw):
    body = json_body(raw) if raw else {}
    s = STATE
    if (method, name) == ("POST", "reset"):
        log = s.log
        s.reset()
        log.clear()
        return 200, {}
    if (method, name) == ("POST", "accounts"):
        aid, token = s.add_account(body["email"], body.get("name"), body.get("token"), body.get("session"))
        return 200, {"account_id": aid, "token": token}
    if (method, name) == ("POST", "tokens"):
        if body.get("account_id") not in s.accounts:
            fail(404, "no such account")
        s.issue(body["account_id"], body["token"], body.get("session"))
        return 200, {}
    if (method, name) == ("POST", "teams"):
        members = {body["owner"]: {"email": body["owner"], "role": "owner", "status": "active"}}
        for m in body.get("members", []):
            members[m["email"]] = dict({"status": "active"}, **m)
        s.teams[body["id"]] = {"id": body["id"], "owner": body["owner"], "key_version": body.get("key_version", 1),
                               "meta": body.get("meta", ""), "members": members, "keys": body.get("keys", {}),
                               "needs_rotation": bool(body.get("needs_rotation"))}
        return 200, {}
    if (method, name) == ("GET", "state"):
        return 200, s.dump()
    if (method, name) == ("GET", "requests"):
        return 200, {"requests": s.log}
    if (method, name) == ("POST", "clock"):
        s.now = body.get("now")
        return 200, {}
    if (method, name) == ("POST", "page_size"):
        s.page_size = whole(body.get("size"), "size")
        return 200, {}
    if (method, name) == ("POST", "reply"):
        s.replies.append(body)
        return 200, {}
    if (method, name) == ("POST", "force_more"):
        s.force_more = body.get("cursor")
        return 200, {}
    if (method, name) == ("POST", "audit"):
        for e in body.get("events", []):
            s.audit.append(dict({"id": s.new_id()}, **e, team=body["team"]))
        if body.get("page_size") is not None:
            s.audit_page = whole(body["page_size"], "page_size")
        return 200, {}
    if (method, name) == ("PUT", "vault"):
        s.accounts[body["account_id"]]["vault"] = body.get("record")
        return 200, {}
    if (method, name) == ("POST", "switches"):
        s.switches.update(body)
        return 200, {}
    if (method, name) == ("POST", "reject"):
        s.rejects[body["id"]] = body["error"]
        return 200, {}
    if (method, name) == ("POST", "ai"):
        for k in ("answer", "limit", "status"):
            if k in body:
                s.ai[k] = body[k]
        return 200, {}
    if (method, name) == ("POST", "google"):
        s.google = body
        return 200, {}
    fail(404, "no such control")
