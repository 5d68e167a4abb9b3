// The teams step of a sync run against the service stand-in: the key handed to members who
// joined, the rotation an owner is asked for and the team's cloud log metas sealed again after
// it, member keys pinned on first sight, the view it stores and the local rows of teams no
// longer listed.
#include "vault/teams/team_upkeep.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "team_commands_fixture.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/cloudlogs/cloud_log_wire.hpp"
#include "vault/teams/team_access.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kUpkeepTeam = "3c1f6a2e-8b4d-4e7a-9c2f-1d5e7b9a0c34";
constexpr const char* kUpkeepOtherTeam = "e4a7b2c9-5d1f-4a8e-b3c6-7f9d0e2a4b58";
constexpr const char* kUpkeepB = "b@x.test";

std::string upkeep_b64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }

// A public key of a key pair nobody here holds.
std::string upkeep_stranger_key() {
  std::array<std::uint8_t, 32> pk{}, sk{};
  crypto_box_keypair(pk.data(), sk.data());
  return upkeep_b64(pk);
}

struct UpkeepRun {
  RemoteResult<TeamsUpkeep> result;
  std::vector<std::string> errors;
};

class TeamUpkeep : public test::TeamCommandTest {
 protected:
  void TearDown() override {
    if (other_) {
      vault_key_forget(other_->states, other_account_);
      (void)stored_session_delete(other_->states);
      other_.reset();
    }
    test::TeamCommandTest::TearDown();
  }

  // A second account, kUpkeepB, on a computer of its own with its vault open.
  void other_account() {
    other_account_ =
        control("POST", "/_test/accounts", json{{"email", kUpkeepB}, {"token", "TC"}})["account_id"];
    other_ = std::make_unique<test::TeamDevice>(*standin_, "-other");
    ASSERT_TRUE(other_->ready);
    ASSERT_TRUE(stored_session_save(other_->states, {"TC", {kUpkeepB, std::nullopt}}));
    ASSERT_TRUE(other_->call("vault_create", {{"password", kPassword}, {"remember", false}}).ok);
  }

  // The team context a sync run opens: the identity published once, then kept.
  static std::optional<TeamContext> context_of(const ManagedStates& s, Runtime& rt) {
    auto opened =
        asio::co_spawn(rt.executor(), team_context_open(rt, s, vault_of(s), app_of(s), *s.get<AuthState>()),
                       asio::use_future)
            .get();
    EXPECT_TRUE(opened);
    return opened ? std::optional<TeamContext>(std::move(*opened)) : std::nullopt;
  }
  static UpkeepRun upkeep_on(const ManagedStates& s, Runtime& rt) {
    UpkeepRun run;
    auto ctx = context_of(s, rt);
    if (!ctx) return run;
    auto task = [&]() -> asio::awaitable<RemoteResult<TeamsUpkeep>> {
      co_return co_await team_keys_upkeep(rt, s, app_of(s), vault_of(s), ctx->remote, *ctx->identity,
                                          run.errors);
    };
    run.result = asio::co_spawn(rt.executor(), task(), asio::use_future).get();
    EXPECT_TRUE(run.result) << (run.result ? "" : run.result.error().message);
    return run;
  }
  UpkeepRun upkeep() { return upkeep_on(states, runtime); }
  std::string own_key() {
    auto ctx = context_of(states, runtime);
    return ctx ? upkeep_b64(ctx->identity->public_key) : std::string();
  }

  // The team on the service, owned by A at `version` with `key`, wrapped to A's identity; the
  // owner's entry may be replaced through `members`.
  void seed_team(std::int64_t version, bool rotate, json members, const Key32& key,
                 const std::string& team = kUpkeepTeam) {
    auto ctx = context_of(states, runtime);
    ASSERT_TRUE(ctx);
    auto wrap = team_key_wrap(key, team, version, ctx->identity->public_key);
    ASSERT_TRUE(wrap);
    control("POST", "/_test/teams",
            json{{"id", team},
                 {"owner", kEmail},
                 {"key_version", version},
                 {"needs_rotation", rotate},
                 {"meta", upkeep_b64(team_meta_seal(key, team, version, "Ops"))},
                 {"members", std::move(members)},
                 {"keys",
                  {{kEmail,
                    {{{"key_version", version},
                      {"epk", upkeep_b64(wrap->epk)},
                      {"wrapped", upkeep_b64(wrap->wrapped)}}}}}}});
  }

