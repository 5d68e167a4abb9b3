// The audit upload of the sync run: A's queued records of its team hosts go to the service stand-in
// over HTTPS in batches, and B, a member of A's team on its own device, reads them back and opens
// their details with the team key its own identity unwraps.
#include "vault/teams/audit_upload.hpp"

#include <gtest/gtest.h>

#include "hosts/audit_outbox.hpp"
#include "team_commands_fixture.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kAuditMember = "b@x.test";

class AuditUpload : public test::TeamCommandTest {
 protected:
  void SetUp() override {
    TeamCommandTest::SetUp();
    if (IsSkipped()) return;
    member_ =
        control("POST", "/_test/accounts", json{{"email", kAuditMember}, {"token", "TM"}})["account_id"];
    ASSERT_TRUE(stored_session_save(b_->states, {"TM", {kAuditMember, std::nullopt}}));
  }
  void TearDown() override {
    if (b_) vault_key_forget(b_->states, member_);
    TeamCommandTest::TearDown();
  }

  json run_a() {
    auto a = call("sync_now");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  // A team of A's named `name` with B an active member holding the key.
  std::string team_with_b(const std::string& name) {
    const json created = ok("team_create", {{"name", name}});
    EXPECT_TRUE(created.is_string()) << created;
    const std::string team = created.is_string() ? created.get<std::string>() : "";
    ok("team_invite", {{"teamId", team}, {"email", kAuditMember}, {"role", "member"}});
    EXPECT_TRUE(b_->call("team_answer_invite", {{"teamId", team}, {"accept", true}}).ok);
    run_a();
    return team;
  }
  // `n` rows of host "web" for `team`, "at" counting up from 1000.
  void queue(const std::string& team, int n) {
    sql(states, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                    std::to_string(n) +
                    ") INSERT INTO audit_outbox (team_id, item_id, action, name, addr, via, target, at) "
                    "SELECT '" +
                    team + "', 'h1', 'host.connect', 'web', '10.0.0.5', 'terminal', NULL, 999 + i FROM c;");
  }
  std::vector<std::int64_t> queued_at() {
    return app_of(states).db.with([](Database& db) {
      std::vector<std::int64_t> out;
      auto st = db.prepare("SELECT at FROM audit_outbox ORDER BY id");
      while (st && st->step().value_or(false)) out.push_back(st->column_int(0));
      return out;
    });
  }
  static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t v = from; v <= to; ++v) out.push_back(v);
    return out;
  }
  static std::vector<json> posted(const std::string& team) {
    std::vector<json> out;
    for (const json& r : requests("POST", "/v1/teams/" + team + "/audit"))
      out.push_back(json::parse(r["body"].get<std::string>()));
    return out;
  }
  static std::vector<std::string> audit_lines(const json& report) {
    std::vector<std::string> out;
    for (const json& e : report["errors"])
      if (e.get<std::string>().starts_with("журнал дій")) out.push_back(e);
    return out;
  }

  std::string member_;
};

// 120 records go out as 50, 50 and 20 events in queue order, keys sorted; B reads them back
// and each detail opens under the team key with the row's team, item and key version.
TEST_F(AuditUpload, RecordsGoOutInBatchesAndOpenOnAnotherMembersDevice) {
  unlocked();
  ASSERT_TRUE(b_->call("vault_create", {{"password", kPassword}, {"remember", false}}).ok);
  const std::string team = team_with_b("Ops");
  queue(team, 120);
  const json report = run_a();
  EXPECT_EQ(audit_lines(report), std::vector<std::string>{}) << report;
  EXPECT_EQ(queued_at(), std::vector<std::int64_t>{});

  const std::vector<json> bodies = posted(team);
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<std::int64_t> sent;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i]["events"].size(), (std::vector<std::size_t>{50, 50, 20})[i]);
    for (const json& e : bodies[i]["events"]) sent.push_back(e["at"]);
  }
  EXPECT_EQ(sent, range(1000, 1119));
  const std::string raw = requests("POST", "/v1/teams/" + team + "/audit")[0]["body"];
  EXPECT_TRUE(raw.starts_with(R"({"events":[{"action":"host.connect","at":1000,"detail":")")) << raw;
  EXPECT_NE(raw.find(R"(","item_id":"h1","key_version":1})"), std::string::npos) << raw;

  // A password of a team host without an address pasted, queued by the writer itself.
  HostRow db_host;
  db_host.id = "h2";
  db_host.name = "db";
  db_host.team_id = team;
  test::NullApp app;
  audit_outbox_add(app, states, app_of(states), db_host, "secret.paste", std::nullopt, "jump");
  EXPECT_EQ(audit_lines(run_a()), std::vector<std::string>{});
  EXPECT_EQ(queued_at(), std::vector<std::int64_t>{});

  // B's own run fills its identity slot; its key comes from its own wrap.
  ASSERT_TRUE(b_->call("sync_now").ok);
  const auto identity = slot_of(b_->states);
  ASSERT_TRUE(identity);
  const RemoteContext ctx = remote_context_open(*auth, "TM");
  auto list = remote_request_now(ctx, "GET", "/v1/teams", std::nullopt);
  ASSERT_TRUE(list);
  const auto teams = teams_list_read(*list);
  ASSERT_TRUE(teams);
  const TeamInfo* info = team_find(*teams, team);
  ASSERT_NE(info, nullptr);
  const TeamKeys keys = team_keys_unwrap(*info, *identity);
  ASSERT_NE(keys.find(1), nullptr);
  auto page = remote_request_now(ctx, "GET", "/v1/teams/" + team + "/audit", std::nullopt);
  ASSERT_TRUE(page);
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"host.connect", {"h1", R"({"k":"host","n":"web","a":"10.0.0.5","v":"terminal"})"}},
      {"secret.paste", {"h2", R"({"k":"host","n":"db","t":"jump"})"}},
  };
  std::map<std::string, std::size_t> opened;
  for (const json& e : (*page)["events"]) {
    const auto it = expected.find(e["action"]);
    if (it == expected.end()) continue;
    const auto blob = base64_decode(e["detail"].get<std::string>());
    ASSERT_TRUE(blob) << e;
    const auto plain =
        aead_open(*keys.find(1), *blob, std::string(labels::kAudit) + team + ":" + it->second.first + ":1");
    ASSERT_TRUE(plain) << e;
    EXPECT_EQ(std::string(plain->begin(), plain->end()), it->second.second);
    ++opened[it->first];
  }
  // The newest page of 50.
  EXPECT_EQ(opened, (std::map<std::string, std::size_t>{{"host.connect", 49}, {"secret.paste", 1}}));
}

