#!/usr/bin/env python3
"""The service stand-in (https_standin.py --service) keeps the real service's rules: started on
127.0.0.1 with a certificate of a CA made here, and spoken to over HTTPS that trusts only it."""
import base64
import hashlib
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class ServiceStandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("openssl") is None:
            raise unittest.SkipTest("openssl is not installed")
        cls.tmp = tempfile.TemporaryDirectory()
        at = lambda n: os.path.join(cls.tmp.name, n)  # noqa: E731
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        openssl("req", "-x509", *ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2",
                "-subj", "/CN=zarn test ca")
        with open(at("ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
        openssl("req", *ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1")
        openssl("x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("ext"))
        os.mkdir(at("www"))
        # Its log holds the refused handshake of the foreign-CA case; kept out of the test's output.
        cls.log = open(at("standin.log"), "w")
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "https_standin.py"), at("www"),
                                     at("server.pem"), at("server.key"), at("port"), "--service"],
                                    stdout=cls.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(at("port")):
            if time.monotonic() > deadline or cls.proc.poll() is not None:
                cls.proc.kill()
                cls.proc.wait()
                with open(at("standin.log")) as f:
                    raise RuntimeError("the stand-in did not start: " + f.read())
            time.sleep(0.02)
        with open(at("port")) as f:
            cls.port = int(f.read())
        cls.tls = ssl.create_default_context(cafile=at("ca.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()
        cls.log.close()
        cls.tmp.cleanup()

    def call(self, method, path, body=None, token=None, headers=None, raw=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=10)
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        if data is not None:
            h.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        text = r.read()
        conn.close()
        try:
            return r.status, json.loads(text) if text else None, r
        except ValueError:
            return r.status, text, r

    def ok(self, method, path, body=None, token=None):
        status, reply, _ = self.call(method, path, body, token)
        self.assertLess(status, 300, (path, reply))
        return reply

    def account(self, email):
        return self.ok("POST", "/_test/accounts", {"email": email})

    def setUp(self):
        self.ok("POST", "/_test/reset")
        self.a = self.account("a@x.test")
        self.b = self.account("b@x.test")

    def push(self, token, changes, scope="/v1/items"):
        return self.ok("POST", scope + "/batch", {"changes": changes}, token)["results"]

    def test_a_certificate_of_another_ca_is_refused(self):
        other = ssl.create_default_context()  # the system's CAs only
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=other, timeout=5)
        with self.assertRaises(ssl.SSLCertVerificationError):
            conn.request("GET", "/v1/ping")
        conn.close()

    def test_unknown_or_missing_bearer_is_unauthorized(self):
        for path in ["/v1/vault", "/v1/items?since=0", "/v1/teams", "/v1/ping"]:
            for token in [None, "nope", self.a["token"] + "x"]:
                with self.subTest(path=path, token=token):
                    status, reply, _ = self.call("GET", path, token=token)
                    self.assertEqual((status, reply), (401, {"error": "unauthorized"}))

    def test_vault_versions_and_stale_if_version(self):
        t = self.a["token"]
        self.assertEqual(self.ok("GET", "/v1/vault", token=t),
                         {"account_id": self.a["account_id"], "exists": False, "version": 0})
        record = {"kdf": {"alg": "argon2id", "m": 65536, "p": 1, "salt": "c2FsdHNhbHRzYWx0c2FsdA==", "t": 3},
                  "wrapped_vk_mp": "mp", "wrapped_vk_rk": "rk"}
        self.assertEqual(self.ok("PUT", "/v1/vault", dict(record, if_version=0), t), {"version": 1})
        self.assertEqual(self.ok("PUT", "/v1/vault", dict(record, if_version=1), t), {"version": 2})
        for stale in [0, 1, 3]:
            with self.subTest(if_version=stale):
                status, reply, _ = self.call("PUT", "/v1/vault", dict(record, if_version=stale), t)
                self.assertEqual((status, reply), (409, {"error": "version mismatch"}))
        got = self.ok("GET", "/v1/vault", token=t)
        self.assertEqual((got["exists"], got["version"], got["wrapped_vk_mp"]), (True, 2, "mp"))
        self.push(t, [{"id": "i1", "base_version": 0, "blob": "Yg=="}])
        status, _, _ = self.call("DELETE", "/v1/vault", token=t)
        self.assertEqual(status, 204)
        self.assertEqual(self.ok("GET", "/v1/vault", token=t)["exists"], False)
        self.assertEqual(self.ok("GET", "/v1/items?since=0", token=t)["items"], [])

    def test_item_versions_seq_tombstones_and_refusals(self):
        t = self.a["token"]
        results = self.push(t, [{"id": "i1", "base_version": 0, "blob": "MQ=="},
                                {"id": "i2", "base_version": 0, "blob": "Mg=="},
                                {"id": "gone", "base_version": 3, "blob": "Mw=="}])
        self.assertEqual(results, [{"status": "ok", "id": "i1", "version": 1, "seq": 1},
                                   {"status": "ok", "id": "i2", "version": 1, "seq": 2},
                                   {"status": "rejected", "id": "gone", "error": "not_found"}])
        # A device behind (base 0 after i1 is at 1) gets the stored copy, not a new version.
        self.assertEqual(self.push(t, [{"id": "i1", "base_version": 0, "blob": "eA=="}]),
                         [{"status": "conflict", "id": "i1", "version": 1, "seq": 1, "deleted": False,
                           "blob": "MQ==", "key_version": 0}])
        self.assertEqual(self.push(t, [{"id": "i1", "base_version": 1, "deleted": True}]),
                         [{"status": "ok", "id": "i1", "version": 2, "seq": 3}])
        page = self.ok("GET", "/v1/items?since=1", token=t)
        self.assertEqual([(i["id"], i["seq"], i["deleted"], i["blob"]) for i in page["items"]],
                         [("i2", 2, False, "Mg=="), ("i1", 3, True, None)])
        self.assertEqual((page["cursor"], page["more"]), (3, False))
        self.assertEqual(self.ok("GET", "/v1/items?since=3", token=t), {"items": [], "cursor": 3, "more": False})
        self.ok("POST", "/_test/reject", {"id": "i2", "error": "too big"})
        self.assertEqual(self.push(t, [{"id": "i2", "base_version": 1}]),
                         [{"status": "rejected", "id": "i2", "error": "too big"}])

    def test_paging_cursor_and_forced_more(self):
        t = self.a["token"]
        self.push(t, [{"id": "i%d" % n, "base_version": 0, "blob": "eA=="} for n in range(5)])
        self.ok("POST", "/_test/page_size", {"size": 2})
        pages, since = [], 0
        while True:
            page = self.ok("GET", "/v1/items?since=%d" % since, token=t)
            pages.append(([i["seq"] for i in page["items"]], page["cursor"], page["more"]))
            since = page["cursor"]
            if not page["more"]:
                break
        self.assertEqual(pages, [([1, 2], 2, True), ([3, 4], 4, True), ([5], 5, False)])
        self.ok("POST", "/_test/force_more", {"cursor": 1})
        page = self.ok("GET", "/v1/items?since=1", token=t)
        self.assertEqual((page["cursor"], page["more"]), (1, True))

    def test_bad_batches_are_refused_whole(self):
        t = self.a["token"]
        cases = [({"changes": [{"id": "i%d" % n, "base_version": 0} for n in range(201)]}, "too many changes"),
                 ({"changes": "x"}, "changes must be a list"),
                 ({"changes": [{"id": "i", "base_version": 1.0}]}, "base_version must be an integer")]
        for body, error in cases:
            with self.subTest(error=error):
                status, reply, _ = self.call("POST", "/v1/items/batch", body, t)
                self.assertEqual((status, reply), (400, {"error": error}))
        self.assertEqual(len(self.push(t, [{"id": "i%d" % n, "base_version": 0} for n in range(200)])), 200)
        self.assertEqual(self.ok("GET", "/v1/items?since=0", token=t)["cursor"], 100)

    def test_accounts_see_only_their_own_vault_and_items(self):
        a, b = self.a["token"], self.b["token"]
        self.ok("PUT", "/v1/vault", {"if_version": 0, "kdf": {}, "wrapped_vk_mp": "A", "wrapped_vk_rk": "A"}, a)
        self.push(a, [{"id": "shared", "base_version": 0, "blob": "QQ=="}])
        self.assertEqual(self.ok("GET", "/v1/vault", token=b)["exists"], False)
        self.assertEqual(self.ok("GET", "/v1/items?since=0", token=b)["items"], [])
        # B's write of the same id lands in B's own scope and leaves A's copy alone.
        self.assertEqual(self.push(b, [{"id": "shared", "base_version": 1, "blob": "Qg=="}]),
                         [{"status": "rejected", "id": "shared", "error": "not_found"}])
        self.ok("PUT", "/v1/vault", {"if_version": 0, "kdf": {}, "wrapped_vk_mp": "B", "wrapped_vk_rk": "B"}, b)
        self.assertEqual(self.ok("GET", "/v1/vault", token=a)["wrapped_vk_mp"], "A")
        self.assertEqual(self.ok("GET", "/v1/items?since=0", token=a)["items"][0]["blob"], "QQ==")

    def seed_team(self):
        self.conn = self.account("c@x.test")
        self.ok("POST", "/_test/teams", {"id": "t1", "owner": "a@x.test", "key_version": 2, "meta": "bQ==",
                                         "members": [{"email": "b@x.test", "role": "member"},
                                                     {"email": "c@x.test", "role": "connect"}],
                                         "keys": {"b@x.test": [{"key_version": 2, "epk": "e", "wrapped": "w"}]}})

    def test_team_items_roles_and_key_versions(self):
        self.seed_team()
        path = "/v1/teams/t1/items"
        cases = [(self.b["token"], {"key_version": 2}, {"status": "ok", "id": "x", "version": 1, "seq": 1}),
                 (self.b["token"], {"key_version": 1}, {"status": "rejected", "id": "y", "error": "stale_key"}),
                 (self.b["token"], {}, {"status": "rejected", "id": "y", "error": "stale_key"}),
                 (self.conn["token"], {"key_version": 2}, {"status": "rejected", "id": "y", "error": "read_only"})]
        for token, extra, result in cases:
            with self.subTest(result=result):
                change = dict({"id": result["id"], "base_version": 0, "blob": "eA=="}, **extra)
                self.assertEqual(self.push(token, [change], path), [result])
        self.assertEqual([i["id"] for i in self.ok("GET", path + "?since=0", token=self.conn["token"])["items"]],
                         ["x"])
        outsider = self.account("d@x.test")["token"]
        for method, p in [("GET", path + "?since=0"), ("POST", path + "/batch"), ("GET", "/v1/teams/nope/items")]:
            with self.subTest(outsider=p):
                status, reply, _ = self.call(method, p, {"changes": []}, outsider if "nope" not in p else self.b["token"])
                self.assertEqual((status, reply), (404, {"error": "команду не знайдено"}))
        teams = self.ok("GET", "/v1/teams", token=self.b["token"])
        self.assertEqual([(t["id"], t["role"], t["key_version"], t["keys"]) for t in teams["teams"]],
                         [("t1", "member", 2, [{"key_version": 2, "epk": "e", "wrapped": "w"}])])
        self.assertEqual(self.ok("GET", "/v1/teams", token=outsider)["teams"], [])

    def test_team_administration_is_for_owner_and_admin(self):
        self.seed_team()
        calls = [("PUT", "/v1/teams/t1/meta", {"key_version": 2, "meta": "bg=="}),
                 ("POST", "/v1/teams/t1/invites", {"email": "e@x.test", "role": "member"}),
                 ("PUT", "/v1/teams/t1/members/c%40x.test/role", {"role": "admin"}),
                 ("PUT", "/v1/teams/t1/members/c%40x.test/expiry", {"expires_at": 5}),
                 ("PUT", "/v1/teams/t1/logs-visibility", {"all": True}),
                 ("POST", "/v1/teams/t1/rotate", {"key_version": 3, "meta": "bg==", "wraps": []}),
                 ("DELETE", "/v1/teams/t1", None)]
        for token in [self.b["token"], self.conn["token"]]:
            for method, path, body in calls:
                with self.subTest(path=path, token=token):
                    status, reply, _ = self.call(method, path, body, token)
                    self.assertEqual((status, reply), (403, {"error": "forbidden"}))
        self.assertEqual(self.ok("GET", "/_test/state")["teams"]["t1"]["key_version"], 2)
        self.ok("PUT", "/v1/teams/t1/members/b%40x.test/role", {"role": "admin"}, self.a["token"])
        for method, path, body in calls[:-1]:
            self.ok(method, path, body, self.b["token"])
        status, reply, _ = self.call("POST", "/v1/teams/t1/rotate", {"key_version": 3, "wraps": []}, self.b["token"])
        self.assertEqual((status, reply), (409, {"error": "stale_key"}))
        state = self.ok("GET", "/_test/state")
        self.assertEqual(state["teams"]["t1"]["key_version"], 3)
        self.assertEqual([(e["actor"], e["action"]) for e in state["audit"]],
                         [("a@x.test", "member.role"), ("b@x.test", "team.rename"), ("b@x.test", "member.invite"),
                          ("b@x.test", "member.role"), ("b@x.test", "member.expiry"), ("b@x.test", "team.rotate")])
        # c's access ended at 5 (the clock is the system's).
        self.assertEqual(self.call("GET", "/v1/teams/t1/items?since=0", token=self.conn["token"])[0], 404)

    def test_audit_events_and_their_limit(self):
        self.seed_team()
        event = {"action": "host.connect", "at": 5, "detail": "ZA==", "item_id": "x", "key_version": 2}
        self.ok("POST", "/v1/teams/t1/audit", {"events": [event] * 50}, self.b["token"])
        status, _, _ = self.call("POST", "/v1/teams/t1/audit", {"events": [event] * 51}, self.b["token"])
        self.assertEqual(status, 400)
        self.push(self.b["token"], [{"id": "q", "base_version": 0, "key_version": 2, "audit": "YQ==", "quiet": True},
                                    {"id": "s", "base_version": 0, "key_version": 2, "audit": "YQ=="}],
                  "/v1/teams/t1/items")
        audit = self.ok("GET", "/_test/state")["audit"]
        self.assertEqual(len(audit), 51)
        self.assertEqual({k: audit[0][k] for k in event}, event)
        self.assertEqual((audit[0]["actor"], audit[0]["ip"]), ("b@x.test", "127.0.0.1"))
        self.assertEqual((audit[-1]["action"], audit[-1]["item_id"]), ("item.save", "s"))
        page = self.ok("GET", "/v1/teams/t1/audit", token=self.b["token"])
        self.assertEqual((len(page["events"]), page["more"], page["events"][0]["item_id"]), (50, True, "s"))
        older = self.ok("GET", "/v1/teams/t1/audit?before=%d" % page["events"][-1]["id"], token=self.b["token"])
        self.assertEqual((len(older["events"]), older["more"]), (1, False))
        only = self.ok("GET", "/v1/teams/t1/audit?item=s", token=self.b["token"])["events"]
        self.assertEqual([e["action"] for e in only], ["item.save"])

    def test_invitation_accept_and_wraps(self):
        self.seed_team()
        e = self.account("e@x.test")["token"]
        self.ok("POST", "/v1/teams/t1/invites", {"email": "e@x.test", "role": "member"}, self.a["token"])
        listed = self.ok("GET", "/v1/teams", token=e)
        self.assertEqual((listed["teams"], [i["team_id"] for i in listed["invites"]]), ([], ["t1"]))
        self.assertEqual(self.call("GET", "/v1/teams/t1/items?since=0", token=e)[0], 404)
        self.ok("POST", "/v1/teams/t1/accept", token=e)
        self.assertEqual(self.call("POST", "/v1/teams/t1/accept", token=e)[0], 404)
        wrap = {"email": "e@x.test", "epk": "e2", "public_key": "pk", "wrapped": "w2"}
        status, reply, _ = self.call("POST", "/v1/teams/t1/keys", {"key_version": 1, "wraps": [wrap]}, self.a["token"])
        self.assertEqual((status, reply), (409, {"error": "stale_key"}))
        self.ok("POST", "/v1/teams/t1/keys", {"key_version": 2, "wraps": [wrap]}, self.a["token"])
        mine = self.ok("GET", "/v1/teams", token=e)["teams"][0]
        self.assertEqual(mine["keys"], [{"key_version": 2, "epk": "e2", "wrapped": "w2"}])
        self.assertEqual({m["email"]: m["status"] for m in mine["members"]}["e@x.test"], "active")
        self.ok("POST", "/_test/clock", {"now": 77})
        self.ok("DELETE", "/v1/teams/t1", token=self.a["token"])
        listed = self.ok("GET", "/v1/teams", token=e)
        self.assertEqual((listed["teams"], listed["deleted"]),
                         ([], [{"team_id": "t1", "by": "a@x.test", "reason": "deleted", "at": 77}]))
        self.assertEqual(self.ok("GET", "/v1/teams", token=self.a["token"])["deleted"], [])

    def test_cloud_logs_key_versions_and_quota(self):
        self.seed_team()
        t = self.b["token"]
        meta = {"x-zarn-meta": "bWV0YQ==", "Content-Type": "application/octet-stream"}
        cases = [("/v1/logs/l1", 200, {}), ("/v1/logs/l2?team=t1&key_version=2", 200, {}),
                 ("/v1/logs/l3?team=t1&key_version=1", 409, {"error": "stale_key"}),
                 ("/v1/logs/l4?team=nope&key_version=1", 404, {"error": "команду не знайдено"}),
                 ("/v1/logs/..?team=t1", 400, {"error": "bad log id"})]
        for path, status, reply in cases:
            with self.subTest(path=path):
                got, body, _ = self.call("PUT", path, token=t, headers=meta, raw=b"\x00sealed")
                self.assertEqual((got, body), (status, reply))
        logs = self.ok("GET", "/_test/state")["logs"]
        self.assertEqual(sorted(logs), ["l1", "l2"])
        self.assertEqual((logs["l2"]["meta"], logs["l2"]["size"], base64.b64decode(logs["l2"]["body"])),
                         ("bWV0YQ==", 7, b"\x00sealed"))
        # Who sees and may delete a team log, and the personal log only its author.
        c, a = self.conn["token"], self.a["token"]
        seen = lambda token: {g["id"]: g["can_delete"] for g in self.ok("GET", "/v1/logs", token=token)["logs"]}  # noqa: E731
        self.assertEqual([seen(x) for x in (t, a, c)], [{"l1": True, "l2": True}, {"l2": True}, {}])
        self.assertEqual(self.call("GET", "/v1/logs/l2", token=c)[:2], (404, {"error": "журнал не знайдено"}))
        self.ok("PUT", "/v1/teams/t1/logs-visibility", {"all": True}, a)
        self.assertEqual(seen(c), {"l2": False})
        status, reply, _ = self.call("DELETE", "/v1/logs/l2", token=c)
        self.assertEqual(status, 403)
        self.assertIn("власник або адмін", reply["error"])
        self.assertEqual(self.call("GET", "/v1/logs/l2", token=c)[1], b"\x00sealed")
        got, body, _ = self.call("PUT", "/v1/logs/l1", token=self.account("d@x.test")["token"], headers=meta, raw=b"x")
        self.assertEqual((got, body), (403, {"error": "forbidden"}))
        for key_version, status in [(1, 409), (2, 200)]:
            with self.subTest(meta_key_version=key_version):
                got = self.call("PUT", "/v1/logs/l2/meta", {"key_version": key_version, "meta": "bjI="}, a)[0]
                self.assertEqual(got, status)
        self.assertEqual(self.ok("GET", "/_test/state")["logs"]["l2"]["meta"], "bjI=")
        self.assertEqual(self.call("DELETE", "/v1/logs/l2", token=a)[0], 204)
        self.assertEqual(self.call("GET", "/v1/logs/l2", token=t)[0], 404)
        self.ok("POST", "/_test/switches", {"log_quota": True})
        got, body, _ = self.call("PUT", "/v1/logs/l5", token=t, headers=meta, raw=b"x")
        self.assertEqual((got, body), (507, {"error": "quota"}))

    def test_identity_and_its_switch(self):
        t = self.a["token"]
        self.assertEqual(self.ok("GET", "/v1/identity", token=t),
                         {"exists": False, "public_key": None, "wrapped_private": None})
        self.ok("PUT", "/v1/identity", {"public_key": "pk", "wrapped_private": "wp"}, t)
        self.assertEqual(self.ok("GET", "/v1/identity", token=t)["public_key"], "pk")
        self.assertEqual(self.ok("GET", "/v1/identity", token=self.b["token"])["exists"], False)
        self.ok("POST", "/_test/switches", {"no_identity": True})
        self.assertEqual(self.call("GET", "/v1/identity", token=t)[0], 404)

    def test_assistant_bearer_limit_and_scripted_answers(self):
        t = self.a["token"]
        ask = {"context": {"cwd": None, "os": None, "output": None, "shell": None, "tools": []},
               "lang": "uk", "prompt": "list files"}
        for method, path in [("POST", "/v1/ai/command"), ("GET", "/v1/ai/status")]:
            with self.subTest(path=path):
                status, _, _ = self.call(method, path, ask if method == "POST" else None, token="nope")
                self.assertEqual(status, 401)
        self.assertEqual(self.ok("POST", "/v1/ai/command", ask, t),
                         {"command": "list files", "explanation": "", "warnings": []})
        self.assertEqual(self.call("POST", "/v1/ai/command", {"prompt": 1}, t)[0], 400)
        self.ok("POST", "/_test/ai", {"limit": 2, "answer": {"command": "ls -la"}})
        self.assertEqual(self.ok("POST", "/v1/ai/command", ask, t), {"command": "ls -la"})
        self.assertEqual(self.call("POST", "/v1/ai/command", ask, t)[:2], (429, {"error": "daily limit"}))
        self.assertEqual(self.ok("GET", "/v1/ai/status", token=t), {"used": 2, "limit": 2})
        self.assertEqual(self.ok("GET", "/v1/ai/status", token=self.b["token"]), {"used": 0, "limit": 2})
        self.ok("POST", "/_test/ai", {"status": [1], "answer": "<html>"})
        self.assertEqual(self.ok("GET", "/v1/ai/status", token=t), [1])
        self.assertEqual(self.call("POST", "/v1/ai/command", ask, self.b["token"])[:2], (200, b"<html>"))
        logged = [r for r in self.ok("GET", "/_test/requests")["requests"] if r["path"] == "/v1/ai/command"]
        self.assertEqual(json.loads(logged[0]["body"]), ask)

    def test_sessions_logout_revoke_and_account_deletion(self):
        t = self.a["token"]
        self.ok("POST", "/_test/tokens", {"account_id": self.a["account_id"], "token": "second"})
        self.assertEqual(self.ok("GET", "/v1/ping", token=t), {})
        self.assertEqual(self.call("POST", "/v1/logout", token=t)[:2], (204, None))
        self.assertEqual(self.call("GET", "/v1/ping", token=t)[0], 401)
        self.assertEqual(self.ok("GET", "/v1/ping", token="second"), {})
        for extra in ["third", "fourth"]:
            self.ok("POST", "/_test/tokens", {"account_id": self.a["account_id"], "token": extra})
        devices = self.ok("GET", "/v1/sessions", token="second")["devices"]
        self.assertEqual([d["current"] for d in devices], [True, False, False])
        self.assertEqual(self.ok("GET", "/v1/sessions", token=self.b["token"])["devices"][0]["current"], True)
        self.assertEqual(self.call("DELETE", "/v1/sessions/%d" % devices[1]["id"], token=self.b["token"])[0], 404)
        self.assertEqual(self.call("DELETE", "/v1/sessions/%d" % devices[1]["id"], token="second")[0], 204)
        self.assertEqual(self.call("GET", "/v1/ping", token="third")[0], 401)
        self.assertEqual(self.ok("POST", "/v1/sessions/revoke-others", token="second"), {"revoked": 1})
        self.assertEqual(self.call("GET", "/v1/ping", token="fourth")[0], 401)
        self.ok("POST", "/_test/tokens", {"account_id": self.a["account_id"], "token": "fifth"})
        self.assertEqual(self.ok("POST", "/v1/sessions/revoke-all", token="second"), {"revoked": 2})
        self.assertEqual(self.call("GET", "/v1/ping", token="fifth")[0], 401)
        self.ok("DELETE", "/v1/account", {"teams": {}}, self.b["token"])
        self.assertEqual(self.call("GET", "/v1/vault", token=self.b["token"])[0], 401)
        self.assertNotIn(self.b["account_id"], self.ok("GET", "/_test/state")["accounts"])

    def test_seeded_sessions_keep_their_ids_devices_and_times(self):
        self.ok("POST", "/_test/reset")
        seeded = {"id": 1, "device": "laptop", "os": "linux", "app_version": "0.2.8", "ip": "127.0.0.9",
                  "created_at": 1700000000, "last_seen_at": 1700000100}
        a = self.ok("POST", "/_test/accounts", {"email": "a@x.test", "token": "T1", "session": seeded})
        self.ok("POST", "/_test/tokens", {"account_id": a["account_id"], "token": "T2",
                                          "session": {"id": 2, "device": "phone"}})
        for session, refused in [({"id": 2}, 409), ({"id": "3"}, 400)]:
            with self.subTest(session=session):
                status, _, _ = self.call("POST", "/_test/tokens", {"account_id": a["account_id"], "token": "T3",
                                                                   "session": session})
                self.assertEqual(status, refused)
        self.ok("POST", "/_test/tokens", {"account_id": a["account_id"], "token": "T4"})
        devices = self.ok("GET", "/v1/sessions", token="T2")["devices"]
        self.assertEqual(devices[0], dict(seeded, current=False))
        self.assertEqual([(d["id"], d["device"], d["ip"], d["current"]) for d in devices],
                         [(1, "laptop", "127.0.0.9", False), (2, "phone", "127.0.0.1", True), (3, None, "127.0.0.1", False)])

    def test_canned_replies_request_log_and_vault_replacement(self):
        t = self.a["token"]
        self.ok("POST", "/_test/reply", {"method": "GET", "path": "/v1/vault", "status": 500,
                                          "body": "<html>oops</html>", "delay": 0.2})
        begun = time.monotonic()
        status, body, _ = self.call("GET", "/v1/vault?x=1", token=t)
        self.assertEqual((status, body), (500, b"<html>oops</html>"))
        self.assertGreaterEqual(time.monotonic() - begun, 0.2)
        self.assertEqual(self.call("GET", "/v1/vault", token=t)[0], 200)  # only the next one
        self.ok("POST", "/_test/reply", {"method": "POST", "path": "/v1/ping", "drop": True})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
            self.call("POST", "/v1/ping", {"os": "linux"}, t)
        self.ok("PUT", "/_test/vault", {"account_id": self.a["account_id"],
                                         "record": {"account_id": "other", "exists": False, "version": 4}})
        self.assertEqual(self.ok("GET", "/v1/vault", token=t), {"account_id": "other", "exists": False, "version": 4})
        log = self.ok("GET", "/_test/requests")["requests"]
        self.assertEqual([(r["method"], r["path"]) for r in log],
                         [("GET", "/v1/vault?x=1"), ("GET", "/v1/vault"), ("POST", "/v1/ping"), ("GET", "/v1/vault")])
        self.assertEqual((log[0]["headers"]["authorization"], log[2]["body"]), ("Bearer " + t, '{"os": "linux"}'))
        self.assertEqual(len({r["connection"] for r in log}), 4)
        self.ok("POST", "/_test/reply", {"method": "GET", "path": "/v1/vault", "status": 302,
                                          "location": "https://elsewhere.invalid/take"})
        status, _, r = self.call("GET", "/v1/vault", token=t)
        self.assertEqual((status, r.getheader("Location")), (302, "https://elsewhere.invalid/take"))

    def test_clock_stamps_the_service_audit(self):
        self.ok("POST", "/_test/clock", {"now": 1700000000})
        self.ok("POST", "/v1/teams", {"id": "t9", "key": {"epk": "e", "wrapped": "w"}, "meta": "bQ=="},
                self.a["token"])
        self.assertEqual(self.ok("GET", "/v1/teams", token=self.a["token"])["now"], 1700000000)
        event = self.ok("GET", "/_test/state")["audit"][0]
        self.assertEqual((event["action"], event["at"], event["detail"]), ("team.create", 1700000000, "bQ=="))

    def google_code(self, verifier, redirect, **seed):
        self.ok("POST", "/_test/google", dict({"client_id": "cid", "client_secret": "cs", "email": "g@x.test",
                                               "name": None}, **seed))
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode([("client_id", "cid"), ("redirect_uri", redirect), ("response_type", "code"),
                                        ("scope", "openid email profile"), ("code_challenge", challenge),
                                        ("code_challenge_method", "S256"), ("state", "st+/"),
                                        ("prompt", "select_account")])
        status, _, r = self.call("GET", "/o/oauth2/v2/auth?" + query)
        self.assertEqual(status, 302)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(r.getheader("Location")).query)

    def test_google_checks_secret_redirect_and_verifier(self):
        verifier, redirect = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "http://127.0.0.1:5555"
        # RFC 7636 appendix B's pair.
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        self.assertEqual(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")
        cases = [({"client_secret": "bad"}, 401, "invalid_client"),
                 ({"redirect_uri": "http://127.0.0.1:6666"}, 400, "redirect_uri_mismatch"),
                 ({"code_verifier": verifier + "x"}, 400, "invalid_grant"),
                 ({"code": "forged"}, 400, "invalid_grant")]
        for change, status, error in cases:
            with self.subTest(change=change):
                code = self.google_code(verifier, redirect)["code"][0]
                form = dict([("code", code), ("client_id", "cid"), ("client_secret", "cs"), ("redirect_uri", redirect),
                             ("grant_type", "authorization_code"), ("code_verifier", verifier)], **change)
                got, reply, _ = self.call("POST", "/oauth2/token", raw=urllib.parse.urlencode(form).encode(),
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual((got, reply["error"]), (status, error))
        query = self.google_code(verifier, redirect)
        self.assertEqual(query["state"], ["st+/"])
        form = [("code", query["code"][0]), ("client_id", "cid"), ("client_secret", "cs"), ("redirect_uri", redirect),
                ("grant_type", "authorization_code"), ("code_verifier", verifier)]
        got, reply, _ = self.call("POST", "/oauth2/token", raw=urllib.parse.urlencode(form).encode(),
                                  headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(got, 200)
        sign_in = {"app_version": "0.2.8", "device": "box", "id_token": reply["id_token"], "os": "linux"}
        signed = self.ok("POST", "/v1/auth/google", sign_in)
        self.assertEqual(signed["user"], {"email": "g@x.test", "name": None})
        device = self.ok("GET", "/v1/sessions", token=signed["token"])["devices"][0]
        self.assertEqual((device["device"], device["os"], device["app_version"]), ("box", "linux", "0.2.8"))
        self.assertEqual(self.ok("GET", "/v1/ping", token=signed["token"]), {})
        self.assertEqual(self.call("POST", "/v1/auth/google", sign_in)[:2], (401, {"error": "invalid id_token"}))
        self.assertEqual(self.google_code(verifier, redirect, deny=True)["error"], ["access_denied"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