  std::string stored_view(const ManagedStates& s) {
    return app_of(s).db.with(
        [](Database& db) { return sync_state_get(db, kTeamsViewKey).value().value_or(""); });
  }
  static std::int64_t count(const ManagedStates& s, const std::string& query) {
    return app_of(s).db.with([&](Database& db) -> std::int64_t {
      auto st = db.prepare(query);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  static const MemberView* member_in(const TeamsView& view, const std::string& team,
                                     const std::string& email) {
    const TeamView* t = teams_view_find(view, team);
    if (t == nullptr) return nullptr;
    for (const MemberView& m : t->members)
      if (m.email == email) return &m;
    return nullptr;
  }
  static std::vector<std::string> wrap_emails(const json& body) {
    std::vector<std::string> out;
    for (const json& w : body["wraps"]) out.push_back(w["email"]);
    return out;
  }

  // What B, the account's other computer, uploads: a log with its meta sealed by `ctx`.
  void upload_from_b(const std::string& id, const LogSealContext& ctx, const Meta& meta) {
    const RemoteContext remote = remote_context_open(*b_->states.get<AuthState>(), "TB");
    std::optional<CloudLogTeam> team;
    if (ctx.team_id) team = CloudLogTeam{*ctx.team_id, ctx.key_version};
    const Key32 dek = key_random();
    const std::string text = "# Zarn session log v1 {}\n";
    auto body = cloud_log_body_seal(
        dek, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    auto sent =
        asio::co_spawn(b_->runtime.executor(),
                       cloud_log_upload(b_->runtime, remote, id, team,
                                        upkeep_b64(cloud_log_meta_seal(ctx, id, meta)), std::move(body)),
                       asio::use_future)
            .get();
    ASSERT_TRUE(sent) << id << ": " << sent.error().message;
  }
  static Meta log_meta(const std::string& host) {
    Meta meta;
    meta.dek = upkeep_b64(key_random().span());
    meta.host = host;
    meta.host_id = "h-" + host;
    meta.kind = "ssh";
    meta.started = 1'767'000'000;
    meta.ended = 1'767'000'060;
    meta.bytes = 4096;
    meta.who = Who{kEmail, std::nullopt, "ivan", "pc-1", std::nullopt, "127.0.0.1", std::nullopt};
    return meta;
  }
  // The team at version 1, asked to rotate, with `team_logs` of its own at version 1, and B a
  // member whose identity is published.
  void seed_rekey(const Key32& k1, const std::vector<std::string>& team_logs) {
    other_account();
    ASSERT_TRUE(context_of(other_->states, other_->runtime));
    seed_team(
        1, true,
        json::array({{{"email", kEmail}, {"role", "owner"}}, {{"email", kUpkeepB}, {"role", "member"}}}), k1);
    for (const std::string& id : team_logs)
      upload_from_b(id, LogSealContext::team(kUpkeepTeam, 1, k1), log_meta(id));
  }
  // The service's logs by id.
  std::map<std::string, json> service_logs() {
    std::map<std::string, json> out;
    const json state = service_state();
    for (const auto& [id, log] : state["logs"].items()) out[id] = log;
    return out;
  }
  static std::vector<std::string> meta_puts() {
    std::vector<std::string> out;
    for (const json& r : logged()) {
      const std::string path = r["path"];
      if (r["method"] == "PUT" && path.ends_with("/meta")) out.push_back(path);
    }
    return out;
  }

  std::string other_account_;
  std::unique_ptr<test::TeamDevice> other_;
};

const std::regex kUpkeepCode("[A-Z2-7]{4} [A-Z2-7]{4} [A-Z2-7]{4} [A-Z2-7]{4}");

// A creates "Ops" and invites B; once B has joined, A's next run hands B the key in one POST,
// and B's next run shows B active, names the team and holds the same key. Both devices show the
// same security code for B.
TEST_F(TeamUpkeep, AMemberWhoJoinedGetsTheKeyAndSeesTheTeam) {
  unlocked();
  other_account();
  const std::string team = ok("team_create", {{"name", "Ops"}});
  ok("team_invite", {{"teamId", team}, {"email", kUpkeepB}, {"role", "member"}});
  ASSERT_TRUE(other_->call("team_answer_invite", {{"teamId", team}, {"accept", true}}).ok);
  EXPECT_EQ(service_state()["teams"][team]["members"][kUpkeepB]["status"], "waiting_key");
  const std::string b_key = service_state()["accounts"][other_account_]["identity"]["public_key"];

  const UpkeepRun a = upkeep();
  ASSERT_TRUE(a.result);
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  const auto posts = requests("POST", "/v1/teams/" + team + "/keys");
  ASSERT_EQ(posts.size(), 1u);
  const std::string text = posts[0]["body"];
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\{"key_version":1,"wraps":\[\{"email":"b@x\.test","epk":"[A-Za-z0-9+/]{43}=","public_key":")" +
          std::regex_replace(b_key, std::regex(R"([+/])"), R"(\$&)") +
          R"(","wrapped":"[A-Za-z0-9+/]{96}"\}\]\})")))
      << text;
  const MemberView* b_in_a = member_in(a.result->view, team, kUpkeepB);
  ASSERT_NE(b_in_a, nullptr);
  EXPECT_EQ(b_in_a->status, "active");

  const UpkeepRun b = upkeep_on(other_->states, other_->runtime);
  ASSERT_TRUE(b.result);
  EXPECT_TRUE(b.errors.empty());
  const TeamView* seen = teams_view_find(b.result->view, team);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->name, "Ops");
  EXPECT_TRUE(seen->has_key);
  EXPECT_EQ(member_in(b.result->view, team, kUpkeepB)->status, "active");
  ASSERT_TRUE(b.result->access.contains(team));
  const TeamAccess& access = b.result->access.at(team);
  EXPECT_EQ(access.role, "member");
  EXPECT_EQ(access.key_version, 1);
  ASSERT_NE(access.keys.find(1), nullptr);
  EXPECT_EQ(access.keys.find(1)->bytes, a.result->access.at(team).keys.find(1)->bytes);
  ASSERT_TRUE(b.result->view.my_code);
  EXPECT_TRUE(std::regex_match(*b.result->view.my_code, kUpkeepCode)) << *b.result->view.my_code;
  EXPECT_EQ(b_in_a->code, b.result->view.my_code);
}

// Asked to rotate at version 3, an owner sends version 4 with the name sealed under the new key
// and wraps to every member not only invited, its own always to its identity key whatever the
// list gives for it; a refusal keeps version 3 (a stale key silently); once taken, the team's
// uploaded items are marked to go up again and B opens version 4.
TEST_F(TeamUpkeep, AnOwnerAskedToRotateSendsTheNextVersionWithAWrapToItself) {
  unlocked();
  other_account();
  ASSERT_TRUE(context_of(other_->states, other_->runtime));  // B's identity published
  const Key32 k3 = key_random();
  seed_team(3, true,
            json::array({{{"email", kEmail}, {"role", "owner"}, {"public_key", upkeep_stranger_key()}},
                         {{"email", kUpkeepB}, {"role", "member"}},
                         {{"email", "c@x.test"},
                          {"role", "member"},
                          {"status", "invited"},
                          {"public_key", upkeep_stranger_key()}}}),
            k3);
  const std::string team = kUpkeepTeam;
  sql(states,
      "INSERT INTO sync_items (scope, item_id, kind, local_ref, version, synced_hash, dirty_since, "
      "local_deleted) "
      "VALUES ('" +
          team + "', 'up', 'note', 'n1', 2, 'h1', NULL, 0), ('" + team +
          "', 'dirty', 'note', 'n2', 5, 'h2', 7, 0), ('" + team +
          "', 'new', 'note', 'n3', 0, NULL, NULL, 0), ('" + team +
          "', 'gone', 'note', 'n4', 3, 'h4', NULL, 1), ('', 'mine', 'note', 'n5', 2, 'h5', NULL, 0)");

  const struct {
    const char* what;
    int status;
    const char* error;
    std::vector<std::string> errors;
  } refusals[] = {
      {"a stale key", 409, "stale_key", {}},
      {"another conflict", 409, "busy", {"команда: не вдалося змінити ключ — busy"}},
      {"a failure", 500, "boom", {"команда: не вдалося змінити ключ — Сервер: boom"}},
  };
  for (const auto& c : refusals) {
    control("POST", "/_test/reply",
            json{{"method", "POST"},
                 {"path", "/v1/teams/" + team + "/rotate"},
                 {"status", c.status},
                 {"body", json{{"error", c.error}}.dump()}});
    const UpkeepRun run = upkeep();
    ASSERT_TRUE(run.result) << c.what;
    EXPECT_EQ(run.errors, c.errors) << c.what;
    EXPECT_EQ(run.result->access.at(team).key_version, 3) << c.what;
    EXPECT_EQ(service_state()["teams"][team]["key_version"], 3) << c.what;
  }
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM sync_items WHERE synced_hash IS NULL"), 1);

  const std::int64_t before = system_clock()->unix_seconds();
  const UpkeepRun a = upkeep();
  ASSERT_TRUE(a.result);
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  const auto rotations = requests("POST", "/v1/teams/" + team + "/rotate");
  ASSERT_EQ(rotations.size(), 4u);
  const json body = json::parse(rotations.back()["body"].get<std::string>());
  EXPECT_EQ(body["key_version"], 4);
  EXPECT_EQ(wrap_emails(body), (std::vector<std::string>{kEmail, kUpkeepB}));
  EXPECT_EQ(body["wraps"][0]["public_key"], own_key());
  const TeamAccess& access = a.result->access.at(team);
  EXPECT_EQ(access.key_version, 4);
  ASSERT_NE(access.keys.find(4), nullptr);
  ASSERT_NE(access.keys.find(3), nullptr);
  auto meta = base64_decode(body["meta"].get<std::string>());
  ASSERT_TRUE(meta);
  EXPECT_EQ(team_meta_open(*access.keys.find(4), team, 4, *meta).value_or(""), "Ops");
  EXPECT_EQ(teams_view_find(a.result->view, team)->name, "Ops");

  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM sync_items WHERE scope = '" + team +
                              "' AND synced_hash IS NULL AND dirty_since BETWEEN " + std::to_string(before) +
                              " AND " + std::to_string(before + 60) + " AND item_id = 'up'"),
            1);
  EXPECT_EQ(
      count(states, "SELECT dirty_since FROM sync_items WHERE item_id = 'dirty' AND synced_hash IS NULL"), 7);
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM sync_items WHERE synced_hash IS NOT NULL"),
            2);  // deleted, personal

  const UpkeepRun b = upkeep_on(other_->states, other_->runtime);
  ASSERT_TRUE(b.result);
  ASSERT_TRUE(b.result->access.contains(team));
  EXPECT_EQ(b.result->access.at(team).key_version, 4);
  EXPECT_EQ(b.result->access.at(team).keys.find(4)->bytes, access.keys.find(4)->bytes);
  EXPECT_EQ(teams_view_find(b.result->view, team)->name, "Ops");
  EXPECT_EQ(requests("POST", "/v1/teams/" + team + "/rotate").size(), 4u);
}

