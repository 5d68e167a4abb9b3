// The team step of the sync run through the real dispatcher of two accounts' devices, A (owner)
// and B (invited), each its own data folder and its own namespace in the session's real Secret
// Service (run under with-keyring.sh), both against one service stand-in over HTTPS.
#include <gtest/gtest.h>

#include "secrets/secret_store.hpp"
#include "team_commands_fixture.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/engine/push_results.hpp"
#include "vault/engine/scope_sync.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kMemberEmail = "b@x.test";

class TeamSync : public test::TeamCommandTest {
 protected:
  void SetUp() override {
    TeamCommandTest::SetUp();
    if (IsSkipped()) return;
    member_ =
        control("POST", "/_test/accounts", json{{"email", kMemberEmail}, {"token", "TM"}})["account_id"];
    ASSERT_TRUE(stored_session_save(b_->states, {"TM", {kMemberEmail, std::nullopt}}));
  }
  void TearDown() override {
    if (b_) vault_key_forget(b_->states, member_);
    TeamCommandTest::TearDown();
  }

  json synced_a() {
    auto a = call("sync_now");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  json synced_b() {
    auto a = b_->call("sync_now");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  static json host_form(const std::string& name) {
    return {{"name", name},       {"hostname", name + ".invalid"}, {"port", 22}, {"username", "ops"},
            {"color", "#7aa2f7"}, {"auth_type", "password"}};
  }
  static std::optional<json> host_of(Dispatcher& d, const std::string& id) {
    auto a = test::dispatch_and_wait(d, "list_hosts", json::object());
    EXPECT_TRUE(a.ok) << a.value;
    for (const json& h : a.value)
      if (h.value("id", "") == id) return h;
    return std::nullopt;
  }
  // The form of an edit of `id`.
  static json host_edit(const std::string& id, const std::string& key, const std::string& value) {
    json form = host_form("web");
    form["id"] = id;
    form[key] = value;
    return form;
  }
  static std::string with_count(std::string_view text, std::size_t n) {
    std::string out(text);
    out.replace(out.find("{}"), 2, std::to_string(n));
    return out;
  }
  static std::string secret_of(const ManagedStates& s, const std::string& host) {
    const auto e = credential_entry_new(s, "host:" + host);
    return test::run_process({"secret-tool", "lookup", "service", e.service, "username", e.user}).out;
  }
  static std::int64_t count_of(const ManagedStates& s, const std::string& query) {
    return app_of(s).db.with([&](Database& db) {
      auto st = db.prepare(query);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  static const json* team_in(const json& report, const std::string& id) {
    if (!report["teams"].is_object()) return nullptr;
    for (const json& t : report["teams"]["teams"])
      if (t["id"] == id) return &t;
    return nullptr;
  }
  static std::string member_status(const json& team, const std::string& email) {
    for (const json& m : team["members"])
      if (m["email"] == email) return m["status"];
    return "";
  }
  static bool has_text(const json& report, const std::string& text) {
    for (const json& e : report["errors"])
      if (e == text) return true;
    return false;
  }
  // The team's key of `version` as A's identity opens it from the service's list.
  Key32 team_key(const std::string& team, std::int64_t version) {
    Runtime runtime{1, 1};
    const RemoteContext ctx = remote_context_open(*auth, "TA");
    auto list = asio::co_spawn(runtime.executor(), teams_fetch(runtime, ctx), asio::use_future).get();
    const auto identity = slot_of(states);
    const TeamInfo* info = list && identity ? team_find(*list, team) : nullptr;
    const TeamKeys keys = info ? team_keys_unwrap(*info, *identity) : TeamKeys{};
    const Key32* key = keys.find(version);
    EXPECT_NE(key, nullptr) << team;
    return key ? key->copy() : Key32();
  }

  // A owns "Ops" with a shared host "web" (password saved) and B is an active member of `role`
  // holding the key; both have synced once since.
  void shared_team(const std::string& role) {
    unlocked();
    ASSERT_TRUE(b_->call("vault_create", {{"password", kPassword}, {"remember", false}}).ok);
    const json created = ok("team_create", {{"name", "Ops"}});
    ASSERT_TRUE(created.is_string()) << created;
    team_ = created;
    ok("team_invite", {{"teamId", team_}, {"email", kMemberEmail}, {"role", role}});
    ASSERT_TRUE(b_->call("team_answer_invite", {{"teamId", team_}, {"accept", true}}).ok);
    EXPECT_EQ(service_state()["teams"][team_]["members"][kMemberEmail]["status"], "waiting_key");

    json form = host_form("web");
    form["secret"] = "s3cret-pass";
    host_ = ok("save_host", {{"input", form}})["id"];
    // The view of A's next run holds the team's key, which a move into the team needs.
    synced_a();
    ok("move_to_team", {{"kind", "host"}, {"id", host_}, {"teamId", team_}});
    const json a = synced_a();
    EXPECT_EQ(a["errors"], json::array()) << a;
  }

  std::string member_;
  std::string team_;
  std::string host_;
};

// A creates "Ops" and invites B; B accepts and waits for the key, which A's next run hands over;
// B's next run shows B active in "Ops" and brings A's shared host with its password; B's edit
// reaches A, its change carrying a detail that opens with the team key.
TEST_F(TeamSync, AnInvitedMemberGetsTheKeyAndTheSharedHost) {
  shared_team("member");
  const auto keys = requests("POST", "/v1/teams/" + team_ + "/keys");
  ASSERT_EQ(keys.size(), 1u);
  const json sent = json::parse(keys[0]["body"].get<std::string>());
  EXPECT_EQ(sent["key_version"], 1) << sent;
  ASSERT_EQ(sent["wraps"].size(), 1u) << sent;
  EXPECT_EQ(sent["wraps"][0]["email"], kMemberEmail) << sent;

  const json b = synced_b();
  EXPECT_EQ(b["errors"], json::array()) << b;
  EXPECT_EQ(b["pulled"], 1) << b;
  const json* team = team_in(b, team_);
  ASSERT_NE(team, nullptr) << b;
  EXPECT_EQ((*team)["name"], "Ops") << *team;
  EXPECT_EQ((*team)["role"], "member") << *team;
  EXPECT_EQ(member_status(*team, kMemberEmail), "active") << *team;
  const auto stored =
      app_of(b_->states).db.with([](Database& db) { return sync_state_get(db, "teams_view"); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(b["teams"], json::parse(**stored));
  const auto pulled = host_of(b_->dispatcher, host_);
  ASSERT_TRUE(pulled) << host_;
  EXPECT_EQ((*pulled)["team_id"], team_) << *pulled;
  EXPECT_EQ(secret_of(b_->states, host_), "s3cret-pass");

  ASSERT_TRUE(b_->call("save_host", {{"input", host_edit(host_, "username", "deploy")}}).ok);
  const json pushed = synced_b();
  EXPECT_EQ(pushed["pushed"], 1) << pushed;
  EXPECT_EQ(pushed["errors"], json::array()) << pushed;
  const json batch = service_state()["batches"].back();
  EXPECT_EQ(batch["scope"], "team:" + team_);
  ASSERT_EQ(batch["changes"].size(), 1u) << batch;
  const json change = batch["changes"][0];
  EXPECT_EQ(change["id"], host_);
  EXPECT_FALSE(change.value("quiet", false)) << change;
  const auto blob = base64_decode(change.value("audit", ""));
  ASSERT_TRUE(blob) << change;
  const auto detail =
      aead_open(team_key(team_, 1), *blob, std::string(labels::kAudit) + team_ + ":" + host_ + ":1");
  ASSERT_TRUE(detail) << change;
  EXPECT_EQ(std::string(detail->begin(), detail->end()),
            R"({"k":"host","n":"web","a":"web.invalid","f":["username"]})");

  const json a = synced_a();
  EXPECT_EQ(a["pulled"], 1) << a;
  EXPECT_EQ((*host_of(dispatcher, host_))["username"], "deploy");
  EXPECT_EQ(secret_of(states, host_), "s3cret-pass");

  // Removed from the team, B's next run reports it ended, with the host it had.
  ok("team_remove_member", {{"teamId", team_}, {"email", kMemberEmail}, {"myself", false}});
  const json ended = synced_b();
  EXPECT_EQ(team_in(ended, team_), nullptr) << ended;
  EXPECT_EQ(ended["team_ended"],
            json::parse(R"([{"team_id":")" + team_ + R"(","name":"Ops","expired":false,"host_ids":[")" +
                        host_ + R"("],"deleted_by":null,"deleted_reason":null}])"))
      << ended;
  EXPECT_EQ(synced_b()["team_ended"], json::array());
}

// A connect-only member changes nothing: the edit command refuses, a change made behind the
// program's back is given up and restored from the service with nothing pushed; and changes
// the service answers "read_only" leave one message and rows that no longer wait.
TEST_F(TeamSync, AConnectMemberChangesNothing) {
  shared_team("connect");
  const json b = synced_b();
  EXPECT_EQ(b["errors"], json::array()) << b;
  const auto pulled = host_of(b_->dispatcher, host_);
  ASSERT_TRUE(pulled);

  const auto refused = b_->call("save_host", {{"input", host_edit(host_, "name", "mine")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value.value("message", ""),
            "У команді «Ops» у вас роль «Лише підключення» — змінювати не можна")
      << refused.value;

  sql(b_->states, "UPDATE hosts SET name = 'mine' WHERE id = '" + host_ + "'");
  const std::size_t batches = service_state()["batches"].size();
  const json discarded = synced_b();
  EXPECT_EQ(discarded["errors"], json::array({with_count(kConnectOnlyDiscarded, 1)})) << discarded;
  EXPECT_EQ(discarded["pushed"], 0) << discarded;
  EXPECT_EQ((*host_of(b_->dispatcher, host_))["name"], "web");
  EXPECT_EQ(service_state()["batches"].size(), batches);
  EXPECT_EQ(synced_b()["errors"], json::array());

  // The service still takes B for connect-only although this device's view says otherwise.
  ok("team_set_role", {{"teamId", team_}, {"email", kMemberEmail}, {"role", "member"}});
  synced_b();
  for (int i = 0; i < 5; ++i) {
    const auto note =
        b_->call("save_note", {{"title", "n" + std::to_string(i)}, {"body", "b"}, {"teamId", team_}});
    ASSERT_TRUE(note.ok) << note.value;
    control("POST", "/_test/reject", json{{"id", note.value["id"]}, {"error", "read_only"}});
  }
  const json read_only = synced_b();
  EXPECT_EQ(read_only["errors"], json::array({std::string(kPushReadOnly)})) << read_only;
  EXPECT_EQ(read_only["pushed"], 0) << read_only;
  EXPECT_EQ(count_of(b_->states, "SELECT COUNT(*) FROM sync_items WHERE scope = '" + team_ +
                                     "' AND kind = 'note' AND dirty_since IS NULL AND version = 0"),
            5);
}

// A service without teams answers 404 to the identity or the team list: no team view, no ended
// team and no message; any other failure there is one message and the run still succeeds.
TEST_F(TeamSync, ATeamStepThatCannotStart) {
  struct Case {
    const char* what;
    const char* path;
    int status;
    json body;
    json errors;
  };
  const Case cases[] = {
      {"no identity on the service", "/v1/identity", 404, nullptr, json::array()},
      {"no team list on the service", "/v1/teams", 404, nullptr, json::array()},
      {"a failed team list", "/v1/teams", 500, {{"error", "boom"}}, json::array({"команди: Сервер: boom"})},
  };
  unlocked();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slot_empty(states);
    json reply = {{"status", c.status}};
    if (!c.body.is_null()) reply["body"] = c.body;
    reply_next("GET", c.path, reply);
    const json r = synced_a();
    EXPECT_EQ(r["errors"], c.errors) << r;
    EXPECT_EQ(r["teams"], nullptr) << r;
    EXPECT_EQ(r["team_ended"], json::array()) << r;
    EXPECT_NE(r["last_sync"], 0) << r;
  }
}

// A change refused as sealed under an old key, or a team scope the service does not find, asks
// for the team list again and syncs every team once more, adding no message; a refusal that
// comes again in the second pass makes no third, and the change waits for the next run.
TEST_F(TeamSync, ASecondPassAfterTheKeysAreFetchedAgain) {
  shared_team("member");
  struct Case {
    const char* what;
    bool stale_key;
    int not_found;
    std::uint64_t pushed;
  };
  const Case cases[] = {
      {"a change refused as stale", true, 0, 1},
      {"the team's items not found once", false, 1, 1},
      {"not found in both passes", false, 2, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = ok("save_host", {{"input", host_form("db" + std::to_string(n++))}})["id"];
    ok("move_to_team", {{"kind", "host"}, {"id", db}, {"teamId", team_}});
    if (c.stale_key) control("POST", "/_test/reject", json{{"id", db}, {"error", "stale_key"}});
    for (int i = 0; i < c.not_found; ++i)
      reply_next("GET", "/v1/teams/" + team_ + "/items",
                 {{"status", 404}, {"body", {{"error", "команду не знайдено"}}}});
    const std::size_t lists = requests("GET", "/v1/teams").size();
    const json r = synced_a();
    EXPECT_EQ(r["errors"], json::array()) << r;
    EXPECT_EQ(requests("GET", "/v1/teams").size() - lists, 2u);
    EXPECT_EQ(r["pushed"], c.pushed) << r;
    EXPECT_NE(team_in(r, team_), nullptr) << r;
    const json next = synced_a();
    EXPECT_EQ(next["pushed"], 1 - c.pushed) << next;
    EXPECT_EQ(requests("GET", "/v1/teams").size() - lists, 3u);
  }
}

}  // namespace
}  // namespace zarn
