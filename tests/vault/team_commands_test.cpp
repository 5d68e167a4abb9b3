// The team context every team command opens (sync on, the vault open, a session, the account's
// identity key pair made once and shared by its devices), creating and renaming a team and
// answering invitations, against the service stand-in.
#include <gtest/gtest.h>
#include <sodium.h>

#include "team_commands_fixture.hpp"
#include "util/text.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kTeam = "5b0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c13";
constexpr const char* kOtherTeam = "a7e2c9d4-1b3f-4e6a-8c5d-9f0b2e4a6c81";

std::string b64_of(std::size_t n, unsigned char fill = 7) {
  return base64_encode(std::vector<unsigned char>(n, fill));
}

class TeamCommands : public test::TeamCommandTest {
 protected:
  // A team command that needs nothing but the context: the answer to an invitation.
  test::RecordingPort::Answer answer(const std::string& team, bool accept = true) {
    return call("team_answer_invite", {{"teamId", team}, {"accept", accept}});
  }
  // The service's list as device A's next fetch reads it.
  TeamsList fetched() {
    Runtime runtime{1, 1};
    const RemoteContext ctx = remote_context_open(*auth, "TA");
    auto list = asio::co_spawn(runtime.executor(), teams_fetch(runtime, ctx), asio::use_future).get();
    EXPECT_TRUE(list);
    return list ? std::move(*list) : TeamsList{};
  }
  // The team's sealed name opened with its key of `version`; empty when it does not open.
  static std::string meta_name(const std::string& meta, const Key32& key, const std::string& team,
                               std::int64_t version) {
    auto blob = base64_decode(meta);
    if (!blob) return {};
    auto plain = aead_open(key, *blob, std::string(labels::kTeamMeta) + team + ":" + std::to_string(version));
    return plain ? std::string(plain->begin(), plain->end()) : std::string();
  }
  static std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  }
};

// The path of a team's request takes only UUID text as the team id, so an id from the page or
// the service never reshapes it.
TEST(TeamPath, OnlyUuidTextNamesATeam) {
  EXPECT_EQ(team_path("5B0C3A1E-7d2f-4c8e-9a61-2f4b8d0e6c13", "/accept").value_or(""),
            "/v1/teams/5B0C3A1E-7d2f-4c8e-9a61-2f4b8d0e6c13/accept");
  EXPECT_EQ(team_path(kTeam).value_or(""), std::string("/v1/teams/") + kTeam);
  for (const char* id :
       {"../x", "a/b", "", "5b0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c1", "5b0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c13/",
        "5b0c3a1e/7d2f-4c8e-9a61-2f4b8d0e6c13", "5b0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c1%",
        "5b0c3a1e-7d2f-4c8e-9a61+2f4b8d0e6c13", "zb0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c13"}) {
    SCOPED_TRACE(id);
    auto path = team_path(id, "/accept");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind, AppError::Kind::invalid);
    EXPECT_EQ(path.error().message, "Некоректний ідентифікатор команди");
  }
}

