// The teams view as stored in sync_state, the role checks read from it, and the setters that
// move hosts, groups and snippets between scopes.
#include "hosts/team_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/schema.hpp"
#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "hosts/teams_view.hpp"
#include "settings/device_settings.hpp"
#include "vault/engine/local_store.hpp"

namespace zarn {
namespace {

// Checks the teams view and the rules built on it against a fresh in-memory database per test.
// Some tests write text straight into sync_state, load it and write it out again, so that defaults
// and rejections show up in one string comparison. Others store teams with chosen roles and ask
// whether writes and secrets are refused. The last ones move hosts, groups and snippets with their
// setters and read the rows back; they store no view, so the setters have to work without one.
constexpr const char* kEmptyTeamsView =
    R"({"teams":[],"invites":[],"my_code":null,"server_offset":0,"deleted":[]})";

// A team as the refresh stores it, with the keys the reader requires.
std::string team_text(const std::string& id, const std::string& name, const std::string& role,
                      bool has_key = true) {
  // The arguments are pasted in without JSON escaping, so they must not contain quotes or
  // backslashes.
  return R"({"id":")" + id + R"(","name":")" + name + R"(","role":")" + role +
         R"(","owner_email":"o@x.test","has_key":)" + (has_key ? "true" : "false") + R"(,"members":[]})";
}

// The database sits in an optional because it is opened in SetUp, where a failure can still be
// reported as a test failure.
class TeamRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db without
    // checking it.
    ASSERT_TRUE(opened && migrate_schema(*opened));
    db.emplace(std::move(*opened));
  }
  void raw(const std::string& sql) { ASSERT_TRUE(db->exec_batch(sql)) << sql; }
  // Writes the text as it stands, bypassing teams_view_store, which is how damaged or incomplete
  // views get into the database.
  void store_text(const std::string& text) { ASSERT_TRUE(sync_state_set(*db, kTeamsViewKey, text)); }
  void teams(const std::vector<std::string>& team_texts) {
    std::string list;
    // The comma goes before each item except the first, which is recognised by the list still
    // being empty.
    for (const auto& t : team_texts) list += (list.empty() ? "" : ",") + t;
    store_text(R"({"teams":[)" + list + R"(],"invites":[]})");
  }
  // A load followed by a write shows the whole view as one string, with defaults filled in and
  // unknown keys gone.
  std::string reloaded() {
    std::string out;
    teams_view_to_json(teams_view_load(*db), out);
    return out;
  }
  void host(const std::string& id, const char* group, const char* team, const char* kind = "ssh") {
    // A null pointer becomes the SQL word NULL, meaning no group or personal scope; other values
    // are quoted but not escaped, so ids must stay free of apostrophes.
    auto q = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    raw("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, kind, group_id, team_id) "
        "VALUES ('" +
        id + "', '" + id + "', 'h', 'u', 'password', 1, '" + kind + "', " + q(group) + ", " + q(team) + ");");
  }
  void group(const std::string& id, const char* team) {
    raw("INSERT INTO groups (id, name, sort_order, team_id) VALUES ('" + id + "', '" + id + "', 1, " +
        (team ? "'" + std::string(team) + "'" : std::string("NULL")) + ");");
  }
  std::optional<std::string> cell(const std::string& sql) {
    auto st = db->prepare(sql);
    // A function that returns a value cannot use the ASSERT macros, hence EXPECT here.
    EXPECT_TRUE(st && *st->step()) << sql;
    return st->column_text(0);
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
  // This text leaves the outer object open, and view below does too, so that a case can append
  // further keys before closing it. The local name hides the fixture's teams method within this
  // test.
  const std::string teams = R"({"teams":[)" + good_team + "]";
  const std::string view = teams + R"(,"invites":[])";
  // Most cases spoil one thing in an otherwise readable view. The two range cases sit one step
  // outside a signed 64-bit integer: 9223372036854775808 is the maximum plus one, and
  // -9223372036854775809 the minimum minus one. Fractions and exponents are refused even where the
  // value is whole, as in 1.0 and 1e2.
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
  // The control case: the same text closed with a single brace loads, so the rejections above come
  // from the changes and not from the shared base.
  store_text(view + "}");
  EXPECT_NE(reloaded(), kEmptyTeamsView);
}