constexpr const char* kRekeyT1 = "1767000001-000000a1";
constexpr const char* kRekeyT2 = "1767000002-000000a2";
constexpr const char* kRekeyT3 = "1767000003-000000a3";

// After a rotation from 1 to 2, the team's logs at version 1 go up again sealed under version 2
// and open for B, who holds only that version; passed over without a word: a personal log,
// another team's, one already at 2, one whose meta does not open under version 1, and one whose
// id the service gives but no log of ours could have (it never reaches a path).
TEST_F(TeamUpkeep, ARotationSealsTheTeamsLogMetasAgainUnderTheNewVersion) {
  unlocked();
  const Key32 k1 = key_random(), k2 = key_random(), other_k1 = key_random(), stray = key_random();
  const std::string team = kUpkeepTeam;
  // Uploaded while the team stood at version 2 (seeded so), then set back to be rotated from 1.
  seed_team(2, false, json::array(), k2);
  upload_from_b("1767000000-000000b2", LogSealContext::team(team, 2, k2), log_meta("at-2"));
  seed_team(1, false, json::array(), other_k1, kUpkeepOtherTeam);
  VaultKeys personal{account_, key_random(), key_random(), key_random()};
  upload_from_b("1767000000-000000c0", LogSealContext::personal(personal), log_meta("personal"));
  seed_rekey(k1, {kRekeyT1});
  upload_from_b("1767000000-000000d1", LogSealContext::team(team, 1, stray), log_meta("stray"));
  upload_from_b(kRekeyT2, LogSealContext::team(team, 1, k1), log_meta(kRekeyT2));
  upload_from_b("1767000000-000000e1", LogSealContext::team(kUpkeepOtherTeam, 1, other_k1),
                log_meta("other"));
  upload_from_b("not_ours", LogSealContext::team(team, 1, k1), log_meta("not_ours"));
  upload_from_b(kRekeyT3, LogSealContext::team(team, 1, k1), log_meta(kRekeyT3));
  const auto before = service_logs();
  ASSERT_EQ(before.size(), 8u);

  const UpkeepRun a = upkeep();
  ASSERT_TRUE(a.result);
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  EXPECT_EQ(a.result->access.at(team).key_version, 2);
  const std::vector<std::string> resealed = {kRekeyT1, kRekeyT2, kRekeyT3};
  std::vector<std::string> paths;
  for (const std::string& id : resealed) paths.push_back("/v1/logs/" + id + "/meta");
  EXPECT_EQ(meta_puts(), paths);
  for (const json& r : logged())
    if (r["method"] == "PUT" && r["path"].get<std::string>().ends_with("/meta"))
      EXPECT_EQ(json::parse(r["body"].get<std::string>())["key_version"], 2);

  const UpkeepRun b = upkeep_on(other_->states, other_->runtime);
  ASSERT_TRUE(b.result);
  const TeamKeys& b_keys = b.result->access.at(team).keys;
  ASSERT_EQ(b_keys.keys.size(), 1u);
  ASSERT_NE(b_keys.find(2), nullptr);
  const auto after = service_logs();
  for (const auto& [id, log] : after) {
    SCOPED_TRACE(id);
    const bool again = std::ranges::find(resealed, id) != resealed.end();
    if (!again) {
      EXPECT_EQ(log, before.at(id));
      continue;
    }
    EXPECT_EQ(log["key_version"], 2);
    auto sealed = base64_decode(log["meta"].get<std::string>());
    ASSERT_TRUE(sealed);
    auto meta = cloud_log_meta_open(LogSealContext::team(team, 2, *b_keys.find(2)), id, *sealed);
    ASSERT_TRUE(meta);
    const Meta first = log_meta(id);
    EXPECT_EQ(meta->host, first.host);
    EXPECT_EQ(meta->who, first.who);
    auto was = base64_decode(before.at(id)["meta"].get<std::string>());
    EXPECT_EQ(meta->dek, cloud_log_meta_open(LogSealContext::team(team, 1, k1), id, *was)->dek);
  }
}

