// Saved tunnels: both JSON forms of the argument, and the rows of a migrated database through
// upsert, list, get and delete, including rows damaged outside the program.
#include "tunnels/tunnel_record.hpp"

#include <gtest/gtest.h>

#include "core/schema.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {

// GoogleTest finds PrintTo through the namespace of its argument, so it stands in zarn itself and
// not in the unnamed namespace below. A failed comparison then shows the tunnel as JSON.
void PrintTo(const Tunnel& t, std::ostream* os) { *os << tunnel_json(t).dump(); }

namespace {

using nlohmann::json;

// A migrated database with a personal host "h1" and a team host "team".
Database migrated() {
  // The checks here are EXPECT because ASSERT can't be used in a function that returns a value.
  auto db = Database::open_memory();
  EXPECT_TRUE(db && migrate_schema(*db));
  // Tunnels refer to hosts by a foreign key, so a tunnel can only be saved once its host row is
  // there. A NULL team_id is what makes "h1" personal.
  EXPECT_TRUE(db->exec_batch(
      "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) VALUES "
      "('h1', 'web', 'web.example', 'ann', 'password', 1, NULL), "
      "('team', 'shared', 'shared.example', 'ann', 'password', 1, 't1');"));
  // *db is not a plain local variable, so without the move the return would try to copy the
  // database.
  return std::move(*db);
}

// A valid tunnel on "h1" with an empty id, which tunnel_upsert takes as a new record. Fields not
// named here keep the defaults of Tunnel. Several tests save more than one of these on port 15432,
// so ports need not be unique.
Tunnel local(std::string name, std::uint16_t port = 15432) {
  return Tunnel{.host_id = "h1",
                .name = std::move(name),
                .local_port = port,
                .remote_host = "localhost",
                .remote_port = 5432};
}

// Saves and returns the record as tunnel_upsert reports it, after trimming, normalising and id
// assignment. On failure the test is marked failed and goes on with an empty Tunnel.
Tunnel saved(Database& db, Tunnel t) {
  auto got = tunnel_upsert(db, std::move(t));
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? *got : Tunnel{};
}

// Reads the first column of the first row directly, past the record reader, so a test can tell
// what is in the table from what tunnel_get makes of it.
std::string stored(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st && *st->step()) << sql;
  return st->column_text(0).value_or("NULL");
}

