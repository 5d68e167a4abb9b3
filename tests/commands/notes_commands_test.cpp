// Notes, host notes, variables, snippets and secret reminders through the real dispatcher.
#include <gtest/gtest.h>

#include "core/state.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Repeats whole units, not bytes: "ж" takes two bytes in UTF-8, so repeat("ж", 120) is 120 letters
// but 240 bytes. The limit tests depend on that difference.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Drives the commands by name and compares their JSON replies or refusal texts. The builders below
// shape the arguments: a null id asks for a new row, a given id names an existing one. Tests reach
// past the commands with sql() only for rows and field values they need to fix exactly.
class NoteCommands : public test::CommandTest {
 protected:
  // The refusal's message, or "<kind>:<what>" for not_found.
  std::string refused(std::string_view name, json args) {
    auto a = call(name, std::move(args));
    // EXPECT rather than ASSERT, because ASSERT needs a void function. A command that wrongly
    // succeeds is reported here and its value still goes back to the caller's comparison.
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    // value() throws on anything but an object, so null, strings and arrays are returned as their
    // JSON text.
    if (!a.value.is_object()) return a.value.dump();
    if (a.value.value("kind", "") == "not_found") return "not_found:" + a.value.value("what", "");
    return a.value.value("message", a.value.dump());
  }
  json note(const std::string& title, const std::string& body, json id = nullptr) {
    return {{"id", std::move(id)}, {"title", title}, {"body", body}, {"teamId", nullptr}};
  }
  json variable(const std::string& name, const std::string& value, json id = nullptr, json team = nullptr) {
    return {{"id", std::move(id)}, {"name", name}, {"value", value}, {"teamId", std::move(team)}};
  }
  json snippet(const std::string& name, const std::string& command, json id = nullptr) {
    return {{"id", std::move(id)}, {"name", name}, {"command", command}};
  }
  // A failed ASSERT leaves only the lambda: the test is marked failed but carries on after sql()
  // returns.
  void sql(const std::string& text) {
    states.get<AppState>()->db.with([&](Database& db) { ASSERT_TRUE(db.exec_batch(text)); });
  }
  std::string new_host(const std::string& name) {
    json in = {{"name", name},      {"hostname", "h.example"}, {"port", 22},
               {"username", "ann"}, {"color", "#7aa2f7"},      {"auth_type", "password"}};
    return ok("save_host", {{"input", in}})["id"];
  }
};

TEST_F(NoteCommands, NoteLimitsAndTrimming) {
  // 240 bytes of title pass, so the title limit counts characters. The body loses only its
  // trailing whitespace; the two leading spaces stay.
  const json saved = ok("save_note", note(repeat("ж", 120), "  keep\n\n```\ncode\n``` \n\n"));
  EXPECT_EQ(saved["title"], repeat("ж", 120));
  EXPECT_EQ(saved["body"], "  keep\n\n```\ncode\n```");
  EXPECT_EQ(saved["team_id"], nullptr);
  EXPECT_EQ(std::string(saved["id"]).size(), 36u);
  std::vector<std::string> keys;
  for (auto& [k, v] : saved.items()) keys.push_back(k);
  // JSON objects iterate in key order, so the expected list is alphabetical, and an added or
  // missing field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "id", "team_id", "title", "updated_at"}));

  // The second body is 32769 bytes and would fit once trimmed, so size is measured before
  // trimming. A title one letter too long gets the same message as a big body. U+3000 is a wide
  // space, which also counts as blank. An unknown id is refused, not created.
  const std::pair<json, std::string> refusals[] = {
      {note(repeat("ж", 121), "x"), "Нотатка завелика (до 32 КБ)"},
      {note("t", repeat("a", 32768) + " "), "Нотатка завелика (до 32 КБ)"},
      {note(" \u3000\t", "x"), "Вкажіть назву нотатки"},
      {note("t", "x", "0b9e6c1e-1111-4a4a-8a8a-000000000000"), "not_found:нотатку"},
  };
  for (const auto& [args, text] : refusals) EXPECT_EQ(refused("save_note", args), text) << args;
  ok("save_note", note("exact", repeat("a", 32768)));

  const json renamed = ok("save_note", note("  Beta ", "b", saved["id"]));
  EXPECT_EQ(renamed["title"], "Beta");
  ok("save_note", note("alpha", ""));
  ok("save_note", note("gamma", ""));
  std::vector<std::string> titles;
  for (const json& n : ok("list_notes")) titles.push_back(n["title"]);
  // Order ignores case: by bytes "Beta" would come before "alpha". Four titles also show that the
  // refused saves left no row.
  EXPECT_EQ(titles, (std::vector<std::string>{"alpha", "Beta", "exact", "gamma"}));

  EXPECT_EQ(ok("delete_note", {{"id", saved["id"]}}), nullptr);
  EXPECT_EQ(refused("delete_note", {{"id", saved["id"]}}), "not_found:нотатку");
}

