// The team administration commands that change who is in a team, through the real dispatcher,
// against the service stand-in over HTTPS and the session's real Secret Service (run under
// with-keyring.sh), with real key files: what each sends, the service's refusals, the reminders
// a removal leaves, and what leaving or deleting a team takes off this computer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "auth/stored_session.hpp"
#include "hosts/teams_view.hpp"
#include "support/service_command_test.hpp"
#include "support/temp_dir.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/teams/team_purge.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const std::string kAdminMe = "a@x.test";
const std::string kAdminTeam = "0c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";       // the team the cases work on
const std::string kAdminOtherTeam = "5f4e3d2c-1b0a-4f9e-8d7c-6b5a4f3e2d1c";  // another team of the user
// In the team: a key host with a passphrase, a key file and a proxy password; a password host
// with no saved password; an agent host. In the other team a password host; one personal host.
const std::string kAdminKeyHost = "0a000000-0000-4000-8000-000000000001";
const std::string kAdminBareHost = "0a000000-0000-4000-8000-000000000002";
const std::string kAdminAgentHost = "0a000000-0000-4000-8000-000000000003";
const std::string kAdminOtherTeamHost = "0b000000-0000-4000-8000-000000000001";
const std::string kAdminPersonalHost = "0c000000-0000-4000-8000-000000000001";
const std::string kAdminHosts[] = {kAdminKeyHost, kAdminBareHost, kAdminAgentHost, kAdminOtherTeamHost,
                                   kAdminPersonalHost};

