// The team context every team command opens (sync on, the vault open, a session, the account's
// identity key pair made once and shared by its devices) and the commands that answer
// invitations, against the service stand-in.
#include <gtest/gtest.h>
#include <sodium.h>

#include "team_commands_fixture.hpp"
#include "vault/teams/team_context.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kTeam = "5b0c3a1e-7d2f-4c8e-9a61-2f4b8d0e6c13";
constexpr const char* kOtherTeam = "a7e2c9d4-1b3f-4e6a-8c5d-9f0b2e4a6c81";

std::string b64_of(std::size_t n, unsigned char fill = 7) {
  return base64_encode(std::vector<unsigned char>(n, fill));
}

class TeamContextTest : public test::TeamCommandTest {
 protected:
  // A team command that needs nothing but the context: the answer to an invitation.
  test::RecordingPort::Answer answer(const std::string& team, bool accept = true) {
    return call("team_answer_invite", {{"teamId", team}, {"accept", accept}});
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
TEST_F(TeamContextTest, LocalChecksComeFirst) {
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
TEST_F(TeamContextTest, OnePairMadeKeptAndSharedByTheDevices) {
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
TEST_F(TeamContextTest, CommandsStartedTogetherPublishOnePair) {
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
TEST_F(TeamContextTest, IdentityReplies) {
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
TEST_F(TeamContextTest, AFailedPublishLeavesTheSlotEmpty) {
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
TEST_F(TeamContextTest, AnswersToAnInvitation) {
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

}  // namespace
}  // namespace zarn
