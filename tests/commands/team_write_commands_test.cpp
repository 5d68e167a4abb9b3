// The teams view command, the team role checks in front of the catalogue's commands and moving
// items between the personal data and the teams, through the real dispatcher with a stored
// teams view. The credential store is a memory twin, or the session's real Secret Service when
// ZARN_TEST_REAL_KEYRING is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hosts/teams_view.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Arranges rows and a stored teams view in the test database, calls commands through the
// dispatcher and compares their answers and the tables afterwards. Items are first saved through
// the ordinary commands, and where a command is not given a team the row's team_id is set by
// direct SQL. The view is stored after that, because from then on the role checks apply to the
// same commands. Refusals are compared by exact text, and a snapshot of the guarded tables shows
// that nothing was written. The empty view below is compared as text too, so its key order
// matters.
constexpr const char* kEmptyTeamsView =
    R"({"teams":[],"invites":[],"my_code":null,"server_offset":0,"deleted":[]})";
// The team name inside this text has to match the one standard_view gives kOps.
constexpr const char* kOpsRefusal = "У команді «Ops» у вас роль «Лише підключення» — змінювати не можна";
constexpr const char* kNoKey = "Немає доступу до цієї команди (або ключ ще не видано)";
constexpr const char* kSerial = "Serial-порт живе лише на цьому ПК — його не можна передати в команду";

// Team ids as the service issues them.
const std::string kOps = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";       // role connect
const std::string kNameless = "7a2b3c4d-5e6f-4a1b-9c2d-3e4f5a6b7c8d";  // role connect, no name
const std::string kDev = "8b3c4d5e-6f7a-4b2c-8d3e-4f5a6b7c8d9e";       // role member, key held
const std::string kLocked = "9c4d5e6f-7a8b-4c3d-9e4f-5a6b7c8d9e0f";    // role admin, no key yet

TeamView view_team(const std::string& id, const std::string& name, const std::string& role, bool has_key) {
  TeamView t;
  t.id = id;
  t.name = name;
  t.role = role;
  t.owner_email = "owner@x.test";
  t.has_key = has_key;
  t.members.push_back(MemberView{"me@x.test", std::nullopt, role, "active", std::nullopt, std::nullopt});
  return t;
}

// A serial host differs in its kind and hostname and keeps the other fields. The kind is wrapped
// in a string_view because comparing two const char pointers would compare addresses, not letters.
json team_host(const char* name, const char* kind = "ssh") {
  json j = {{"name", name},      {"hostname", "127.0.0.1"}, {"port", 22},
            {"username", "ann"}, {"color", "#7aa2f7"},      {"auth_type", "password"}};
  if (std::string_view(kind) == "serial") {
    j["kind"] = "serial";
    j["hostname"] = "/dev/ttyUSB0";
  }
  return j;
}

class TeamCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The presence of the variable decides, not its value: setting it to an empty string or to 0
    // still selects the system store.
    if (std::getenv("ZARN_TEST_REAL_KEYRING"))
      store = platform::system_credential_store();
    else
      store = memory;
    states.place<platform::CredentialStore>(store);
  }
  // The plain auto return type means that a reference returned by f comes back as a copy.
  template <typename F>
  auto db(F f) {
    return states.get<AppState>()->db.with([&](Database& d) { return f(d); });
  }
  // Writes past the commands and so past their role checks, which lets a test put rows into a team
  // that the commands would refuse to touch. A failing batch is reported with its text and the
  // test goes on.
  void sql(const std::string& text) {
    db([&](Database& d) { EXPECT_TRUE(d.exec_batch(text)) << text; });
  }
  // Gives the first column of the first row as text, with an SQL NULL read as the word NULL. The
  // step inside the expectation is also what brings the statement to that row, so it has to stay
  // ahead of column_text.
  std::string cell(const std::string& query) {
    return db([&](Database& d) {
      auto st = d.prepare(query);
      EXPECT_TRUE(st && *st->step()) << query;
      return st ? st->column_text(0).value_or("NULL") : "";
    });
  }
  // The tables the checks guard, as one text, to show a refusal changed nothing.
  std::string tables() {
    // In SQLite group_concat over no rows is NULL, and joining NULL with || makes the whole text
    // NULL, hence the ifnull around the sub-selects. The one for hosts has none, so a test must
    // save at least one host before it takes a snapshot.
    return cell(
        "SELECT (SELECT group_concat(id || ':' || name || ':' || ifnull(team_id, '-') || ':' || "
        "ifnull(group_id, '-') || ':' || sort_order || ':' || ifnull(notes, '-'), ',') FROM hosts) || '|' || "
        "(SELECT ifnull(group_concat(id || ':' || ifnull(team_id, '-'), ','), '') FROM groups) || '|' || "
        "(SELECT ifnull(group_concat(id || ':' || title, ','), '') FROM notes) || '|' || "
        "(SELECT ifnull(group_concat(id || ':' || host_id || ':' || name, ','), '') FROM tunnels) || '|' || "
        "(SELECT ifnull(group_concat(id || ':' || name || ':' || ifnull(team_id, '-'), ','), '') FROM "
        "snippets) || '|' || "
        "(SELECT ifnull(group_concat(id || ':' || name || ':' || value, ','), '') FROM variables)");
  }
  void view(std::vector<TeamView> teams) {
    TeamsView v;
    v.teams = std::move(teams);
    db([&](Database& d) { teams_view_store(d, v); });
  }
  // The order counts: the view test reads entry 3 and expects the team without a key, which is
  // kLocked. Ops holds a key, so a refusal there comes from its role and not from a missing key.
  void standard_view() {
    view({view_team(kOps, "Ops", "connect", true), view_team(kNameless, "", "connect", true),
          view_team(kDev, "Dev", "member", true), view_team(kLocked, "Locked", "admin", false)});
  }
  // The host is saved as a personal one and moved into the team by SQL afterwards, so the save
  // itself names no team.
  std::string save_host(json input, const std::optional<std::string>& team_id = std::nullopt) {
    const std::string id = ok("save_host", {{"input", std::move(input)}})["id"];
    if (team_id) sql("UPDATE hosts SET team_id = '" + *team_id + "' WHERE id = '" + id + "';");
    return id;
  }
  // A call that unexpectedly succeeds is recorded as a failure but its value is still returned, so
  // a table of cases runs on to its end.
  json error(std::string_view name, json args) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    return a.value;
  }
  // Falls back to the whole answer as text when there is no message, so a failed comparison shows
  // what came back instead.
  std::string refused(std::string_view name, json args) {
    const json e = error(name, std::move(args));
    return e.is_object() ? e.value("message", e.dump()) : e.dump();
  }

  std::shared_ptr<test::MemoryCredentialStore> memory = std::make_shared<test::MemoryCredentialStore>();
  std::shared_ptr<platform::CredentialStore> store;
};

TEST_F(TeamCommands, TheViewIsAnsweredAsStoredOrEmpty) {
  EXPECT_EQ(call("teams_view").text, kEmptyTeamsView);
  // The team object is left without its closing brace, so each damaged text below can end it, cut
  // it off or omit has_key in its own way.
  const std::string ops = R"({"id":"T","name":"Ops","role":"connect","owner_email":"o@x.test","members":[])";
  const std::pair<const char*, std::string> damaged[] = {
      {"truncated", R"({"teams":[)" + ops + "}],"},
      {"trailing characters", R"({"teams":[],"invites":[]}])"},
      {"no teams", R"({"invites":[],"my_code":null})"},
      {"a team without has_key", R"({"teams":[)" + ops + R"(}],"invites":[]})"},
  };
  for (const auto& [what, text] : damaged) {
    // Stored directly under the key rather than through teams_view_store, which takes a TeamsView
    // and could not be handed broken text.
    db([&](Database& d) { EXPECT_TRUE(sync_state_set(d, kTeamsViewKey, text)); });
    EXPECT_EQ(call("teams_view").text, kEmptyTeamsView) << what;
    // The command only reads: the damaged text stays for the next refresh to replace.
    EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'teams_view'"), text) << what;
  }
  standard_view();
  const std::string stored = cell("SELECT value FROM sync_state WHERE key = 'teams_view'");
  // Compared as raw text and not as parsed JSON, so a change in key order or spacing on the way
  // out would fail here.
  EXPECT_EQ(call("teams_view").text, stored);
  EXPECT_EQ(ok("teams_view")["teams"][3]["has_key"], false);
}