class TeamAdminCommands : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    account_ = control("POST", "/_test/accounts", json{{"email", kAdminMe}, {"token", "T1"}})["account_id"];
    ASSERT_TRUE(stored_session_save(states, {"T1", {kAdminMe, std::nullopt}}));
    ASSERT_TRUE(vault_session_enter(vault(), app(), account_, key_random()));
  }
  void TearDown() override {
    if (states.get<AuthState>())
      for (const std::string& id : kAdminHosts)
        for (const std::string& key : {id, id + "#proxy"}) (void)secret_store_delete(states, key);
    ServiceCommandTest::TearDown();
  }

  AppState& app() { return *states.get<AppState>(); }
  VaultState& vault() { return *states.get<VaultState>(); }
  void sql(const std::string& batch) {
    ASSERT_TRUE(app().db.with([&](Database& db) { return db.exec_batch(batch); }));
  }
  std::int64_t count(const std::string& query) {
    return app().db.with([&](Database& db) {
      auto st = db.prepare(query);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  std::filesystem::path key_file(const std::string& id) { return *host_key_file_path(vault().keys_dir, id); }

  // The team on the service: `owner` owns it and each of `members` has its role, all active
  // unless given a status.
  void team_on_service(const std::string& owner, json members) {
    control("POST", "/_test/teams",
            json{{"id", kAdminTeam}, {"owner", owner}, {"members", std::move(members)}});
  }
  // The view this device last fetched: the user in the team with `role`, and its members.
  void view_with(const std::string& role, std::vector<MemberView> members) {
    TeamsView view;
    view.teams.push_back(
        TeamView{kAdminTeam, "Ops", role, "o@x.test", true, std::move(members), false, std::nullopt});
    app().db.with([&](Database& db) { teams_view_store(db, view); });
  }

  void insert_host(const std::string& id, const std::string& auth, bool secret, const std::string& key_path,
                   bool proxy_secret, const std::string& team) {
    sql("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret, key_path, "
        "has_proxy_secret, team_id) VALUES ('" +
        id + "', 'n', '127.0.0.1', 'u', '" + auth + "', 1, " + (secret ? "1" : "0") + ", " + key_path + ", " +
        (proxy_secret ? "1" : "0") + ", " + team + ")");
  }
  // The hosts above with their entries and key files, and one row of every other table of
  // the team (and of the other team, which must stay).
  void seed() {
    std::filesystem::create_directories(vault().keys_dir);
    const std::string ops = "'" + kAdminTeam + "'", other = "'" + kAdminOtherTeam + "'";
    insert_host(kAdminKeyHost, "key", true, "'" + key_file(kAdminKeyHost).string() + "'", true, ops);
    insert_host(kAdminBareHost, "password", false, "NULL", false, ops);
    insert_host(kAdminAgentHost, "agent", false, "NULL", false, ops);
    insert_host(kAdminOtherTeamHost, "password", true, "NULL", false, other);
    insert_host(kAdminPersonalHost, "password", true, "NULL", false, "NULL");
    for (const std::string& team : {ops, other})
      sql("INSERT INTO groups (id, name, team_id) VALUES (" + team + " || '-g', 'g', " + team +
          ");"
          "INSERT INTO snippets (id, name, command, created_at, team_id) VALUES (" +
          team + " || '-s', 's', 'ls', 1, " + team +
          ");"
          "INSERT INTO notes (id, title, body, updated_at, team_id) VALUES (" +
          team + " || '-n', 't', 'b', 1, " + team +
          ");"
          "INSERT INTO variables (id, name, value, team_id) VALUES (" +
          team + " || '-v', 'v', 'x', " + team +
          ");"
          "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES (" +
          team + ", " + team + " || '-i', 'note', " + team +
          " || '-n');"
          "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES (" +
          team + ", " + team +
          " || '-i', 'n', '{}');"
          "INSERT INTO audit_outbox (team_id, item_id, action, name, at) VALUES (" +
          team +
          ", 'i', 'a', 'n', 1);"
          "INSERT INTO sync_state (key, value) VALUES ('team_cursor:' || " +
          team + ", '4');");
    for (const std::string& id : kAdminHosts) {
      ASSERT_TRUE(secret_store_set(states, id, "pw-" + id));
      ASSERT_TRUE(secret_store_set(states, id + "#proxy", "proxy-" + id));
      test::write_file(key_file(id), "key of " + id);
    }
  }
  // Rows of every team table that carry the team id.
  std::int64_t team_rows(const std::string& team) {
    std::int64_t n = 0;
    for (const char* table : {"hosts", "groups", "snippets", "notes", "variables", "audit_outbox"})
      n += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE team_id = '" + team + "'");
    for (const char* table : {"sync_items", "sync_audit"})
      n += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE scope = '" + team + "'");
    return n + count("SELECT COUNT(*) FROM sync_state WHERE key = 'team_cursor:" + team + "'");
  }
  bool host_kept(const std::string& id) {
    return count("SELECT COUNT(*) FROM hosts WHERE id = '" + id + "'") == 1 &&
           std::filesystem::exists(key_file(id)) && entry_outside("host:" + id) == "pw-" + id &&
           entry_outside("host:" + id + "#proxy") == "proxy-" + id;
  }
  bool host_gone(const std::string& id) {
    return count("SELECT COUNT(*) FROM hosts WHERE id = '" + id + "'") == 0 &&
           !std::filesystem::exists(key_file(id)) && entry_outside("host:" + id).empty() &&
           entry_outside("host:" + id + "#proxy").empty();
  }
  // The reminders as "email host kind done_at" lines.
  std::set<std::string> reminders() {
    return app().db.with([](Database& db) {
      std::set<std::string> out;
      auto st = db.prepare("SELECT email, host_id, kind, done_at FROM secret_reminders");
      while (st && st->step().value_or(false))
        out.insert(*st->column_text(0) + " " + *st->column_text(1) + " " + *st->column_text(2) + " " +
                   (st->column_is_null(3) ? "open" : std::to_string(st->column_int(3))));
      return out;
    });
  }
  // The requests the service got since `from`, but the identity calls of the first command.
  std::vector<json> sent_since(std::size_t from) {
    std::vector<json> out;
    const auto log = logged();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i]["path"] != "/v1/identity") out.push_back(log[i]);
    return out;
  }

  std::string account_;
};