// The second of three re-seals fails: one message naming the failure, and the third is not sent;
// a list that cannot be fetched: no message and nothing sent. The rotation stands either way.
TEST_F(TeamUpkeep, AFailedReSealEndsThePassWithOneMessage) {
  unlocked();
  const Key32 k1 = key_random();
  seed_rekey(k1, {kRekeyT1, kRekeyT2, kRekeyT3});
  reply_next("PUT", std::string("/v1/logs/") + kRekeyT2 + "/meta",
             json{{"status", 500}, {"body", R"({"error":"boom"})"}});
  const UpkeepRun a = upkeep();
  ASSERT_TRUE(a.result);
  EXPECT_EQ(a.errors,
            std::vector<std::string>{"журнали команди: не вдалося перезагорнути ключ — Сервер: boom"});
  EXPECT_EQ(a.result->access.at(kUpkeepTeam).key_version, 2);
  EXPECT_EQ(meta_puts(), (std::vector<std::string>{std::string("/v1/logs/") + kRekeyT1 + "/meta",
                                                   std::string("/v1/logs/") + kRekeyT2 + "/meta"}));
  const auto logs = service_logs();
  EXPECT_EQ(logs.at(kRekeyT1)["key_version"], 2);
  EXPECT_EQ(logs.at(kRekeyT2)["key_version"], 1);
  EXPECT_EQ(logs.at(kRekeyT3)["key_version"], 1);
}