// What the context checks before the service hears of the command, in its order: the sync
// switch (exactly "1"), the open vault, the stored session.
TEST_F(TeamCommands, LocalChecksComeFirst) {
  seed_invite(kTeam);
  // No vault yet: sync has never been switched on here.
  expect_refused(answer(kTeam), "invalid", std::string(kTeamsNeedSync));
  unlocked();
  for (const char* stored : {"1 ", " 1", "0", "", "true", "01"}) {
    SCOPED_TRACE(std::string("enabled '") + stored + "'");
    sql(states, std::string("UPDATE sync_state SET value = '") + stored + "' WHERE key = 'enabled';");
    expect_refused(answer(kTeam), "invalid", std::string(kTeamsNeedSync));
  }
  sql(states, "DELETE FROM sync_state WHERE key = 'enabled';");
  expect_refused(answer(kTeam), "invalid", std::string(kTeamsNeedSync));
  sql(states, "INSERT INTO sync_state (key, value) VALUES ('enabled', '1');");

  ok("vault_lock");
  expect_refused(answer(kTeam), "auth", "Сейф заблоковано");
  ok("vault_unlock", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(stored_session_delete(states));
  expect_refused(answer(kTeam), "auth", "Спершу увійдіть через Google");
  EXPECT_EQ(requests_under("/v1/identity") + requests_under("/v1/teams"), 0u);
  EXPECT_EQ(slot_of(states), nullptr);
}

// An account without an identity gets one pair, published once, sealed under the vault key;
// later commands of the session ask nothing; after a lock it is fetched and opened again, and
// the other device opens the same pair.
TEST_F(TeamCommands, OnePairMadeKeptAndSharedByTheDevices) {
  seed_invite(kTeam);
  seed_invite(kOtherTeam);
  unlocked(true);
  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kTeam}, {"accept", true}}), nullptr);
  ASSERT_EQ(requests("GET", "/v1/identity").size(), 1u);
  const auto puts = requests("PUT", "/v1/identity");
  ASSERT_EQ(puts.size(), 1u);
  const json sent = json::parse(puts[0]["body"].get<std::string>());
  EXPECT_EQ(sent.size(), 2u) << sent;
  EXPECT_EQ(sent["public_key"].get<std::string>().size(), 44u);
  EXPECT_EQ(decoded_size(sent["public_key"]), 32u);
  EXPECT_EQ(sent["wrapped_private"].get<std::string>().size(), 96u);
  EXPECT_EQ(decoded_size(sent["wrapped_private"]), 72u);
  EXPECT_EQ(service_identity(), sent);

  const auto pair = slot_of(states);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(base64_encode(pair->public_key), sent["public_key"]);
  std::array<std::uint8_t, 32> derived{};
  ASSERT_EQ(crypto_scalarmult_base(derived.data(), pair->secret.bytes.data()), 0);
  EXPECT_EQ(derived, pair->public_key);

  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kOtherTeam}, {"accept", false}}), nullptr);
  EXPECT_EQ(requests_under("/v1/identity"), 2u);

  ok("vault_lock");
  EXPECT_EQ(slot_of(states), nullptr);
  ok("vault_unlock", {{"password", kPassword}, {"remember", false}});
  seed_invite(kOtherTeam);
  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kOtherTeam}, {"accept", false}}), nullptr);
  EXPECT_EQ(requests("GET", "/v1/identity").size(), 2u);
  EXPECT_EQ(requests("PUT", "/v1/identity").size(), 1u);
  const auto reopened = slot_of(states);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->public_key, pair->public_key);
  EXPECT_EQ(reopened->secret.bytes, pair->secret.bytes);

  seed_invite(kOtherTeam);
  EXPECT_TRUE(b_->call("team_answer_invite", {{"teamId", kOtherTeam}, {"accept", false}}).ok);
  EXPECT_EQ(requests("PUT", "/v1/identity").size(), 1u);
  const auto on_b = slot_of(b_->states);
  ASSERT_NE(on_b, nullptr);
  EXPECT_EQ(on_b->public_key, pair->public_key);
  EXPECT_EQ(on_b->secret.bytes, pair->secret.bytes);
}

// Two team commands started together on an account without an identity: one asks the service
// and publishes, the other waits for it and uses that pair.
TEST_F(TeamCommands, CommandsStartedTogetherPublishOnePair) {
  seed_invite(kTeam);
  seed_invite(kOtherTeam);
  unlocked(true);
  // The first GET is held long enough for the second command to reach the identity.
  reply_next("GET", "/v1/identity", {{"body", {{"exists", false}}}, {"delay", 1}});
  auto first = std::make_shared<test::RecordingPort>();
  auto second = std::make_shared<test::RecordingPort>();
  ASSERT_TRUE(b_->dispatcher.dispatch("team_answer_invite", {{"teamId", kTeam}, {"accept", true}}, first));
  ASSERT_TRUE(
      b_->dispatcher.dispatch("team_answer_invite", {{"teamId", kOtherTeam}, {"accept", true}}, second));
  for (auto* port : {&first, &second}) {
    auto done = (*port)->wait(std::chrono::seconds(30));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->ok) << done->value;
  }
  EXPECT_EQ(requests("GET", "/v1/identity").size(), 1u);
  ASSERT_EQ(requests("PUT", "/v1/identity").size(), 1u);
  const auto pair = slot_of(b_->states);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(base64_encode(pair->public_key), service_identity()["public_key"]);
}