TEST_F(TeamCommands, AConnectRoleChangesNothingOfItsTeam) {
  const std::string personal = save_host(team_host("mine"));
  const std::string ops_host = save_host(team_host("ops-web"), kOps);
  const std::string nameless_host = save_host(team_host("other"), kNameless);
  // save_group and save_snippet are called without a team, so their rows are assigned to Ops by
  // SQL, while the note and the variable take teamId directly. All of this has to happen before
  // standard_view, since the cases below show the same calls refused once the view is stored.
  const std::string ops_group = ok("save_group", {{"name", "ops"}})["id"];
  sql("UPDATE groups SET team_id = '" + kOps + "' WHERE id = '" + ops_group + "';");
  const std::string ops_note = ok("save_note", {{"title", "runbook"}, {"body", "b"}, {"teamId", kOps}})["id"];
  const std::string ops_variable =
      ok("save_variable", {{"name", "PORT"}, {"value", "5432"}, {"teamId", kOps}})["id"];
  const std::string ops_snippet = ok("save_snippet", {{"name", "up"}, {"command", "uptime"}})["id"];
  sql("UPDATE snippets SET team_id = '" + kOps + "' WHERE id = '" + ops_snippet + "';");
  // A tunnel names no team of its own; it counts as belonging to Ops through its host.
  const json tunnel = {{"host_id", ops_host},
                       {"name", "db"},
                       {"local_port", 15432},
                       {"remote_host", "127.0.0.1"},
                       {"remote_port", 5432}};
  const std::string ops_tunnel = ok("save_tunnel", {{"tunnel", tunnel}})["id"];
  standard_view();
  const std::string before = tables();

  json edited = team_host("renamed");
  edited["id"] = ops_host;
  // The host here is personal and may be edited; the refusal comes from the group it would join,
  // which belongs to Ops.
  json into_group = team_host("mine");
  into_group["id"] = personal;
  into_group["group_id"] = ops_group;
  // The reverse direction: the new host is personal, but the stored tunnel still hangs on the Ops
  // host, so checking the incoming host alone would let it out of the team.
  json moved_tunnel = tunnel;
  moved_tunnel["id"] = ops_tunnel;
  moved_tunnel["host_id"] = personal;
  json new_tunnel = tunnel;
  new_tunnel["name"] = "second";
  // This team's name is empty, so the expected message carries the general word «команда» in place
  // of a name.
  json nameless_edit = team_host("x");
  nameless_edit["id"] = nameless_host;
  // The cases reach a read-only team by different routes: the team of the stored row, the team
  // asked for, the group, the tunnel's host, or one id among several. Where teamId is null the
  // stored row alone must cause the refusal. The reorder list puts the Ops host last, after a
  // personal host and an unknown id, so the whole list has to be checked before any sort_order is
  // written.
  const struct {
    const char* name;
    json args;
    std::string text;
  } cases[] = {
      {"save_host", {{"input", edited}}, kOpsRefusal},
      {"save_host", {{"input", into_group}}, kOpsRefusal},
      {"save_host",
       {{"input", nameless_edit}},
       "У команді «команда» у вас роль «Лише підключення» — змінювати не можна"},
      {"delete_host", {{"id", ops_host}}, kOpsRefusal},
      {"delete_note", {{"id", ops_note}}, kOpsRefusal},
      {"save_note", {{"id", ops_note}, {"title", "t"}, {"body", "b"}, {"teamId", nullptr}}, kOpsRefusal},
      {"save_note", {{"title", "new"}, {"body", "b"}, {"teamId", kOps}}, kOpsRefusal},
      {"save_tunnel", {{"tunnel", moved_tunnel}}, kOpsRefusal},
      {"save_tunnel", {{"tunnel", new_tunnel}}, kOpsRefusal},
      {"delete_tunnel", {{"id", ops_tunnel}}, kOpsRefusal},
      {"reorder_hosts", {{"ids", {personal, "no-such-host", ops_host}}}, kOpsRefusal},
      {"host_set_notes", {{"id", ops_host}, {"notes", "changed"}}, kOpsRefusal},
      {"key_enable_for_host",
       {{"sessionId", "ssh-none"}, {"hostId", ops_host}, {"keyPath", nullptr}},
       kOpsRefusal},
      {"save_variable",
       {{"id", ops_variable}, {"name", "PORT"}, {"value", "1"}, {"teamId", nullptr}},
       kOpsRefusal},
      {"save_variable", {{"name", "NEW"}, {"value", "1"}, {"teamId", kOps}}, kOpsRefusal},
      {"delete_variable", {{"id", ops_variable}}, kOpsRefusal},
      {"save_snippet", {{"id", ops_snippet}, {"name", "up"}, {"command", "reboot"}}, kOpsRefusal},
      {"delete_snippet", {{"id", ops_snippet}}, kOpsRefusal},
      {"save_group", {{"id", ops_group}, {"name", "renamed"}}, kOpsRefusal},
      {"delete_group", {{"id", ops_group}}, kOpsRefusal},
  };
  for (const auto& c : cases) {
    const json e = error(c.name, c.args);
    EXPECT_EQ(e.value("kind", ""), "invalid") << c.name << " " << c.args;
    EXPECT_EQ(e.value("message", ""), c.text) << c.name << " " << c.args;
    // Compared after each case rather than once at the end, so a write that slipped through is
    // reported with the first command that made it.
    EXPECT_EQ(tables(), before) << c.name << " " << c.args;
  }
  // Unreadable ids are skipped, and personal hosts reorder as before.
  ok("reorder_hosts", {{"ids", {"no-such-host", personal}}});
}