TEST(TunnelJson, ReadsObjectsAndArrays) {
  // The positional order here is also the element order of the JSON array form.
  const Tunnel full{"t1", "h1", "web", 8080, "db", 5432, true, TunnelKind::remote, "10.0.0.5"};
  const Tunnel minimal{
      .host_id = "h1", .name = "web", .local_port = 8080, .remote_host = "db", .remote_port = 5432};
  // Named after the array lengths they match: seven elements add auto_start to the minimal six,
  // and eight add the kind as well. local_host stays at its default in both.
  Tunnel seven = minimal, eight = minimal;
  seven.auto_start = eight.auto_start = true;
  eight.kind = TunnelKind::dynamic;
  // ordered_json keeps its keys in the order written, so the comparison covers key order as well
  // as values.
  const nlohmann::ordered_json full_object = {
      {"id", "t1"},         {"host_id", "h1"},     {"name", "web"},
      {"local_port", 8080}, {"remote_host", "db"}, {"remote_port", 5432},
      {"auto_start", true}, {"kind", "remote"},    {"local_host", "10.0.0.5"}};
  EXPECT_EQ(tunnel_json(full), full_object);

  // The first six array elements are required, and auto_start, kind and local_host may be left off
  // from the end. A null or empty id both read as an empty one, a null kind counts as absent, and
  // an unknown key is ignored.
  const struct {
    const char* name;
    json input;
    Tunnel want;
  } cases[] = {
      {"full object", full_object, full},
      {"object with defaults, unknown key, null optionals",
       {{"remote_port", 5432},
        {"name", "web"},
        {"host_id", "h1"},
        {"local_port", 8080},
        {"remote_host", "db"},
        {"kind", nullptr},
        {"extra", 1}},
       minimal},
      {"array of 6", json::array({"", "h1", "web", 8080, "db", 5432}), minimal},
      {"array of 7", json::array({nullptr, "h1", "web", 8080, "db", 5432, true}), seven},
      {"array of 8", json::array({"", "h1", "web", 8080, "db", 5432, true, "dynamic"}), eight},
      {"array of 9", json::array({"t1", "h1", "web", 8080, "db", 5432, true, "remote", "10.0.0.5"}), full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tunnel_from_json(c.input);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TunnelJson, RefusesMalformed) {
  // Only the five required keys, with no id, auto_start, kind or local_host.
  const json ok = {
      {"host_id", "h1"}, {"name", "web"}, {"local_port", 1}, {"remote_host", "db"}, {"remote_port", 2}};
  // Copies the good object and replaces or adds one key, so each case holds a single fault.
  auto with = [&](const char* key, json v) {
    json j = ok;
    j[key] = std::move(v);
    return j;
  };
  json no_name = ok;
  no_name.erase("name");
  // Array lengths are tried just outside the accepted 6 to 9. 70000 and -1 are integers that don't
  // fit 0 to 65535, so they are invalid values, while 1.5 is an invalid type. Messages are
  // compared in full, so changing their wording breaks this test.
  const struct {
    json input;
    std::string error;
  } cases[] = {
      {json::array({"", "h1", "web", 1, "db"}), "invalid length 5, expected struct Tunnel with 9 elements"},
      {json::array({"", "h1", "web", 1, "db", 2, false, "local", "localhost", 0}),
       "invalid length 10, expected struct Tunnel with 9 elements"},
      {with("local_port", 70000), "invalid value: integer `70000`, expected u16"},
      {with("remote_port", -1), "invalid value: integer `-1`, expected u16"},
      {with("local_port", 1.5), "invalid type: floating point `1.5`, expected u16"},
      {with("kind", "ssh"), "unknown variant `ssh`, expected one of `local`, `remote`, `dynamic`"},
      {with("auto_start", 1), "invalid type: integer `1`, expected a boolean"},
      {"web", "invalid type: string \"web\", expected struct Tunnel"},
      {nullptr, "invalid type: null, expected struct Tunnel"},
      {no_name, "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto got = tunnel_from_json(c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }

  // A key given twice never reaches the record reader: the call's text is refused whole.
  auto twice = json_strict::parse(R"({"host_id":"h1","name":"a","name":"b","local_port":1,
                                      "remote_host":"db","remote_port":2})");
  // The ordinary nlohmann parser would accept the repeated key and keep the last value, "b", so
  // the refusal has to come from the strict parser.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `name`");
}

TEST(TunnelStore, SavesNewThenUpdatesInPlace) {
  Database db = migrated();
  // The spaces around the name are trimmed before saving, and the empty id is replaced by a new
  // UUID of 36 characters.
  const Tunnel first = saved(db, local(" DB "));
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_TRUE(is_uuid(first.id));
  Tunnel want = local("DB");
  want.id = first.id;
  EXPECT_EQ(first, want);

  want.name = "DB copy";
  want.local_port = 15433;
  want.auto_start = true;
  // The id is set now, so the same call updates the row. The one-element list below proves that no
  // second row was added.
  EXPECT_EQ(saved(db, want), want);
  EXPECT_EQ(*tunnels_list(db), std::vector<Tunnel>{want});
  EXPECT_EQ(*tunnel_get(db, first.id), want);
}

TEST(TunnelStore, NormalisesByKind) {
  // A dynamic tunnel has no fixed target: whatever was given, the remote host becomes "localhost",
  // the remote port goes from 5432 to 0, and the local host is reset too.
  Tunnel dynamic = local("socks");
  dynamic.kind = TunnelKind::dynamic;
  dynamic.remote_host = "db.internal";
  dynamic.local_host = "10.0.0.5";
  Tunnel dynamic_want = dynamic;
  dynamic_want.remote_host = "localhost";
  dynamic_want.remote_port = 0;
  dynamic_want.local_host = "localhost";

  // A local tunnel keeps its remote host, trimmed, but its local host is reset to "localhost".
  Tunnel forward = local("forward");
  forward.remote_host = " db.internal ";
  forward.local_host = "10.0.0.5";
  Tunnel forward_want = forward;
  forward_want.remote_host = "db.internal";
  forward_want.local_host = "localhost";

  // Only the remote kind keeps a local host of its own, trimmed like the other addresses.
  Tunnel remote = local("remote");
  remote.kind = TunnelKind::remote;
  remote.local_host = " 10.0.0.5 ";
  Tunnel remote_want = remote;
  remote_want.local_host = "10.0.0.5";

  const struct {
    Tunnel input, want;
  } cases[] = {{dynamic, dynamic_want}, {forward, forward_want}, {remote, remote_want}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.name);
    Database db = migrated();
    Tunnel got = saved(db, c.input);
    EXPECT_EQ(got.id.size(), 36u);
    // The new id differs on each run, so it is checked for length and then cleared to match the
    // expected record.
    got.id.clear();
    EXPECT_EQ(got, c.want);
  }
}

TEST(TunnelStore, RefusesBeforeWriting) {
  // Applies one edit to an otherwise valid tunnel, so the expected error can only come from that
  // edit.
  auto change = [](auto edit) {
    Tunnel t = local("web");
    edit(t);
    return t;
  };
  // The port field is 16 bits wide, so 0 is the only value that can break this range.
  const auto port = AppError::invalid_error("Порт має бути від 1 до 65535");
  const auto server = AppError::invalid_error("Некоректна адреса на сервері");
  const auto here = AppError::invalid_error("Некоректна адреса на цьому ПК");
  const struct {
    const char* name;
    Tunnel input;
    AppError error;
  } cases[] = {
      {"blank name", change([](Tunnel& t) { t.name = " \t "; }),
       AppError::invalid_error("Вкажіть назву тунелю")},
      {"local port 0", change([](Tunnel& t) { t.local_port = 0; }), port},
      {"remote port 0", change([](Tunnel& t) { t.remote_port = 0; }), port},
      {"dynamic local port 0", change([](Tunnel& t) {
         // A dynamic tunnel's remote port is overwritten with 0 and never refused, but its local
         // port must still be valid.
         t.kind = TunnelKind::dynamic;
         t.local_port = 0;
       }),
       port},
      {"blank server address", change([](Tunnel& t) { t.remote_host = "  "; }), server},
      {"server address with a space", change([](Tunnel& t) { t.remote_host = "db host"; }), server},
      {"blank address here", change([](Tunnel& t) {
         // The local address is checked for the remote kind, since the other kinds have it reset.
         t.kind = TunnelKind::remote;
         t.local_host = "";
       }),
       here},
      {"address here with a space", change([](Tunnel& t) {
         t.kind = TunnelKind::remote;
         // A no-break space counts as a space too, not just the ASCII one.
         t.local_host = "my\u00a0pc";
       }),
       here},
      {"unknown host", change([](Tunnel& t) { t.host_id = "gone"; }),
       AppError::storage_error("FOREIGN KEY constraint failed")},
  };
  // One database serves all the cases, so the empty list at the end covers every refusal,
  // including the unknown host, which SQLite itself rejects.
  Database db = migrated();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tunnel_upsert(db, c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error) << got.error().message;
  }
  EXPECT_TRUE(tunnels_list(db)->empty());
}

TEST(TunnelStore, ListsByNameAndReadsUnknownKindAsLocal) {
  Database db = migrated();
  // "beta" goes in first, so the expected order can't be mere insertion order.
  for (const char* name : {"beta", "Alpha", "alpha2"}) saved(db, local(name));
  // An unknown kind can only get in by direct SQL, as Tunnel holds an enum. The JSON reader
  // refuses "ssh", but the row reader falls back to local.
  ASSERT_TRUE(db.exec_batch("UPDATE tunnels SET kind = 'ssh' WHERE name = 'beta';"));
  auto all = tunnels_list(db);
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const Tunnel& t : *all) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
  EXPECT_EQ(all->back().kind, TunnelKind::local);
}