TEST_F(NoteCommands, ATeamNoteKeepsItsTeam) {
  sql("INSERT INTO notes (id, title, body, team_id, updated_at) VALUES ('n1', 't', 'b', 'team-a', 0)");
  json again = note("t2", "b2", "n1");
  // For an existing note the stored team wins over the one in the request.
  again["teamId"] = "team-b";
  const json saved = ok("save_note", again);
  EXPECT_EQ(saved["team_id"], "team-a");
  EXPECT_GT(saved["updated_at"].get<std::int64_t>(), 0);
}

TEST_F(NoteCommands, HostNote) {
  const std::string id = new_host("web");
  EXPECT_EQ(ok("host_set_notes", {{"id", id}, {"notes", "  ssh via vpn\n"}})["notes"], "  ssh via vpn");
  // A note of nothing but whitespace is stored as null, not as an empty string.
  EXPECT_EQ(ok("host_set_notes", {{"id", id}, {"notes", " \n\n "}})["notes"], nullptr);
  EXPECT_EQ(refused("host_set_notes", {{"id", id}, {"notes", repeat("a", 32769)}}),
            "Нотатка завелика (до 32 КБ)");
  EXPECT_EQ(refused("host_set_notes", {{"id", "nope"}, {"notes", "x"}}), "not_found:хост");
}

TEST_F(NoteCommands, VariableNamesValuesAndScopes) {
  // Names that pass must differ from each other, or the duplicate check would refuse them. Outer
  // spaces are tolerated, inner ones are not. 64 "я" are 128 bytes, so this limit counts
  // characters too.
  const std::pair<std::string, bool> names[] = {
      {" host.name ", true},
      {"сервер_1", true},
      {"release-1.2", true},
      {"a b", false},
      {"a/b", false},
      {"$x", false},
      {"", false},
      {repeat("я", 64), true},
      {repeat("я", 65), false},
      {"x²", true},
      {"कि", true},  // a vowel sign is Alphabetic
      {"a😀", false},
  };
  for (const auto& [name, good] : names) {
    auto a = call("save_variable", variable(name, "v"));
    EXPECT_EQ(a.ok, good) << name;
    if (!good) {
      EXPECT_EQ(a.value["message"], "Назва змінної — літери, цифри, «_», «.», «-» (до 64)");
    }
  }
  EXPECT_EQ(ok("save_variable", variable("host.name2", "  spaced  "))["value"], "  spaced  ");
  ok("save_variable", variable("big", repeat("v", 4096)));
  // The length 3 keeps the NUL inside the string; without it the text would end at "a". A NUL gets
  // the same message as an oversized value.
  for (const std::string& value : {repeat("v", 4097), std::string("a\0b", 3)})
    EXPECT_EQ(refused("save_variable", variable("v2", value)), "Значення змінної задовге (до 4 КБ)");

  const json port = ok("save_variable", variable("PORT", "22"));
  EXPECT_EQ(refused("save_variable", variable("PORT", "23")), "Змінна «PORT» уже є");
  // Names are case-sensitive: "port" can stand beside "PORT".
  ok("save_variable", variable("port", "23"));
  ok("save_variable", variable("PORT", "2222", port["id"]));  // its own name again
  EXPECT_EQ(refused("save_variable", variable("x", "1", "unknown-id")), "not_found:змінну");

  // The same name once in a team; a re-save checks within the stored team.
  sql("INSERT INTO variables (id, name, value, team_id) VALUES ('tv', 'PORT', '1', 'team-a')");
  sql("INSERT INTO variables (id, name, value, team_id) VALUES ('tw', 'HOST', '1', 'team-a')");
  const json moved = call("save_variable", variable("PORT", "2", "tw", nullptr)).value;
  EXPECT_EQ(moved["message"], "Змінна «PORT» уже є");
  // Saving under its own name is no duplicate, and the requested team-b is ignored in favour of
  // the stored team.
  EXPECT_EQ(ok("save_variable", variable("HOST", "2", "tw", "team-b"))["team_id"], "team-a");

  EXPECT_EQ(ok("delete_variable", {{"id", port["id"]}}), nullptr);
  EXPECT_EQ(refused("delete_variable", {{"id", port["id"]}}), "not_found:змінну");
  const json listed = ok("list_variables");
  std::vector<std::string> keys;
  for (auto& [k, v] : listed[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "team_id", "value"}));
}