// What the service answers decides what stays queued and what the run says about it.
TEST_F(AuditUpload, RepliesDecideWhatStaysQueued) {
  unlocked();
  ASSERT_TRUE(b_->call("vault_create", {{"password", kPassword}, {"remember", false}}).ok);
  const std::string team = team_with_b("Ops");
  const std::string path = "/v1/teams/" + team + "/audit";
  struct Case {
    const char* name;
    std::vector<json> replies;  // for the batches in turn; the rest reach the stand-in
    std::vector<std::int64_t> kept;
    std::vector<std::string> lines;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"bare 404", {{{"status", 404}}}, {}, {}, 3},
      {"405", {{{"status", 405}, {"body", json::object()}}}, {}, {}, 3},
      {"некоректн", {{{"status", 400}, {"body", {{"error", "некоректні події"}}}}}, {}, {}, 3},
      {"404 with its own text",
       {{{"status", 404}, {"body", {{"error", "nope"}}}}},
       range(1000, 1119),
       {"журнал дій: Сервер: nope"},
       1},
      {"dropped midway",
       {{{"status", 200}, {"body", json::object()}}, {{"drop", true}}},
       range(1050, 1119),
       {},
       2},
      {"signed out",
       {{{"status", 401}}},
       range(1000, 1119),
       {"журнал дій: Сесія недійсна — увійдіть знову"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql(states, "DELETE FROM audit_outbox;");
    const std::size_t before = requests("POST", path).size();
    queue(team, 120);
    for (json reply : c.replies) {
      reply["method"] = "POST";
      reply["path"] = path;
      control("POST", "/_test/reply", reply);
    }
    const json report = run_a();
    EXPECT_EQ(audit_lines(report), c.lines) << report;
    EXPECT_EQ(queued_at(), c.kept);
    EXPECT_EQ(requests("POST", path).size() - before, c.requests);
  }
}

// Two teams failing alike give one line; a team no longer listed loses its rows unsent, one
// without a key keeps them; and offline the whole step ends with every row kept and nothing said.
TEST_F(AuditUpload, TeamsFailTogetherOnceAndGoneTeamsAreDropped) {
  unlocked();
  ASSERT_TRUE(b_->call("vault_create", {{"password", kPassword}, {"remember", false}}).ok);
  const std::string one = team_with_b("Ops");
  const std::string two = team_with_b("Dev");
  const std::string gone = "0f0e0d0c-0b0a-4908-8706-050403020100";
  for (const std::string& t : {one, two}) {
    queue(t, 3);
    control("POST", "/_test/reply",
            json{{"method", "POST"},
                 {"path", "/v1/teams/" + t + "/audit"},
                 {"status", 500},
                 {"body", {{"error", "boom"}}}});
  }
  queue(gone, 2);
  // Listed, but with no key A's identity opens: its rows wait without a word.
  const std::string keyless = "0f0e0d0c-0b0a-4908-8706-050403020101";
  control("POST", "/_test/teams",
          json{{"id", keyless},
               {"owner", "owner@x.test"},
               {"members", {{{"email", kEmail}, {"role", "member"}, {"status", "active"}}}}});
  queue(keyless, 2);
  const json failed = run_a();
  EXPECT_EQ(audit_lines(failed), std::vector<std::string>{"журнал дій: Сервер: boom"}) << failed;
  EXPECT_EQ(queued_at().size(), 8u);
  // The first failure does not keep the other team from being tried.
  EXPECT_EQ(posted(one).size(), 1u);
  EXPECT_EQ(posted(two).size(), 1u);
  EXPECT_EQ(requests("POST", "/v1/teams/" + gone + "/audit").size(), 0u);

  // Offline at the first team tried (teams go in id order): the other is not tried either.
  const std::string first = std::min(one, two);
  const std::string second = std::max(one, two);
  control("POST", "/_test/reply",
          json{{"method", "POST"}, {"path", "/v1/teams/" + first + "/audit"}, {"drop", true}});
  const std::size_t tried = posted(second).size();
  const json offline = run_a();
  EXPECT_EQ(audit_lines(offline), std::vector<std::string>{}) << offline;
  EXPECT_EQ(queued_at().size(), 8u);
  EXPECT_EQ(posted(second).size(), tried);

  const json sent = run_a();
  EXPECT_EQ(audit_lines(sent), std::vector<std::string>{}) << sent;
  EXPECT_EQ(queued_at(), (std::vector<std::int64_t>{1000, 1001}));
  EXPECT_EQ(requests("POST", "/v1/teams/" + gone + "/audit").size() +
                requests("POST", "/v1/teams/" + keyless + "/audit").size(),
            0u);
}

}  // namespace
}  // namespace zarn