TEST(TunnelStore, DamagedRowFailsTheWholeRead) {
  // Numbers outside the port range are reported with their value, and wrong types by column name.
  // SQLite keeps 'abc' as text and 1.5 as a real even in an integer column. Blobs are refused
  // where text is expected, and so is text that isn't valid UTF-8. A blob in kind is damage,
  // unlike an unknown word there.
  const struct {
    const char* damage;
    std::string error;
  } cases[] = {
      {"local_port = 70000", "Некоректний порт тунелю в базі: 70000"},
      {"remote_port = -1", "Некоректний порт тунелю в базі: -1"},
      {"local_port = 'abc'", "Пошкоджений запис тунелю в базі: стовпець local_port"},
      {"auto_start = 1.5", "Пошкоджений запис тунелю в базі: стовпець auto_start"},
      {"id = NULL", "Пошкоджений запис тунелю в базі: стовпець id"},
      {"name = X'41'", "Пошкоджений запис тунелю в базі: стовпець name"},
      {"remote_host = CAST(X'FF' AS TEXT)", "Пошкоджений запис тунелю в базі: стовпець remote_host"},
      {"kind = X'00'", "Пошкоджений запис тунелю в базі: стовпець kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    Database db = migrated();
    const Tunnel good = saved(db, local("good"));
    saved(db, local("bad"));
    ASSERT_TRUE(db.exec_batch(std::string("UPDATE tunnels SET ") + c.damage + " WHERE name = 'bad';"));
    auto all = tunnels_list(db);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), AppError::storage_error(c.error)) << all.error().message;
    // The healthy row can't be fetched either: one damaged row makes tunnel_get fail with the same
    // error as the list.
    auto one = tunnel_get(db, good.id);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), all.error());
  }
}