// A list that cannot be fetched: no message and nothing sent. At the next rotation, a list whose
// entries no pass may act on (an id that is no log id, no key version, a meta that is no Base64,
// a version this device has no key of) beside the team's real logs: only the real ones are sent.
TEST_F(TeamUpkeep, OnlyTheTeamsOwnLogsOfAListThatCameAreSealedAgain) {
  unlocked();
  const Key32 k1 = key_random();
  seed_rekey(k1, {kRekeyT1, kRekeyT2});
  reply_next("GET", "/v1/logs", json{{"status", 500}, {"body", R"({"error":"boom"})"}});
  const UpkeepRun a = upkeep();
  ASSERT_TRUE(a.result);
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  EXPECT_EQ(a.result->access.at(kUpkeepTeam).key_version, 2);
  EXPECT_EQ(requests("GET", "/v1/logs").size(), 1u);
  EXPECT_TRUE(meta_puts().empty());
  for (const auto& [id, log] : service_logs()) EXPECT_EQ(log["key_version"], 1) << id;

  const Key32* k2 = a.result->access.at(kUpkeepTeam).keys.find(2);
  ASSERT_NE(k2, nullptr);
  // Asked to rotate again, the service holding A's wraps of both versions.
  auto ctx = context_of(states, runtime);
  ASSERT_TRUE(ctx);
  json wraps = json::array();
  for (const auto& [version, key] : a.result->access.at(kUpkeepTeam).keys.keys) {
    auto wrap = team_key_wrap(key, kUpkeepTeam, version, ctx->identity->public_key);
    ASSERT_TRUE(wrap);
    wraps.push_back(
        {{"key_version", version}, {"epk", upkeep_b64(wrap->epk)}, {"wrapped", upkeep_b64(wrap->wrapped)}});
  }
  control("POST", "/_test/teams",
          json{{"id", kUpkeepTeam},
               {"owner", kEmail},
               {"key_version", 2},
               {"needs_rotation", true},
               {"meta", upkeep_b64(team_meta_seal(*k2, kUpkeepTeam, 2, "Ops"))},
               {"members", json::array({{{"email", kEmail}, {"role", "owner"}},
                                        {{"email", kUpkeepB}, {"role", "member"}}})},
               {"keys", {{kEmail, wraps}}}});
  const auto sealed_v2 = [&](const std::string& id) {
    return upkeep_b64(cloud_log_meta_seal(LogSealContext::team(kUpkeepTeam, 2, *k2), id, log_meta(id)));
  };
  const auto entry = [&](const std::string& id, json version, const std::string& meta) {
    return json{{"id", id},    {"team_id", kUpkeepTeam}, {"author", kEmail},   {"mine", true},
                {"size", 1},   {"created_at", 1},        {"can_delete", true}, {"key_version", version},
                {"meta", meta}};
  };
  json list = control("GET", "/v1/logs", std::nullopt, "TA");
  const json strays = json::array({entry("../../account", 2, sealed_v2("../../account")),
                                   entry("1767000009-000000f1", nullptr, sealed_v2("1767000009-000000f1")),
                                   entry("1767000009-000000f2", 2, "not Base64!"),
                                   entry("1767000009-000000f3", 9, sealed_v2("1767000009-000000f3"))});
  list["logs"].insert(list["logs"].begin(), strays.begin(), strays.end());
  reply_next("GET", "/v1/logs", json{{"body", list.dump()}});
  const UpkeepRun next = upkeep();
  ASSERT_TRUE(next.result);
  EXPECT_TRUE(next.errors.empty()) << next.errors.front();
  EXPECT_EQ(next.result->access.at(kUpkeepTeam).key_version, 3);
  EXPECT_EQ(meta_puts(), (std::vector<std::string>{std::string("/v1/logs/") + kRekeyT1 + "/meta",
                                                   std::string("/v1/logs/") + kRekeyT2 + "/meta"}));
  for (const auto& [id, log] : service_logs()) EXPECT_EQ(log["key_version"], 3) << id;
}