TEST_F(TeamRules, AbsentFieldsTakeTheirDefaultsAndAreWrittenBack) {
  // Unknown keys are put at the top level, in a team, in a member and in an invite, and white
  // space surrounds the object. None of this may cause a rejection, and the unknown keys are not
  // written back.
  store_text(
      " \t\r\n{\"teams\":[{\"id\":\"T\",\"name\":\"Ops\",\"role\":\"connect\",\"owner_email\":\"o@x.test\","
      "\"has_key\":false,\"members\":[{\"email\":\"a@x.test\",\"role\":\"member\",\"status\":\"invited\","
      "\"code\":null,\"extra\":1}],\"colour\":\"red\"}],\"invites\":[{\"team_id\":\"U\",\"invited_by\":\"b\","
      "\"created_at\":5,\"note\":{}}],\"server_offset\":-42,\"future\":[1,2]}\n ");
  EXPECT_EQ(reloaded(),
            R"({"teams":[{"id":"T","name":"Ops","role":"connect","owner_email":"o@x.test","has_key":false,)"
            R"("members":[{"email":"a@x.test","name":null,"role":"member","status":"invited","code":null,)"
            R"("expires_at":null,"key_changed":false}],"logs_all":false,"expires_at":null}],)"
            R"("invites":[{"team_id":"U","invited_by":"b","created_at":5,"expires_at":null}],)"
            R"("my_code":null,"server_offset":-42,"deleted":[]})");
}

TEST_F(TeamRules, EveryFieldSurvivesAStoreAndALoad) {
  // Fields get values that differ from their defaults, so a field dropped on either the writing or
  // the reading side would change the text. The two limits show that the ends of the signed 64-bit
  // range pass through unchanged.
  TeamsView v;
  v.teams.push_back(
      TeamView{"T",
               "Оps \"1\"",
               "owner",
               "o@x.test",
               true,
               {MemberView{"a@x.test", "Ann", "admin", "active", "ABCD EFGH IJKL MNOP", 99, true}},
               true,
               std::numeric_limits<std::int64_t>::max()});
  v.invites.push_back(InviteView{"U", "b@x.test", 7, std::numeric_limits<std::int64_t>::min()});
  v.my_code = "AAAA BBBB CCCC DDDD";
  v.server_offset = 3;
  v.deleted.push_back(DeletedTeam{"D", "owner@x.test", "account_deleted", 11});
  teams_view_store(*db, v);
  // Reads the stored text directly, so the writer is checked without relying on the reader; the
  // reload below then covers the reader.
  const std::string text = *sync_state_get(*db, kTeamsViewKey).value();
  EXPECT_EQ(
      text,
      R"({"teams":[{"id":"T","name":"Оps \"1\"","role":"owner","owner_email":"o@x.test","has_key":true,)"
      R"("members":[{"email":"a@x.test","name":"Ann","role":"admin","status":"active",)"
      R"("code":"ABCD EFGH IJKL MNOP","expires_at":99,"key_changed":true}],"logs_all":true,"expires_at":9223372036854775807}],)"
      R"("invites":[{"team_id":"U","invited_by":"b@x.test","created_at":7,"expires_at":-9223372036854775808}],)"
      R"("my_code":"AAAA BBBB CCCC DDDD","server_offset":3,)"
      R"("deleted":[{"team_id":"D","by":"owner@x.test","reason":"account_deleted","at":11}]})");
  EXPECT_EQ(reloaded(), text);
  // A byte that is not UTF-8 is stored as the replacement character, the rest of the view kept.
  v.teams[0].name = "Ops\xff";
  teams_view_store(*db, v);
  // The three bytes are U+FFFD in UTF-8. They take the place of the single byte 0xFF, and the
  // letters before it stay.
  EXPECT_EQ(teams_view_load(*db).teams.at(0).name, "Ops\xEF\xBF\xBD");
  EXPECT_EQ(teams_view_load(*db).deleted.size(), 1u);
}