// What the service answers to GET /v1/identity, each with a fresh slot: a pair it keeps that no
// longer opens is replaced; a reply that cannot be right fails the command and publishes nothing.
TEST_F(TeamCommands, IdentityReplies) {
  unlocked();
  const std::string pub32 = b64_of(32);
  const struct {
    const char* name;
    json reply;           // status and body
    std::string refused;  // empty: the command passes
    std::size_t puts;
  } cases[] = {
      {"a public key of 31 bytes",
       {{"body", {{"exists", true}, {"public_key", b64_of(31)}, {"wrapped_private", b64_of(72)}}}},
       std::string(kTeamsBadMemberKey),
       0},
      {"a public key of 33 bytes",
       {{"body", {{"exists", true}, {"public_key", b64_of(33)}, {"wrapped_private", b64_of(72)}}}},
       std::string(kTeamsBadMemberKey),
       0},
      {"no public key",
       {{"body", {{"exists", true}, {"wrapped_private", b64_of(72)}}}},
       std::string(kTeamsBadMemberKey),
       0},
      {"a public key not Base64",
       {{"body", {{"exists", true}, {"public_key", "AAAA*AAA"}}}},
       std::string(kTeamsBadMemberKey),
       0},
      {"a sealed secret not Base64",
       {{"body", {{"exists", true}, {"public_key", pub32}, {"wrapped_private", "QQ"}}}},
       "некоректний ключ учасника",
       0},
      {"no \"exists\"", {{"body", {{"public_key", pub32}}}}, "Сервер: missing field `exists`", 0},
      {"\"exists\" not a boolean",
       {{"body", {{"exists", 1}}}},
       "Сервер: exists: invalid type: integer `1`, expected a boolean",
       0},
      {"not an object",
       {{"body", json::array()}},
       "Сервер: invalid type: sequence, expected struct IdentityInfo",
       0},
      {"the service fails", {{"status", 500}, {"body", {{"error", "boom"}}}}, "Сервер: boom", 0},
      {"an expired session",
       {{"status", 401}, {"body", {{"error", "unauthorized"}}}},
       "Сесія недійсна — увійдіть знову",
       0},
      {"no sealed secret",
       {{"body", {{"exists", true}, {"public_key", pub32}, {"wrapped_private", nullptr}}}},
       "",
       1},
      {"a secret sealed under another key",
       {{"body", {{"exists", true}, {"public_key", pub32}, {"wrapped_private", b64_of(72)}}}},
       "",
       1},
      {"a short sealed secret",
       {{"body", {{"exists", true}, {"public_key", pub32}, {"wrapped_private", b64_of(12)}}}},
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slot_empty(states);
    seed_invite(kTeam);
    const std::size_t puts = requests("PUT", "/v1/identity").size();
    reply_next("GET", "/v1/identity", c.reply);
    const auto a = answer(kTeam);
    EXPECT_EQ(requests("PUT", "/v1/identity").size() - puts, c.puts);
    if (c.refused.empty()) {
      EXPECT_TRUE(a.ok) << a.value;
      ASSERT_NE(slot_of(states), nullptr);
      EXPECT_EQ(base64_encode(slot_of(states)->public_key), service_identity()["public_key"]);
      EXPECT_NE(service_identity()["public_key"], pub32);
    } else {
      expect_refused(a, "auth", c.refused);
      EXPECT_EQ(slot_of(states), nullptr);
    }
  }
}

// A publish the service refuses caches nothing and keeps what the service had: the next command
// starts again with GET and publishes its own pair.
TEST_F(TeamCommands, AFailedPublishLeavesTheSlotEmpty) {
  seed_invite(kTeam);
  unlocked();
  reply_next("PUT", "/v1/identity", {{"status", 500}, {"body", {{"error", "disk full"}}}});
  expect_refused(answer(kTeam), "auth", "Сервер: disk full");
  EXPECT_EQ(slot_of(states), nullptr);
  EXPECT_TRUE(service_identity().is_null());
  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kTeam}, {"accept", true}}), nullptr);
  EXPECT_EQ(requests("GET", "/v1/identity").size(), 2u);
  EXPECT_EQ(requests("PUT", "/v1/identity").size(), 2u);
  ASSERT_NE(slot_of(states), nullptr);
  EXPECT_EQ(base64_encode(slot_of(states)->public_key), service_identity()["public_key"]);
}