// A member's key is pinned on first sight; when the list later gives another one, that member
// gets no wrap, neither the current key nor a rotation's, one message per run, and the view marks
// the member; once an owner confirms, the next run hands the key to the new one.
TEST_F(TeamUpkeep, AChangedMemberKeyGetsNoWrapUntilConfirmed) {
  unlocked();
  const Key32 k1 = key_random();
  const std::string team = kUpkeepTeam;
  const std::string first = upkeep_stranger_key(), second = upkeep_stranger_key();
  seed_team(
      1, false,
      json::array(
          {{{"email", kUpkeepB}, {"role", "member"}, {"status", "waiting_key"}, {"public_key", first}}}),
      k1);
  UpkeepRun run = upkeep();
  EXPECT_TRUE(run.errors.empty());
  ASSERT_EQ(requests("POST", "/v1/teams/" + team + "/keys").size(), 1u);

  seed_team(
      1, true,
      json::array(
          {{{"email", "B@x.test"}, {"role", "member"}, {"status", "waiting_key"}, {"public_key", second}}}),
      k1);
  const std::string changed =
      "команда «Ops»: ключ учасника B@x.test змінився — звірте код безпеки й підтвердіть "
      "його в картці команди";
  run = upkeep();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.errors, std::vector<std::string>{changed});
  EXPECT_EQ(requests("POST", "/v1/teams/" + team + "/keys").size(), 1u);
  const auto rotations = requests("POST", "/v1/teams/" + team + "/rotate");
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_EQ(wrap_emails(json::parse(rotations[0]["body"].get<std::string>())),
            std::vector<std::string>{kEmail});
  const MemberView* b = member_in(run.result->view, team, "B@x.test");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->key_changed);
  auto second_bytes = base64_decode(second);
  EXPECT_EQ(b->code, identity_safety_code(std::span<const std::uint8_t, 32>(second_bytes->data(), 32)));
  EXPECT_NE(stored_view(states).find("\"key_changed\":true"), std::string::npos);

  run = upkeep();
  EXPECT_EQ(run.errors, std::vector<std::string>{changed});
  EXPECT_EQ(requests("POST", "/v1/teams/" + team + "/keys").size(), 1u);

  // Only an owner or admin per this device's view may confirm: the other device has no view yet.
  expect_refused(b_->call("team_member_key_confirm", {{"teamId", team}, {"email", "b@x.test"}}), "invalid",
                 "У команді «команда» підтвердити ключ учасника може лише власник або адміністратор");
  EXPECT_EQ(ok("team_member_key_confirm", {{"teamId", team}, {"email", "b@x.test"}}), nullptr);
  EXPECT_EQ(stored_view(states).find("\"key_changed\":true"), std::string::npos);

  run = upkeep();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  const auto keys = requests("POST", "/v1/teams/" + team + "/keys");
  ASSERT_EQ(keys.size(), 2u);
  const json body = json::parse(keys[1]["body"].get<std::string>());
  EXPECT_EQ(body["key_version"], 2);
  EXPECT_EQ(body["wraps"][0]["public_key"], second);
  EXPECT_FALSE(member_in(run.result->view, team, "B@x.test")->key_changed);
}