TEST_F(TeamRules, OnlyTheConnectRoleIsRefusedWrites) {
  // The message is compared whole and carries the team's name; a team with an empty name gets a
  // general word in that place, as a case below shows.
  const std::string refused = "У команді «Ops» у вас роль «Лише підключення» — змінювати не можна";
  // An empty write_refusal means that the write is allowed. The two checks part ways when the role
  // is unknown: with no view, or with a team the view lacks, writes pass but secrets are refused.
  const struct {
    const char* what;
    std::vector<std::string> teams;
    std::optional<std::string> team_id;
    std::optional<std::string> write_refusal;
    bool secret_refused;
  } cases[] = {
      {"personal data", {team_text("T", "Ops", "connect")}, std::nullopt, std::nullopt, false},
      {"no view", {}, "T", std::nullopt, true},
      {"a team the view lacks", {team_text("U", "Dev", "connect")}, "T", std::nullopt, true},
      {"owner", {team_text("T", "Ops", "owner")}, "T", std::nullopt, false},
      {"admin", {team_text("T", "Ops", "admin")}, "T", std::nullopt, false},
      {"member", {team_text("T", "Ops", "member")}, "T", std::nullopt, false},
      {"connect", {team_text("T", "Ops", "connect")}, "T", refused, true},
      {"connect in a team without a name",
       {team_text("T", "", "connect")},
       "T",
       "У команді «команда» у вас роль «Лише підключення» — змінювати не можна",
       true},
      {"the first of two teams with one id decides",
       {team_text("T", "Ops", "member"), team_text("T", "Ops", "connect")},
       "T",
       std::nullopt,
       false},
      {"ids compare byte for byte", {team_text("T", "Ops", "connect")}, "t", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // An empty list stands for no stored view at all, so the row is removed instead of storing a
    // view with zero teams. It also clears what the previous case left behind.
    if (c.teams.empty())
      raw("DELETE FROM sync_state;");
    else
      teams(c.teams);
    EXPECT_EQ(team_write_denied(*db, c.team_id), c.write_refusal) << c.what;
    EXPECT_EQ(team_secret_denied(*db, c.team_id), c.secret_refused) << c.what;
  }
}

TEST_F(TeamRules, ADamagedViewRefusesNoWriteButEverySecret) {
  // The outer object is never closed and invites is absent, so the connect role in the text cannot
  // be read and the team counts as unknown.
  store_text(R"({"teams":[)" + team_text("T", "Ops", "connect") + "]");
  EXPECT_EQ(team_write_denied(*db, "T"), std::nullopt);
  EXPECT_TRUE(team_secret_denied(*db, "T"));
}

TEST_F(TeamRules, AMovedHostKeepsItsGroupOnlyInTheSameScope) {
  group("gp", nullptr);
  group("gt", "T");
  // What counts is the group's team against the target, not where the host was before. In the
  // third case the host is personal but its group belongs to T, so a move to T keeps the group;
  // moving a host from T to U drops it.
  const struct {
    const char* what;
    const char* group;
    const char* from;
    std::optional<std::string> to;
    std::optional<std::string> group_after;
  } cases[] = {
      {"personal group, into a team", "gp", nullptr, "T", std::nullopt},
      {"personal group, stays personal", "gp", nullptr, std::nullopt, "gp"},
      {"team group, into its team", "gt", nullptr, "T", "gt"},
      {"team group, out to personal", "gt", "T", std::nullopt, std::nullopt},
      {"team group, into another team", "gt", "T", "U", std::nullopt},
      {"no group", nullptr, nullptr, "T", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a host of its own, h0 to h5, so one move cannot influence the next.
    const std::string id = "h" + std::to_string(n++);
    host(id, c.group, c.from);
    ASSERT_TRUE(host_set_team(*db, id, c.to)) << c.what;
    const HostRow h = *host_get(*db, id);
    EXPECT_EQ(h.team_id, c.to) << c.what;
    EXPECT_EQ(h.group_id, c.group_after) << c.what;
  }
  // Moving a host that does not exist reports success, so a caller cannot use the result to learn
  // whether the row was there.
  EXPECT_TRUE(host_set_team(*db, "missing", "T"));
}

TEST_F(TeamRules, AMovedGroupTakesAllItsHosts) {
  group("g", nullptr);
  host("a", "g", nullptr);
  // This host starts in another team than its group, to show that the group's move overrides a
  // host's own scope.
  host("b", "g", "U");
  host("c", nullptr, nullptr);
  ASSERT_TRUE(group_set_team(*db, "g", "T"));
  EXPECT_EQ(cell("SELECT team_id FROM groups WHERE id = 'g'"), "T");
  EXPECT_EQ(host_get(*db, "a")->team_id, "T");
  EXPECT_EQ(host_get(*db, "b")->team_id, "T");
  // A host outside the group must keep its scope, otherwise the update would be touching rows by
  // more than group id.
  EXPECT_EQ(host_get(*db, "c")->team_id, std::nullopt);
  ASSERT_TRUE(group_set_team(*db, "g", std::nullopt));
  // Counting over the whole table also catches a host that was left in a team after the group
  // became personal again.
  EXPECT_EQ(cell("SELECT count(*) FROM hosts WHERE team_id IS NOT NULL"), "0");

  raw("INSERT INTO snippets (id, name, command, created_at) VALUES ('s', 'up', 'uptime', 1);");
  ASSERT_TRUE(snippet_set_team(*db, "s", "T"));
  // The value() call unwraps the result of the read; what remains is an optional that is empty for
  // a personal snippet.
  EXPECT_EQ(snippet_team_id(*db, "s").value(), "T");
  ASSERT_TRUE(snippet_set_team(*db, "s", std::nullopt));
  EXPECT_EQ(snippet_team_id(*db, "s").value(), std::nullopt);
}

}  // namespace
}  // namespace zarn