TEST_F(TeamCommands, ASecretOfATeamHostIsShownOnlyWhereTheViewAllowsIt) {
  // One host with one secret serves all the cases and only its team_id changes, so a different
  // answer can come only from the team and the view.
  json with_secret = team_host("ops-db");
  with_secret["secret"] = "s3cret";
  const std::string id = save_host(with_secret);
  const std::string reveal_refused =
      "З роллю «Лише підключення» пароль хоста команди не показується — лише підключення";
  const struct {
    const char* what;
    std::optional<std::string> team_id;
    bool shown;
  } cases[] = {
      {"personal", std::nullopt, true},
      {"member of the team", kDev, true},
      {"connect in the team", kOps, false},
      {"a team the view lacks", "1d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a", false},
  };
  standard_view();
  for (const auto& c : cases) {
    // No team becomes a bare NULL, while an id is quoted; a quoted NULL would be stored as a
    // four-letter team id.
    sql("UPDATE hosts SET team_id = " + (c.team_id ? "'" + *c.team_id + "'" : std::string("NULL")) +
        " WHERE id = '" + id + "';");
    auto a = call("host_reveal_secret", {{"hostId", id}, {"confirm", nullptr}});
    EXPECT_EQ(a.ok, c.shown) << c.what << ": " << a.value;
    if (c.shown)
      EXPECT_EQ(a.value["secret"], "s3cret") << c.what;
    else
      EXPECT_EQ(a.value.value("message", ""), reveal_refused) << c.what;
  }
  // A damaged view lists no team, so nothing of a team host is revealed.
  sql("UPDATE hosts SET team_id = '" + kDev + "' WHERE id = '" + id + "';");
  // The host is now in kDev, where the member case above was shown the secret, so the refusal that
  // follows is due to the unreadable view alone.
  db([&](Database& d) { EXPECT_TRUE(sync_state_set(d, kTeamsViewKey, "{\"teams\":[")); });
  EXPECT_EQ(refused("host_reveal_secret", {{"hostId", id}}), reveal_refused);
}

