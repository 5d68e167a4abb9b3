// The teams fetch against the HTTPS stand-in of the maker's service.
#include "vault/teams/team_wire.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "support/https_standin.hpp"
#include "util/base64.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn::test {
namespace {

using json = nlohmann::json;

// The same id goes into the wrap, the sealed meta and the seeded record, because both the wrap and
// the seal are made for one team id and one key version.
constexpr std::string_view kFetchTeam = "3d6f2a1b-8c4e-4f7a-9b2d-1e5c7a9f0b3d";

class TeamsFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HttpsStandIn::unavailable_reason()) teams_standin_ = new HttpsStandIn(true, true);
  }
  static void TearDownTestSuite() {
    delete teams_standin_;
    teams_standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    control("POST", "/_test/reset", json::object());
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
    control("POST", "/_test/accounts", json{{"email", "b@x.test"}, {"token", "T2"}});
  }

  static RemoteContext teams_ctx(const std::string& token) {
    AuthState auth;
    auth.service_base = teams_standin_->base();
    auth.ca_file = teams_standin_->ca_file();
    return remote_context_open(auth, token);
  }
  static json control(const std::string& method, const std::string& path, const std::optional<json>& body) {
    auto r = remote_request_now(teams_ctx(""), method, path, body);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : remote_error_display(r.error()));
    // A failed control request does not stop the test: the failure is recorded and the caller goes
    // on with a null JSON value.
    return r ? *r : json();
  }
  static RemoteResult<TeamsList> fetch(const std::string& token) {
    const RemoteContext ctx = teams_ctx(token);
    Runtime runtime{1, 1};
    // Nothing on this thread runs the coroutine, so get() blocks until the runtime has finished
    // it. That wait also keeps ctx and runtime alive for as long as the coroutine uses them.
    return asio::co_spawn(runtime.executor(), teams_fetch(runtime, ctx), asio::use_future).get();
  }

  static inline HttpsStandIn* teams_standin_ = nullptr;
};

// A seeded team comes back whole, and the wrap made for the member opens with the member's pair.
TEST_F(TeamsFetchTest, ASeededTeamReadsBackAndItsWrapOpens) {
  IdentityKeyPair b;
  b.secret = key_random();
  crypto_scalarmult_base(b.public_key.data(), b.secret.bytes.data());
  const Key32 team_key = key_random();
  const auto wrap = team_key_wrap(team_key, kFetchTeam, 2, b.public_key);
  ASSERT_TRUE(wrap.has_value());
  const std::string meta = base64_encode(team_meta_seal(team_key, kFetchTeam, 2, "Ops"));
  // A braced list of key and value pairs becomes an object, and one more brace around it makes an
  // array. So "members" is an array of one object, and "keys" maps the email to an array of one
  // wrap.
  control("POST", "/_test/teams",
          json{{"id", kFetchTeam},
               {"owner", "a@x.test"},
               {"key_version", 2},
               {"meta", meta},
               {"members", {{{"email", "b@x.test"}, {"role", "connect"}, {"name", "Бо"}}}},
               {"keys",
                {{"b@x.test",
                  {{{"key_version", 2},
                    {"epk", base64_encode(wrap->epk)},
                    {"wrapped", base64_encode(wrap->wrapped)}}}}}}});
  // A fixed clock lets the list's time be compared exactly.
  control("POST", "/_test/clock", json{{"now", 1700000000}});

  const auto list = fetch("T2");
  ASSERT_TRUE(list.has_value()) << remote_error_display(list.error());
  EXPECT_EQ(list->now, 1700000000);
  EXPECT_TRUE(list->invites.empty());
  EXPECT_TRUE(list->deleted.empty());
  ASSERT_EQ(list->teams.size(), 1u);
  const TeamInfo* team = team_find(*list, kFetchTeam);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->role, "connect");
  EXPECT_EQ(team->owner_email, "a@x.test");
  EXPECT_EQ(team->key_version, 2);
  // The meta is still the sealed Base64 text: fetching does not open it.
  EXPECT_EQ(team->meta, meta);
  EXPECT_FALSE(team->needs_rotation);
  EXPECT_FALSE(team->logs_all);
  EXPECT_FALSE(team->expires_at.has_value());
  ASSERT_EQ(team->members.size(), 2u);
  EXPECT_EQ(team->members[1].email, "b@x.test");
  EXPECT_EQ(team->members[1].name, "Бо");
  EXPECT_EQ(team->members[1].status, "active");
  EXPECT_FALSE(team->members[1].public_key.has_value());

  // The wrap was made for b's public key, so opening it takes the whole pair. The key is then
  // looked up by its version, 2, not by its position.
  const TeamKeys keys = team_keys_unwrap(*team, b);
  ASSERT_EQ(keys.keys.size(), 1u);
  ASSERT_NE(keys.find(2), nullptr);
  EXPECT_EQ(keys.find(2)->bytes, team_key.bytes);

  // The last logged request must be the fetch itself, not this control call. Had the call failed,
  // log would be null, which counts as empty and stops the test on the next line.
  const auto log = control("GET", "/_test/requests", std::nullopt)["requests"];
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["method"], "GET");
  EXPECT_EQ(log.back()["path"], "/v1/teams");
  EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer T2");
}

// What the service answers, as the caller sees it: its refusals pass through, a reply of the
// wrong shape is a server error with the reader's description, and of a key given twice in
// the reply text the last value counts.
TEST_F(TeamsFetchTest, RepliesReadAsListsOrErrors) {
  // The replies with a repeated key are raw text because a JSON object holds a key once. In the
  // fourth row the first "teams" has an entry without a role, but the later empty array replaces
  // it, giving "teams:" and no error.
  const struct {
    std::string token;
    std::optional<json> canned;  // a 200 reply with this body (a text goes as it stands)
    std::string seen;            // "teams" and their roles, or the error's kind and display
  } rows[] = {
      {"T9", std::nullopt, "session_invalid Сесія недійсна — увійдіть знову"},
      {"T1", json{{"teams", {{{"id", "x"}}}}, {"invites", json::array()}},
       "server Сервер: missing key \"role\" in teams[0]"},
      {"T1", json(nullptr), "server Сервер: invalid type: null, expected an object"},
      {"T1", R"({"teams":[{"id":"x"}],"invites":[],"teams":[]})", "teams:"},
      {"T1",
       R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":1,"meta":"m",)"
       R"("needs_rotation":false,"keys":[],"members":[],"role":"admin"}],"invites":[]})",
       "teams: T admin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seen);
    if (row.canned)
      control("POST", "/_test/reply",
              json{{"method", "GET"}, {"path", "/v1/teams"}, {"status", 200}, {"body", *row.canned}});
    const auto list = fetch(row.token);
    std::string seen;
    if (list) {
      seen = "teams:";
      for (const TeamInfo& t : list->teams) seen += " " + t.id + " " + t.role;
    } else {
      // Only the server kind is tested for; other kinds get the session_invalid label, so the
      // display text after it must match too.
      seen = (list.error().kind == RemoteError::Kind::server ? "server " : "session_invalid ") +
             remote_error_display(list.error());
    }
    EXPECT_EQ(seen, row.seen);
  }
}

}  // namespace
}  // namespace zarn::test