// Each command's one request, its path and body exactly: the invitation's e-mail trimmed and its
// role "member" when none is given, "expires_at" only when given (and null for no end on a
// member), a member's e-mail as one encoded path segment, untrimmed, which the service reads
// back as the member it names.
TEST_F(TeamAdminCommands, EachCommandSendsItsOneRequest) {
  const std::string base = "/v1/teams/" + kAdminTeam;
  const struct {
    const char* command;
    json args;
    std::string request, body;
  } cases[] = {
      {"team_invite",
       {{"email", " b@x.test\t"}, {"role", nullptr}, {"expiresAt", nullptr}},
       "POST " + base + "/invites",
       R"({"email":"b@x.test","role":"member"})"},
      {"team_invite",
       {{"email", "c@x.test"}, {"role", "connect"}, {"expiresAt", 1900000000}},
       "POST " + base + "/invites",
       R"({"email":"c@x.test","expires_at":1900000000,"role":"connect"})"},
      {"team_set_role",
       {{"email", "a b@x"}, {"role", "admin"}},
       "PUT " + base + "/members/a%20b@x/role",
       R"({"role":"admin"})"},
      {"team_set_expiry",
       {{"email", "a b@x"}, {"expiresAt", nullptr}},
       "PUT " + base + "/members/a%20b@x/expiry",
       R"({"expires_at":null})"},
      {"team_set_expiry",
       {{"email", "a b@x"}, {"expiresAt", 1900000000}},
       "PUT " + base + "/members/a%20b@x/expiry",
       R"({"expires_at":1900000000})"},
      {"team_remove_member",
       {{"email", "a b@x"}, {"myself", false}},
       "DELETE " + base + "/members/a%20b@x",
       ""},
      {"team_delete", json::object(), "DELETE " + base, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    team_on_service(kAdminMe, json::array({{{"email", "a b@x"}, {"role", "member"}}}));
    json args = c.args;
    args["teamId"] = kAdminTeam;
    const std::size_t before = logged().size();
    EXPECT_EQ(ok(c.command, args), nullptr);
    const auto sent = sent_since(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"].get<std::string>() + " " + sent[0]["path"].get<std::string>(), c.request);
    EXPECT_EQ(sent[0]["body"], c.body);
  }
}

// The service decides what a role allows: its refusal reaches the user with the service's own
// text, as "auth"; a team id that is not one is refused before anything is sent.
TEST_F(TeamAdminCommands, RefusalsCarryTheServicesText) {
  const struct {
    const char* command;
    json args;
    std::string role;  // the user's in the team
    std::string kind, message;
  } cases[] = {
      {"team_invite",
       {{"teamId", kAdminTeam}, {"email", "b@x.test"}, {"role", nullptr}, {"expiresAt", nullptr}},
       "member",
       "auth",
       "Сервер: forbidden"},
      {"team_set_role",
       {{"teamId", kAdminTeam}, {"email", "m@x.test"}, {"role", "admin"}},
       "connect",
       "auth",
       "Сервер: forbidden"},
      {"team_delete", {{"teamId", kAdminTeam}}, "admin", "auth", "Сервер: forbidden"},
      {"team_invite",
       {{"teamId", kAdminTeam}, {"email", "m@x.test"}, {"role", "admin"}, {"expiresAt", nullptr}},
       "admin",
       "auth",
       "already a member"},
      {"team_set_expiry",
       {{"teamId", kAdminTeam}, {"email", "z@x.test"}, {"expiresAt", nullptr}},
       "admin",
       "auth",
       "Сервер: учасника не знайдено"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " as " + c.role);
    team_on_service("o@x.test", json::array({{{"email", kAdminMe}, {"role", c.role}},
                                             {{"email", "m@x.test"}, {"role", "member"}}}));
    const json before = control("GET", "/_test/state", std::nullopt)["teams"];
    const auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value;
    EXPECT_EQ(a.value.value("message", ""), c.message) << a.value;
    EXPECT_EQ(control("GET", "/_test/state", std::nullopt)["teams"], before);
  }
  for (const char* id : {"../../account", "0c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f/members/o@x.test", ""}) {
    SCOPED_TRACE(id);
    const std::size_t before = logged().size();
    const auto a = call("team_delete", {{"teamId", id}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "invalid") << a.value;
    EXPECT_TRUE(sent_since(before).empty());
  }
}

// Removing someone who could read the team's secrets asks for each of them to be changed, under
// the e-mail as given; withdrawing an invitation asks nothing; removing again keeps what the
// user already dismissed. The secrets themselves stay.
TEST_F(TeamAdminCommands, RemovingAnActiveMemberLeavesReminders) {
  seed();
  const std::string removed = "B@x.test";  // the view lists "b@x.test"
  const std::set<std::string> three = {removed + " " + kAdminKeyHost + " passphrase open",
                                       removed + " " + kAdminKeyHost + " key open",
                                       removed + " " + kAdminKeyHost + " proxy open"};
  view_with("admin", {{"b@x.test", std::nullopt, "member", "active", std::nullopt, std::nullopt},
                      {"i@x.test", std::nullopt, "member", "invited", std::nullopt, std::nullopt},
                      {"w@x.test", std::nullopt, "member", "waiting_key", std::nullopt, std::nullopt}});
  const struct {
    std::string email;
    std::set<std::string> after;
  } cases[] = {
      {"i@x.test", {}},
      {"w@x.test", {}},
      {removed, three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    team_on_service(kAdminMe, json::array({{{"email", c.email}, {"role", "member"}, {"status", "invited"}}}));
    EXPECT_EQ(ok("team_remove_member", {{"teamId", kAdminTeam}, {"email", c.email}, {"myself", false}}),
              nullptr);
    EXPECT_EQ(reminders(), c.after);
  }
  // Dismissed, then the same person removed again.
  sql("UPDATE secret_reminders SET done_at = 77 WHERE kind = 'key'");
  team_on_service(kAdminMe, json::array({{{"email", removed}, {"role", "member"}}}));
  EXPECT_EQ(ok("team_remove_member", {{"teamId", kAdminTeam}, {"email", removed}, {"myself", false}}),
            nullptr);
  EXPECT_EQ(reminders(), (std::set<std::string>{removed + " " + kAdminKeyHost + " passphrase open",
                                                removed + " " + kAdminKeyHost + " key 77",
                                                removed + " " + kAdminKeyHost + " proxy open"}));
  for (const std::string& id : kAdminHosts) EXPECT_TRUE(host_kept(id)) << id;
}

// A reminder that cannot be written fails the removal with the database's text; the removal on
// the service stands and the reminders written before it stay.
TEST_F(TeamAdminCommands, ARemindersFailureKeepsTheRemovalAndWhatWasWritten) {
  seed();
  view_with("admin", {{"b@x.test", std::nullopt, "member", "active", std::nullopt, std::nullopt}});
  team_on_service(kAdminMe, json::array({{{"email", "b@x.test"}, {"role", "member"}}}));
  sql("CREATE TRIGGER no_key_reminder BEFORE INSERT ON secret_reminders WHEN NEW.kind = 'key' "
      "BEGIN SELECT RAISE(ABORT, 'no room for reminders'); END;");
  const auto a =
      call("team_remove_member", {{"teamId", kAdminTeam}, {"email", "b@x.test"}, {"myself", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("kind", ""), "storage") << a.value;
  EXPECT_NE(a.value.value("message", "").find("no room for reminders"), std::string::npos) << a.value;
  EXPECT_EQ(reminders(), (std::set<std::string>{"b@x.test " + kAdminKeyHost + " passphrase open"}));
  const json team = control("GET", "/_test/state", std::nullopt)["teams"][kAdminTeam];
  EXPECT_FALSE(team["members"].contains("b@x.test"));
}

// Leaving and deleting take the team off this computer once the service agrees: its rows, both
// entries and the key file of each of its hosts; the other team and the personal data stay, and
// leaving writes no reminder.
TEST_F(TeamAdminCommands, LeavingOrDeletingTakesTheTeamOffThisComputer) {
  const struct {
    const char* command;
    json args;
    std::string my_role;
  } cases[] = {
      {"team_remove_member", {{"teamId", kAdminTeam}, {"email", kAdminMe}, {"myself", true}}, "member"},
      {"team_delete", {{"teamId", kAdminTeam}}, "owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    seed();
    // A secret already missing does not stop the rest.
    ASSERT_TRUE(secret_store_delete(states, kAdminAgentHost));
    view_with(c.my_role, {{kAdminMe, std::nullopt, c.my_role, "active", std::nullopt, std::nullopt}});
    if (c.my_role == "owner")
      team_on_service(kAdminMe, json::array());
    else
      team_on_service("o@x.test", json::array({{{"email", kAdminMe}, {"role", c.my_role}}}));
    EXPECT_EQ(ok(c.command, c.args), nullptr);
    EXPECT_EQ(team_rows(kAdminTeam), 0);
    for (const std::string& id : {kAdminKeyHost, kAdminBareHost, kAdminAgentHost})
      EXPECT_TRUE(host_gone(id)) << id;
    EXPECT_EQ(team_rows(kAdminOtherTeam), 9);
    EXPECT_TRUE(host_kept(kAdminOtherTeamHost));
    EXPECT_TRUE(host_kept(kAdminPersonalHost));
    EXPECT_TRUE(reminders().empty());
    sql("DELETE FROM hosts; DELETE FROM groups; DELETE FROM snippets; DELETE FROM notes; DELETE FROM "
        "variables;"
        "DELETE FROM sync_items; DELETE FROM sync_audit; DELETE FROM audit_outbox;"
        "DELETE FROM sync_state WHERE key LIKE 'team_cursor:%';");
  }
}

// A purge goes on past what it cannot remove: an entry the store refuses, a host id from the
// service that names no file (a file outside the keys folder stays). A listing that fails
// touches no host's entries or files.
TEST_F(TeamAdminCommands, APurgeSkipsWhatItCannotRemove) {
  // The real keyring, but its first removal of each host's password refused.
  struct RefusingFirst : HostSecrets {
    explicit RefusingFirst(const ManagedStates& s) : real(s) {}
    Result<std::optional<std::string>> get(std::string_view key) override { return real.get(key); }
    Result<void> set(std::string_view key, std::string_view secret) override { return real.set(key, secret); }
    Result<void> remove(std::string_view key) override {
      if (!key.ends_with("#proxy") && refused.insert(std::string(key)).second)
        return std::unexpected(AppError::secrets_error("refused"));
      return real.remove(key);
    }
    StoreHostSecrets real;
    std::set<std::string> refused;
  } secrets(states);
  seed();
  const std::string hostile = "../outside";
  const auto outside = vault().keys_dir.parent_path() / "outside.key";
  test::write_file(outside, "not the program's");
  insert_host(hostile, "password", false, "NULL", false, "'" + kAdminTeam + "'");
  team_local_purge(app().db, secrets, vault().keys_dir, kAdminTeam);
  EXPECT_EQ(team_rows(kAdminTeam), 0);
  EXPECT_EQ(secrets.refused,
            (std::set<std::string>{kAdminKeyHost, kAdminBareHost, kAdminAgentHost, hostile}));
  for (const std::string& id : {kAdminKeyHost, kAdminBareHost, kAdminAgentHost}) {
    EXPECT_FALSE(std::filesystem::exists(key_file(id))) << id;
    EXPECT_EQ(entry_outside("host:" + id), "pw-" + id) << id;
    EXPECT_EQ(entry_outside("host:" + id + "#proxy"), "") << id;
  }
  EXPECT_EQ(test::read_file(outside), "not the program's");
  EXPECT_TRUE(host_kept(kAdminOtherTeamHost));

  sql("ALTER TABLE hosts RENAME TO hosts_away");
  team_local_purge(app().db, secrets, vault().keys_dir, kAdminOtherTeam);
  sql("ALTER TABLE hosts_away RENAME TO hosts");
  EXPECT_TRUE(host_kept(kAdminOtherTeamHost));
  EXPECT_EQ(team_rows(kAdminOtherTeam), 9);
}

// A removal or deletion the service refuses, or that never reaches it, changes nothing here:
// no reminder, no row, entry or key file gone.
TEST_F(TeamAdminCommands, RefusedRemovalOrDeletionChangesNothingHere) {
  seed();
  view_with("admin", {{"b@x.test", std::nullopt, "member", "active", std::nullopt, std::nullopt}});
  const std::string member = "/v1/teams/" + kAdminTeam + "/members/";
  const struct {
    const char* command;
    json args;
    std::string path;
    json reply;
    std::string message;
  } cases[] = {
      {"team_remove_member",
       {{"teamId", kAdminTeam}, {"email", kAdminMe}, {"myself", true}},
       member + kAdminMe,
       {{"status", 409}, {"body", {{"error", "Спершу передайте команду"}}}},
       "Спершу передайте команду"},
      {"team_remove_member",
       {{"teamId", kAdminTeam}, {"email", "b@x.test"}, {"myself", false}},
       member + "b@x.test",
       {{"status", 403}, {"body", {{"error", "forbidden"}}}},
       "Сервер: forbidden"},
      {"team_delete",
       {{"teamId", kAdminTeam}},
       "/v1/teams/" + kAdminTeam,
       {{"status", 403}, {"body", {{"error", "forbidden"}}}},
       "Сервер: forbidden"},
      {"team_delete",
       {{"teamId", kAdminTeam}},
       "/v1/teams/" + kAdminTeam,
       {{"status", 401}},
       "Сесія недійсна — увійдіть знову"},
  };
  const std::int64_t rows = team_rows(kAdminTeam);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply.dump());
    team_on_service(kAdminMe, json::array({{{"email", "b@x.test"}, {"role", "member"}}}));
    reply_next("DELETE", c.path, c.reply);
    const auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "auth") << a.value;
    EXPECT_EQ(a.value.value("message", ""), c.message) << a.value;
    EXPECT_EQ(team_rows(kAdminTeam), rows);
    EXPECT_TRUE(reminders().empty());
    for (const std::string& id : kAdminHosts) EXPECT_TRUE(host_kept(id)) << id;
  }
}

}  // namespace
}  // namespace zarn