TEST_F(TeamCommands, MovingItemsChecksTheTargetTheItemAndTheKind) {
  const std::string web = save_host(team_host("web"));
  const std::string console = save_host(team_host("console", "serial"));
  const std::string ops_host = save_host(team_host("ops"), kOps);
  const std::string group = ok("save_group", {{"name", "lab"}})["id"];
  const std::string serial_group = ok("save_group", {{"name", "rack"}})["id"];
  // Each group gets one host, an SSH one in lab and a serial one in rack, so the group moves below
  // differ only in what the group holds.
  sql("UPDATE hosts SET group_id = '" + group + "' WHERE id = '" + web + "';");
  sql("UPDATE hosts SET group_id = '" + serial_group + "' WHERE id = '" + console + "';");
  const std::string snippet = ok("save_snippet", {{"name", "up"}, {"command", "uptime"}})["id"];
  standard_view();
  const std::string before = tables();

  // Several cases differ in a single value to fix the order of the checks. The unknown host gives
  // the key refusal with kLocked but not_found with kDev, so the key is checked before the host is
  // looked up. A note is refused as an unknown kind whether or not a team is named.
  const struct {
    const char* what;
    std::string kind, id;
    json team_id;
    std::string error_kind, text;
  } refusals[] = {
      {"a team without its key", "host", web, kLocked, "invalid", kNoKey},
      {"a team the view lacks", "host", web, "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b", "invalid", kNoKey},
      {"the key check comes before the host is read", "host", "no-such-host", kLocked, "invalid", kNoKey},
      {"a missing host", "host", "no-such-host", kDev, "not_found", "хост"},
      {"a serial host", "host", console, kDev, "invalid", kSerial},
      {"a group holding a serial host", "group", serial_group, kDev, "invalid", kSerial},
      {"into a connect team", "host", web, kOps, "invalid", kOpsRefusal},
      {"out of a connect team", "host", ops_host, nullptr, "invalid", kOpsRefusal},
      {"a note", "note", "n1", kDev, "invalid", "невідомий тип"},
      {"a note, to the personal data", "note", "n1", nullptr, "invalid", "невідомий тип"},
  };
  for (const auto& c : refusals) {
    const json e = error("move_to_team", {{"kind", c.kind}, {"id", c.id}, {"teamId", c.team_id}});
    EXPECT_EQ(e.value("kind", ""), c.error_kind) << c.what;
    // A not_found error names the missing thing under "what"; the other refusals carry their text
    // under "message".
    EXPECT_EQ(e.value(c.error_kind == "not_found" ? "what" : "message", ""), c.text) << c.what;
    EXPECT_EQ(tables(), before) << c.what;
  }

  // Only the group is named, yet its host must follow it: web takes the team and keeps its
  // group_id.
  EXPECT_EQ(ok("move_to_team", {{"kind", "group"}, {"id", group}, {"teamId", kDev}}), nullptr);
  EXPECT_EQ(cell("SELECT team_id FROM hosts WHERE id = '" + web + "'"), kDev);
  EXPECT_EQ(cell("SELECT group_id FROM hosts WHERE id = '" + web + "'"), group);
  // Back to the personal data alone: it leaves its team's group.
  EXPECT_EQ(ok("move_to_team", {{"kind", "host"}, {"id", web}, {"teamId", nullptr}}), nullptr);
  EXPECT_EQ(cell("SELECT ifnull(team_id, '-') || ifnull(group_id, '-') FROM hosts WHERE id = '" + web + "'"),
            "--");
  EXPECT_EQ(ok("move_to_team", {{"kind", "snippet"}, {"id", snippet}, {"teamId", kDev}}), nullptr);
  EXPECT_EQ(cell("SELECT team_id FROM snippets WHERE id = '" + snippet + "'"), kDev);
  // An unknown group is answered with null, unlike the unknown host above, which is a not_found
  // error.
  EXPECT_EQ(ok("move_to_team", {{"kind", "group"}, {"id", "no-such-group"}, {"teamId", kDev}}), nullptr);
  // A serial host may always come home.
  sql("UPDATE hosts SET team_id = '" + kDev + "' WHERE id = '" + console + "';");
  // The same group was refused on its way into kDev because of its serial host; with a null teamId
  // that check must not apply, and the host's team_id is cleared.
  EXPECT_EQ(ok("move_to_team", {{"kind", "group"}, {"id", serial_group}, {"teamId", nullptr}}), nullptr);
  EXPECT_EQ(cell("SELECT ifnull(team_id, '-') FROM hosts WHERE id = '" + console + "'"), "-");

  // The lock goes on last because it refuses the move itself. The target is kLocked, which would
  // otherwise give the key refusal, so the text shows that the lock is checked first.
  APP_LOCKED = true;
  EXPECT_EQ(refused("move_to_team", {{"kind", "host"}, {"id", web}, {"teamId", kLocked}}),
            "Zarn заблоковано");
}

}  // namespace
}  // namespace zarn