// Accepting and declining reach the service's own paths without a body; its refusal is the
// command's, as the service words it; a team id that is not UUID text sends nothing.
TEST_F(TeamCommands, AnswersToAnInvitation) {
  seed_invite(kTeam);
  seed_invite(kOtherTeam);
  unlocked();
  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kTeam}, {"accept", true}}), nullptr);
  EXPECT_EQ(ok("team_answer_invite", {{"teamId", kOtherTeam}, {"accept", false}}), nullptr);
  const json teams = service_state()["teams"];
  EXPECT_EQ(teams[kTeam]["members"][kEmail]["status"], "waiting_key");
  EXPECT_FALSE(teams[kOtherTeam]["members"].contains(kEmail));
  const auto accepted = requests("POST", std::string("/v1/teams/") + kTeam + "/accept");
  const auto declined = requests("POST", std::string("/v1/teams/") + kOtherTeam + "/decline");
  ASSERT_EQ(accepted.size(), 1u);
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(accepted[0]["body"], "");
  EXPECT_EQ(declined[0]["body"], "");
  EXPECT_FALSE(accepted[0]["headers"].contains("content-type"));

  // Answered once already: no invitation is left to answer.
  expect_refused(answer(kOtherTeam, false), "auth", "Сервер: команду не знайдено");
  reply_next("POST", std::string("/v1/teams/") + kTeam + "/accept",
             {{"status", 409}, {"body", {{"error", "запрошення вже прийнято"}}}});
  expect_refused(answer(kTeam), "auth", "запрошення вже прийнято");

  const std::size_t before = requests_under("/v1/teams");
  for (const char* id : {"../x", "a/b", ""}) {
    SCOPED_TRACE(id);
    expect_refused(answer(id), "invalid", "Некоректний ідентифікатор команди");
  }
  EXPECT_EQ(requests_under("/v1/teams"), before);
}

// A new team: a UUID v4 made here, the trimmed name sealed under a new key of version 1 and that
// key wrapped to the creator's identity, all in one POST. The next fetch opens both; the other
// device, holding the same identity, opens the wrap too and renames the team.
TEST_F(TeamCommands, CreateSealsTheNameAndWrapsTheKeyToItsCreator) {
  unlocked(true);
  const json created = ok("team_create", {{"name", " Ops "}});
  ASSERT_TRUE(created.is_string()) << created;
  const std::string id = created;
  EXPECT_TRUE(is_uuid(id)) << id;
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;

  const auto posts = requests("POST", "/v1/teams");
  ASSERT_EQ(posts.size(), 1u);
  const std::string text = posts[0]["body"];
  EXPECT_TRUE(text.starts_with(R"({"id":")" + id + R"(","key":{"epk":")")) << text;
  const json body = json::parse(text);
  EXPECT_EQ(body.size(), 3u) << text;
  EXPECT_EQ(body["key"].size(), 2u) << text;
  EXPECT_EQ(body["key"]["epk"].get<std::string>().size(), 44u);
  EXPECT_EQ(decoded_size(body["key"]["epk"]), 32u);
  EXPECT_EQ(body["key"]["wrapped"].get<std::string>().size(), 96u);
  EXPECT_EQ(decoded_size(body["key"]["wrapped"]), 72u);
  EXPECT_EQ(decoded_size(body["meta"]), std::string(R"({"name":"Ops"})").size() + 40);

  const TeamsList list = fetched();
  const TeamInfo* team = team_find(list, id);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->role, "owner");
  EXPECT_EQ(team->key_version, 1);
  const auto identity = slot_of(states);
  ASSERT_NE(identity, nullptr);
  const TeamKeys keys = team_keys_unwrap(*team, *identity);
  ASSERT_EQ(keys.keys.size(), 1u);
  ASSERT_NE(keys.find(1), nullptr);
  EXPECT_EQ(meta_name(team->meta, *keys.find(1), id, 1), R"({"name":"Ops"})");

  EXPECT_EQ(b_->call("team_rename", {{"teamId", id}, {"name", "Ops 2"}}).value, nullptr);
  EXPECT_EQ(requests("PUT", "/v1/identity").size(), 1u);
  const auto puts = requests("PUT", "/v1/teams/" + id + "/meta");
  ASSERT_EQ(puts.size(), 1u);
  const json renamed = json::parse(puts[0]["body"].get<std::string>());
  EXPECT_EQ(renamed.size(), 2u) << renamed;
  EXPECT_EQ(renamed["key_version"], 1);
  EXPECT_EQ(meta_name(renamed["meta"], *keys.find(1), id, 1), R"({"name":"Ops 2"})");
  EXPECT_EQ(meta_name(service_state()["teams"][id]["meta"], *keys.find(1), id, 1), R"({"name":"Ops 2"})");
}