// What the list decides locally: a team it no longer lists leaves this device, a member who
// left a team the user runs leaves reminders, the service time gives the offset only when the
// list carries it, and a list that cannot be fetched leaves the stored view as it was.
TEST_F(TeamUpkeep, TheListDecidesWhatStays) {
  unlocked();
  const Key32 k1 = key_random();
  const std::string team = kUpkeepTeam;
  seed_team(1, false,
            json::array({{{"email", "c@x.test"}, {"role", "member"}, {"public_key", upkeep_stranger_key()}}}),
            k1);
  sql(states,
      "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret, team_id) VALUES "
      "('h-ops', 'n', '127.0.0.1', 'u', 'password', 1, 1, '" +
          team +
          "'), "
          "('h-gone', 'n', '127.0.0.1', 'u', 'password', 1, 0, '" +
          std::string(kUpkeepOtherTeam) +
          "');"
          "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('" +
          std::string(kUpkeepOtherTeam) + "', 'i', 'note', 'n')");
  const std::int64_t later = system_clock()->unix_seconds() + 5000;
  control("POST", "/_test/clock", json{{"now", later}});
  UpkeepRun run = upkeep();
  ASSERT_TRUE(run.result);
  const std::int64_t offset = run.result->view.server_offset;
  EXPECT_NEAR(static_cast<double>(offset), 5000.0, 5.0);
  // The service's time is anchored too: a local clock that knows no offset cannot go below it.
  EXPECT_GE(trusted_now(*clock_of(states), 0), later);
  EXPECT_EQ(
      count(states, "SELECT COUNT(*) FROM hosts WHERE team_id = '" + std::string(kUpkeepOtherTeam) + "'"), 0);
  EXPECT_EQ(
      count(states, "SELECT COUNT(*) FROM sync_items WHERE scope = '" + std::string(kUpkeepOtherTeam) + "'"),
      0);
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM hosts WHERE id = 'h-ops'"), 1);
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM secret_reminders"), 0);

  // c leaves; a list without the service's time keeps the offset.
  seed_team(1, false, json::array(), k1);
  control("POST", "/_test/clock", json{{"now", nullptr}});
  const json listed = control("GET", "/v1/teams", std::nullopt, "TA");
  json without_now = listed;
  without_now.erase("now");
  control("POST", "/_test/reply",
          json{{"method", "GET"}, {"path", "/v1/teams"}, {"body", without_now.dump()}});
  run = upkeep();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->view.server_offset, offset);
  EXPECT_GE(trusted_now(*clock_of(states), 0), later);
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM secret_reminders WHERE team_id = '" + team +
                              "' AND email = 'c@x.test' AND host_id = 'h-ops' AND kind = 'password'"),
            1);

  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM device_settings WHERE key = '" +
                              team_key_pin_key(team, "C@x.test") + "'"),
            1);
  const std::string kept = stored_view(states);
  for (const int status : {500, 404}) {
    control(
        "POST", "/_test/reply",
        json{{"method", "GET"}, {"path", "/v1/teams"}, {"status", status}, {"body", R"({"error":"boom"})"}});
    UpkeepRun failed;
    auto ctx = context_of(states, runtime);
    ASSERT_TRUE(ctx);
    auto task = [&]() -> asio::awaitable<RemoteResult<TeamsUpkeep>> {
      co_return co_await team_keys_upkeep(runtime, states, app_of(states), vault_of(states), ctx->remote,
                                          *ctx->identity, failed.errors);
    };
    failed.result = asio::co_spawn(runtime.executor(), task(), asio::use_future).get();
    EXPECT_FALSE(failed.result) << status;
    EXPECT_EQ(stored_view(states), kept) << status;
  }

  // An empty list purges every team.
  control("POST", "/_test/reply",
          json{{"method", "GET"}, {"path", "/v1/teams"}, {"body", R"({"teams":[],"invites":[]})"}});
  run = upkeep();
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(run.result->view.teams.empty());
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM hosts"), 0);
  EXPECT_EQ(count(states, "SELECT COUNT(*) FROM device_settings WHERE key LIKE 'team_key_%'"), 0);
}

}  // namespace
}  // namespace zarn