TEST_F(NoteCommands, Snippets) {
  const std::pair<json, std::string> refusals[] = {
      {snippet("  ", "ls"), "Вкажіть назву сніпета"},
      {snippet("n", " \n\t"), "Команда не може бути порожньою"},
      {snippet("n", repeat("a", 32769)), "Команда задовга"},
  };
  for (const auto& [args, text] : refusals) EXPECT_EQ(refused("save_snippet", args), text) << args;
  ok("save_snippet", snippet("exact", repeat("a", 32768)));
  // Only the name is trimmed; the command keeps its final newline.
  const json s = ok("save_snippet", snippet(" logs ", "tail -f x\n"));
  EXPECT_EQ(s["name"], "logs");
  EXPECT_EQ(s["command"], "tail -f x\n");

  // Fixed values that a re-save could not produce by itself, so finding them afterwards shows they
  // were kept.
  sql("UPDATE snippets SET created_at = 5, team_id = 'team-a' WHERE id = '" + s["id"].get<std::string>() +
      "'");
  const json again = ok("save_snippet", snippet("logs2", "tail", s["id"]));
  EXPECT_EQ(again["created_at"], 5);
  EXPECT_EQ(again["team_id"], "team-a");
  // Unlike notes and variables, a snippet with an unknown id is created under that id, and
  // deleting an unknown one succeeds.
  const json made = ok("save_snippet", snippet("new", "ls", "7d1e8f9a-0000-4000-8000-000000000001"));
  EXPECT_EQ(made["id"], "7d1e8f9a-0000-4000-8000-000000000001");
  EXPECT_EQ(ok("delete_snippet", {{"id", "unknown"}}), nullptr);
  EXPECT_EQ(ok("list_snippets").size(), 3u);
}

TEST_F(NoteCommands, RemindersListAndDismiss) {
  const std::string a = new_host("alpha");
  const std::string b = new_host("Beta");
  sql("UPDATE hosts SET team_id = 't1'");
  const std::string rows = "INSERT INTO secret_reminders (team_id, email, host_id, kind, created_at) VALUES ";
  for (const char* kind : {"password", "passphrase", "proxy"})
    sql(rows + "('t1', 'ann@x', '" + a + "', '" + kind + "', 100)");
  sql(rows + "('t1', 'bob@x', '" + a + "', 'password', 100)");
  sql(rows + "('t1', 'ann@x', '" + b + "', 'password', 200)");
  sql(rows + "('t1', 'ann@x', 'gone', 'password', 300)");
  sql(rows + "('t2', 'ann@x', '" + a + "', 'password', 300)");  // host not in that team

  json list = ok("secret_reminders");
  // Seven rows went in; the one for the missing host and the one for team t2 are left out.
  ASSERT_EQ(list.size(), 5u);
  // Newest first: Beta's row has 200, the others 100.
  EXPECT_EQ(list[0]["host_name"], "Beta");
  EXPECT_EQ(list[1]["host_name"], "alpha");
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 6u);

  auto open_for = [&](const std::string& email) {
    int n = 0;
    // Adds 1 for each match on host a, so ann's reminder on Beta is never counted.
    for (const json& r : ok("secret_reminders")) n += r["email"] == email && r["host_id"] == a;
    return n;
  };
  ok("secret_reminder_dismiss", {{"teamId", "t1"}, {"email", "ann@x"}, {"hostId", a}, {"kind", "proxy"}});
  EXPECT_EQ(open_for("ann@x"), 2);
  // A null kind closes whatever is left for this team, email and host: 2 becomes 0, while bob's
  // stays.
  ok("secret_reminder_dismiss", {{"teamId", "t1"}, {"email", "ann@x"}, {"hostId", a}, {"kind", nullptr}});
  EXPECT_EQ(open_for("ann@x"), 0);
  EXPECT_EQ(open_for("bob@x"), 1);
  // A closed reminder does not come back.
  sql("INSERT OR IGNORE INTO secret_reminders (team_id, email, host_id, kind, created_at) VALUES ('t1', "
      "'ann@x', '" +
      a + "', 'password', 400)");
  // Had dismissing deleted the row, the insert above would have added a new one and this would be
  // 1.
  EXPECT_EQ(open_for("ann@x"), 0);
  EXPECT_EQ(
      ok("secret_reminder_dismiss", {{"teamId", "x"}, {"email", "y"}, {"hostId", "z"}, {"kind", nullptr}}),
      nullptr);
}

TEST_F(NoteCommands, WhileLockedEveryCommandIsClosed) {
  const std::string host = new_host("h");
  APP_LOCKED = true;
  // The ids "n" and "v" match nothing, yet the answer is the lock message and not not_found, so
  // the lock is checked before the lookup.
  const std::pair<const char*, json> closed[] = {
      {"list_notes", json::object()},
      {"save_note", note("t", "b")},
      {"delete_note", {{"id", "n"}}},
      {"host_set_notes", {{"id", host}, {"notes", "x"}}},
      {"list_variables", json::object()},
      {"save_variable", variable("a", "b")},
      {"delete_variable", {{"id", "v"}}},
      {"list_snippets", json::object()},
      {"save_snippet", snippet("a", "b")},
      {"delete_snippet", {{"id", "s"}}},
      {"secret_reminders", json::object()},
      {"secret_reminder_dismiss", {{"teamId", "t"}, {"email", "e"}, {"hostId", host}}},
  };
  for (const auto& [name, args] : closed) EXPECT_EQ(refused(name, args), "Zarn заблоковано") << name;
  APP_LOCKED = false;
  // Empty lists after unlocking show that the refused saves wrote nothing.
  EXPECT_EQ(ok("list_snippets"), json::array());
  EXPECT_EQ(ok("list_notes"), json::array());
}

}  // namespace
}  // namespace zarn