// The name rule of create and rename: 1 to 60 characters once trimmed, counted as characters,
// not bytes; a refused name sends nothing, and only after the context's own checks.
TEST_F(TeamCommands, NamesOfOneToSixtyCharacters) {
  unlocked();
  const std::string id = ok("team_create", {{"name", "Ops"}});
  const struct {
    const char* name;
    std::string given;
    std::string sealed;  // empty: refused
  } cases[] = {
      {"60 Cyrillic letters", repeat("Ж", 60), repeat("Ж", 60)},
      {"61 Cyrillic letters", repeat("Ж", 61), ""},
      {"60 letters inside white space", " \t" + repeat("я", 60) + "\n ", repeat("я", 60)},
      {"spaces only", "   ", ""},
      {"empty", "", ""},
  };
  const auto keys = team_keys_unwrap(*team_find(fetched(), id), *slot_of(states));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t posts = requests("POST", "/v1/teams").size();
    const std::size_t puts = requests("PUT", "/v1/teams/" + id + "/meta").size();
    const auto made = call("team_create", {{"name", c.given}});
    const auto renamed = call("team_rename", {{"teamId", id}, {"name", c.given}});
    if (c.sealed.empty()) {
      expect_refused(made, "invalid", std::string(kTeamNameRule));
      expect_refused(renamed, "invalid", std::string(kTeamNameRule));
      EXPECT_EQ(requests("POST", "/v1/teams").size(), posts);
      EXPECT_EQ(requests("PUT", "/v1/teams/" + id + "/meta").size(), puts);
      continue;
    }
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_TRUE(renamed.ok) << renamed.value;
    const std::string want = json{{"name", c.sealed}}.dump();
    const TeamsList list = fetched();
    const TeamInfo* fresh = team_find(list, made.value.get<std::string>());
    ASSERT_NE(fresh, nullptr);
    const auto fresh_keys = team_keys_unwrap(*fresh, *slot_of(states));
    ASSERT_NE(fresh_keys.find(1), nullptr);
    EXPECT_EQ(meta_name(fresh->meta, *fresh_keys.find(1), fresh->id, 1), want);
    EXPECT_EQ(meta_name(team_find(list, id)->meta, *keys.find(1), id, 1), want);
  }
  sql(states, "UPDATE sync_state SET value = '1 ' WHERE key = 'enabled';");
  expect_refused(call("team_create", {{"name", "   "}}), "invalid", std::string(kTeamsNeedSync));
  expect_refused(call("team_rename", {{"teamId", id}, {"name", "   "}}), "invalid",
                 std::string(kTeamsNeedSync));
}