TEST(TunnelStore, RemoteTunnelOfTeamHostNeverStartsItself) {
  // Both conditions are needed to clear the flag: a team host and the remote kind.
  const struct {
    const char* host;
    TunnelKind kind;
    bool auto_start;
  } cases[] = {
      {"team", TunnelKind::remote, false},
      {"team", TunnelKind::local, true},
      {"team", TunnelKind::dynamic, true},
      {"h1", TunnelKind::remote, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::string(to_text(c.kind)));
    Database db = migrated();
    Tunnel t = local("web");
    t.host_id = c.host;
    t.kind = c.kind;
    t.auto_start = true;
    const Tunnel got = saved(db, t);
    EXPECT_EQ(got.auto_start, c.auto_start);
    // The flag is cleared in the table at saving, not just in the returned record.
    EXPECT_EQ(stored(db, "SELECT auto_start FROM tunnels"), c.auto_start ? "1" : "0");
  }

  // A host that joins a team later takes its saved remote tunnel's auto-start with it.
  Database db = migrated();
  Tunnel t = local("web");
  t.kind = TunnelKind::remote;
  t.auto_start = true;
  const std::string id = saved(db, t).id;
  ASSERT_TRUE(db.exec_batch("UPDATE hosts SET team_id = 't2' WHERE id = 'h1';"));
  // The rule is applied again on reading. The row itself still holds 1, so a read doesn't rewrite
  // it.
  EXPECT_FALSE(tunnel_get(db, id)->auto_start);
  EXPECT_EQ(stored(db, "SELECT auto_start FROM tunnels"), "1");
}

TEST(TunnelStore, GetAndDeleteById) {
  Database db = migrated();
  const Tunnel kept = saved(db, local("kept"));
  const Tunnel gone = saved(db, local("gone"));
  // The first 35 of 36 characters must not match: ids are compared whole.
  auto missing = tunnel_get(db, kept.id.substr(0, 35));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found_error("тунель"));

  // Deleting an id that isn't there succeeds, so callers needn't check first.
  EXPECT_TRUE(tunnel_delete_row(db, "no such id"));
  EXPECT_TRUE(tunnel_delete_row(db, gone.id));
  EXPECT_EQ(*tunnels_list(db), std::vector<Tunnel>{kept});
}

}  // namespace
}  // namespace zarn
