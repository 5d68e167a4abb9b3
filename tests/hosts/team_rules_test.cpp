// The teams view as stored in sync_state.
#include <gtest/gtest.h>

#include <limits>

#include "core/schema.hpp"
#include "hosts/teams_view.hpp"
#include "settings/device_settings.hpp"

namespace zarn {
namespace {

constexpr const char* kEmptyTeamsView =
    R"({"teams":[],"invites":[],"my_code":null,"server_offset":0,"deleted":[]})";

// A team as the refresh stores it, with the keys the reader requires.
std::string team_text(const std::string& id, const std::string& name, const std::string& role,
                      bool has_key = true) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","role":")" + role +
         R"(","owner_email":"o@x.test","has_key":)" + (has_key ? "true" : "false") + R"(,"members":[]})";
}

class TeamRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened && migrate_schema(*opened));
    db.emplace(std::move(*opened));
  }
  void raw(const std::string& sql) { ASSERT_TRUE(db->exec_batch(sql)) << sql; }
  void store_text(const std::string& text) { ASSERT_TRUE(sync_state_set(*db, kTeamsViewKey, text)); }
  std::string reloaded() {
    std::string out;
    teams_view_to_json(teams_view_load(*db), out);
    return out;
  }
  std::optional<Database> db;
};

TEST_F(TeamRules, FreshDatabaseReadsAsTheEmptyView) {
  EXPECT_EQ(reloaded(), kEmptyTeamsView);
  EXPECT_EQ(teams_view_find(teams_view_load(*db), "T"), nullptr);
}

TEST_F(TeamRules, DamagedTextsReadAsTheEmptyView) {
  // Each text holds a readable team, so only a rejection of the whole text reads as empty.
  const std::string good_team = team_text("T", "Ops", "member");
  const std::string teams = R"({"teams":[)" + good_team + "]";
  const std::string view = teams + R"(,"invites":[])";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "teams"},
      {"empty text", ""},
      {"truncated", view},
      {"trailing characters", view + "}x"},
      {"a second value", view + "} {}"},
      {"no teams", R"({"invites":[],"deleted":[{"team_id":"D","by":"b","reason":"r","at":1}]})"},
      {"no invites", teams + "}"},
      {"a team without has_key",
       R"({"teams":[{"id":"T","name":"Ops","role":"member","owner_email":"o@x.test","members":[]}],"invites":[]})"},
      {"a member without status",
       R"({"teams":[{"id":"T","name":"","role":"member","owner_email":"o","has_key":true,"members":[{"email":"a","role":"member"}]}],"invites":[]})"},
      {"an invite without created_at", teams + R"(,"invites":[{"team_id":"T","invited_by":"a"}]})"},
      {"a fraction", view + R"(,"server_offset":1.0})"},
      {"an exponent", view + R"(,"server_offset":1e2})"},
      {"above the signed range", view + R"(,"server_offset":9223372036854775808})"},
      {"below the signed range", view + R"(,"server_offset":-9223372036854775809})"},
      {"a fraction in a team",
       R"({"teams":[)" + good_team.substr(0, good_team.size() - 1) + R"(,"expires_at":5.5}],"invites":[]})"},
      {"a key given twice", view + R"(,"teams":[]})"},
      {"a key given twice in a team",
       R"({"teams":[)" + good_team.substr(0, good_team.size() - 1) + R"(,"role":"owner"}],"invites":[]})"},
      {"teams not an array", R"({"teams":{},"invites":[{"team_id":"T","invited_by":"a","created_at":1}]})"},
      {"my_code a number", view + R"(,"my_code":7})"},
      {"has_key a number",
       R"({"teams":[{"id":"T","name":"Ops","role":"member","owner_email":"o","has_key":1,"members":[]}],"invites":[]})"},
      {"deleted not an array", view + R"(,"deleted":{}})"},
      {"an array at the top", "[" + view + "}]"},
  };
  for (const auto& c : cases) {
    store_text(c.text);
    EXPECT_EQ(reloaded(), kEmptyTeamsView) << c.what;
  }
  store_text(view + "}");
  EXPECT_NE(reloaded(), kEmptyTeamsView);
}

TEST_F(TeamRules, AbsentFieldsTakeTheirDefaultsAndAreWrittenBack) {
  store_text(
      " \t\r\n{\"teams\":[{\"id\":\"T\",\"name\":\"Ops\",\"role\":\"connect\",\"owner_email\":\"o@x.test\","
      "\"has_key\":false,\"members\":[{\"email\":\"a@x.test\",\"role\":\"member\",\"status\":\"invited\","
      "\"code\":null,\"extra\":1}],\"colour\":\"red\"}],\"invites\":[{\"team_id\":\"U\",\"invited_by\":\"b\","
      "\"created_at\":5,\"note\":{}}],\"server_offset\":-42,\"future\":[1,2]}\n ");
  EXPECT_EQ(reloaded(),
            R"({"teams":[{"id":"T","name":"Ops","role":"connect","owner_email":"o@x.test","has_key":false,)"
            R"("members":[{"email":"a@x.test","name":null,"role":"member","status":"invited","code":null,)"
            R"("expires_at":null}],"logs_all":false,"expires_at":null}],)"
            R"("invites":[{"team_id":"U","invited_by":"b","created_at":5,"expires_at":null}],)"
            R"("my_code":null,"server_offset":-42,"deleted":[]})");
}

TEST_F(TeamRules, EveryFieldSurvivesAStoreAndALoad) {
  TeamsView v;
  v.teams.push_back(TeamView{"T",
                             "Оps \"1\"",
                             "owner",
                             "o@x.test",
                             true,
                             {MemberView{"a@x.test", "Ann", "admin", "active", "ABCD EFGH IJKL MNOP", 99}},
                             true,
                             std::numeric_limits<std::int64_t>::max()});
  v.invites.push_back(InviteView{"U", "b@x.test", 7, std::numeric_limits<std::int64_t>::min()});
  v.my_code = "AAAA BBBB CCCC DDDD";
  v.server_offset = 3;
  v.deleted.push_back(DeletedTeam{"D", "owner@x.test", "account_deleted", 11});
  teams_view_store(*db, v);
  const std::string text = *sync_state_get(*db, kTeamsViewKey).value();
  EXPECT_EQ(
      text,
      R"({"teams":[{"id":"T","name":"Оps \"1\"","role":"owner","owner_email":"o@x.test","has_key":true,)"
      R"("members":[{"email":"a@x.test","name":"Ann","role":"admin","status":"active",)"
      R"("code":"ABCD EFGH IJKL MNOP","expires_at":99}],"logs_all":true,"expires_at":9223372036854775807}],)"
      R"("invites":[{"team_id":"U","invited_by":"b@x.test","created_at":7,"expires_at":-9223372036854775808}],)"
      R"("my_code":"AAAA BBBB CCCC DDDD","server_offset":3,)"
      R"("deleted":[{"team_id":"D","by":"owner@x.test","reason":"account_deleted","at":11}]})");
  EXPECT_EQ(reloaded(), text);
}

}  // namespace
}  // namespace zarn