// A rename needs this account's wrap of the team's current key version; without it, or when
// the team, the id or the service says no, nothing is sent or the service's text is the answer.
TEST_F(TeamCommands, RenameRefusals) {
  unlocked();
  const std::string own = ok("team_create", {{"name", "Ops"}});
  const auto identity = slot_of(states);
  ASSERT_NE(identity, nullptr);
  const Key32 key = key_random();
  auto wrap_of = [&](std::int64_t version, const std::string& team, std::span<const std::uint8_t, 32> to) {
    auto w = team_key_wrap(key, team, version, to);
    EXPECT_TRUE(w);
    return json{
        {"key_version", version}, {"epk", base64_encode(w->epk)}, {"wrapped", base64_encode(w->wrapped)}};
  };
  std::array<std::uint8_t, 32> stranger{};
  crypto_scalarmult_base(stranger.data(), key_random().bytes.data());
  const std::string rule = "ключа команди ще немає — дочекайтеся, поки власник його видасть";
  const struct {
    const char* name;
    std::int64_t key_version;
    std::vector<json> wraps;
  } keyless[] = {
      {"no wrap at all", 1, {}},
      {"only a wrap of the previous version", 2, {wrap_of(1, kTeam, identity->public_key)}},
      {"a wrap made to another key", 1, {wrap_of(1, kTeam, stranger)}},
      {"a wrap made for another team", 1, {wrap_of(1, kOtherTeam, identity->public_key)}},
  };
  for (const auto& c : keyless) {
    SCOPED_TRACE(c.name);
    control(
        "POST", "/_test/teams",
        json{
            {"id", kTeam}, {"owner", kEmail}, {"key_version", c.key_version}, {"keys", {{kEmail, c.wraps}}}});
    expect_refused(call("team_rename", {{"teamId", kTeam}, {"name", "Ops"}}), "invalid", rule);
    EXPECT_EQ(requests_under(std::string("/v1/teams/") + kTeam), 0u);
  }

  control("POST", "/_test/teams",
          json{{"id", kTeam},
               {"owner", kEmail},
               {"key_version", 2},
               {"keys", {{kEmail, {wrap_of(2, kTeam, identity->public_key)}}}}});
  EXPECT_EQ(ok("team_rename", {{"teamId", kTeam}, {"name", "Ops"}}), nullptr);
  const struct {
    const char* name;
    std::string team;
    std::string method, path;  // of the canned reply, if any
    json reply;
    std::string refused;
  } refusals[] = {
      {"a team the list lacks", kOtherTeam, "", "", {}, "команду не знайдено"},
      {"the list fails",
       kTeam,
       "GET",
       "/v1/teams",
       {{"status", 500}, {"body", {{"error", "boom"}}}},
       "Сервер: boom"},
      {"a stale key version",
       kTeam,
       "PUT",
       std::string("/v1/teams/") + kTeam + "/meta",
       {{"status", 409}, {"body", {{"error", "stale_key"}}}},
       "stale_key"},
      {"no connection", kTeam, "PUT", std::string("/v1/teams/") + kTeam + "/meta", {{"drop", true}}, ""},
      {"an id that is not UUID text", "../x", "", "", {}, "Некоректний ідентифікатор команди"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    if (!c.method.empty()) reply_next(c.method, c.path, c.reply);
    const auto a = call("team_rename", {{"teamId", c.team}, {"name", "Ops"}});
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value.value("kind", ""), "invalid") << a.value;
    if (!c.refused.empty())
      EXPECT_EQ(a.value.value("message", ""), c.refused) << a.value;
    else
      EXPECT_TRUE(a.value.value("message", "").starts_with("Немає зв'язку з сервером: ")) << a.value;
  }
  EXPECT_EQ(requests_under("/v1/teams/.."), 0u);

  reply_next("POST", "/v1/teams", {{"status", 500}, {"body", {{"error", "boom"}}}});
  expect_refused(call("team_create", {{"name", "Ops"}}), "invalid", "Сервер: boom");
  const json teams = service_state()["teams"];
  EXPECT_EQ(teams.size(), 2u);
  EXPECT_TRUE(teams.contains(own));
}

}  // namespace
}  // namespace zarn
