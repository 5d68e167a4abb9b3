// The schema of "zarn.db": its final shape, idempotence, migration of older files, repair of
// a half-migrated one, and a fail-at-every-step sweep that must never lose data.
#include "core/schema.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/temp_dir.hpp"

namespace zarn {
namespace {

// Every column as pragma_table_info reports it: name type notnull default pk, and the
// foreign keys as from->table(to) on_delete.
std::string table_dump(Database& db, const std::string& table, bool ordered = true) {
  std::vector<std::string> cols;
  auto st = db.prepare(
      "SELECT name, type, \"notnull\", ifnull(dflt_value, '-'), pk FROM "
      "pragma_table_info(?1)");
  st->bind(1, table);
  while (*st->step())
    cols.push_back(*st->column_text(0) + " " + *st->column_text(1) + " " + std::to_string(st->column_int(2)) +
                   " " + *st->column_text(3) + " " + std::to_string(st->column_int(4)));
  if (!ordered) std::sort(cols.begin(), cols.end());
  std::string out;
  for (auto& c : cols) out += c + "\n";
  auto fk =
      db.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1) ORDER BY 1");
  fk->bind(1, table);
  while (*fk->step())
    out += "fk " + *fk->column_text(0) + "->" + *fk->column_text(1) + "(" + *fk->column_text(2) + ") " +
           *fk->column_text(3) + "\n";
  return out;
}

std::vector<std::string> tables(Database& db) {
  std::vector<std::string> names;
  // Leaves out tables that SQLite makes for itself, such as sqlite_sequence. The rowid order is
  // the order in which the tables of a new file were created, and the test of a new file relies on
  // it.
  auto st = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY rowid");
  while (*st->step()) names.push_back(*st->column_text(0));
  return names;
}

std::string full_dump(Database& db, bool ordered = true) {
  std::vector<std::string> names = tables(db);
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& t : names) out += "[" + t + "]\n" + table_dump(db, t, ordered);
  return out;
}

std::string rows(Database& db, const std::string& sql) {
  std::string out;
  auto st = db.prepare(sql);
  // ASSERT_TRUE needs a function that returns void, so a statement that does not prepare is
  // reported here and the caller then compares against an empty string.
  EXPECT_TRUE(st.has_value()) << sql;
  if (!st) return out;
  const int n = st->column_count();
  while (*st->step()) {
    // Each value ends in "|" and NULL is spelled out, so an empty text and a NULL differ: ('',
    // 'i1', NULL) becomes "|i1|NULL|".
    for (int i = 0; i < n; ++i)
      out += (st->column_is_null(i) ? std::string("NULL") : *st->column_text(i)) + "|";
    out += "\n";
  }
  return out;
}

Database fresh() {
  auto db = Database::open_memory();
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

Database from_fixture(const test::TempDir& dir, const std::string& fixture) {
  // A real file, not a memory database, since the failure sweep closes it and opens the same path
  // again. The caller's dir has to outlive the returned database.
  auto db = Database::open(dir.path() / "zarn.db");
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(
      db->exec_batch(test::read_file(std::string(ZARN_TEST_SOURCE_DIR) + "/app/fixtures/" + fixture)));
  return std::move(*db);
}

// The expected final schema, written from the table definitions, not from the code.
const char* kHostsColumns =
    "id TEXT 0 - 1\n"
    "name TEXT 1 - 0\n"
    "hostname TEXT 1 - 0\n"
    "port INTEGER 1 22 0\n"
    "username TEXT 1 - 0\n"
    "group_id TEXT 0 - 0\n"
    "color TEXT 1 '#7aa2f7' 0\n"
    "auth_type TEXT 1 - 0\n"
    "key_path TEXT 0 - 0\n"
    "has_secret INTEGER 1 0 0\n"
    "created_at INTEGER 1 - 0\n"
    "jump_host_id TEXT 0 - 0\n"
    "kind TEXT 1 'ssh' 0\n"
    "serial TEXT 0 - 0\n"
    "agent_forward INTEGER 1 0 0\n"
    "prod INTEGER 1 0 0\n"
    "sort_order INTEGER 1 0 0\n"
    "os TEXT 0 - 0\n"
    "tags TEXT 0 - 0\n"
    "startup TEXT 0 - 0\n"
    "env TEXT 0 - 0\n"
    "proxy TEXT 0 - 0\n"
    "has_proxy_secret INTEGER 1 0 0\n"
    "notes TEXT 0 - 0\n"
    "theme_id TEXT 0 - 0\n"
    "compress INTEGER 1 0 0\n"
    "attach TEXT 0 - 0\n"
    "cert_path TEXT 0 - 0\n"
    "ai TEXT 0 - 0\n"
    "ai_seen TEXT 0 - 0\n"
    "sftp_only INTEGER 1 0 0\n"
    "team_id TEXT 0 - 0\n"
    "fk group_id->groups(id) SET NULL\n"
    "fk jump_host_id->hosts(id) SET NULL\n";

// Keyed by table name, with hosts left aside. The last number on a column line is its place in the
// primary key, 0 for none: sync_items has scope 1 and item_id 2, a key of two columns. An "id
// TEXT" key still shows 0 for not null, since SQLite does not imply NOT NULL there.
const std::map<std::string, std::string>& expected_other_tables() {
  static const std::map<std::string, std::string> t = {
      {"groups", "id TEXT 0 - 1\nname TEXT 1 - 0\nsort_order INTEGER 1 0 0\nteam_id TEXT 0 - 0\n"},
      {"snippets",
       "id TEXT 0 - 1\nname TEXT 1 - 0\ncommand TEXT 1 - 0\ncreated_at INTEGER 1 - 0\n"
       "team_id TEXT 0 - 0\n"},
      {"tunnels",
       "id TEXT 0 - 1\nhost_id TEXT 1 - 0\nname TEXT 1 - 0\nlocal_port INTEGER 1 - 0\n"
       "remote_host TEXT 1 'localhost' 0\nremote_port INTEGER 1 - 0\n"
       "auto_start INTEGER 1 0 0\nkind TEXT 1 'local' 0\nlocal_host TEXT 1 'localhost' 0\n"
       "fk host_id->hosts(id) CASCADE\n"},
      {"sync_items",
       "scope TEXT 1 '' 1\nitem_id TEXT 1 - 2\nkind TEXT 1 - 0\nlocal_ref TEXT 1 - 0\n"
       "version INTEGER 1 0 0\nsynced_hash TEXT 0 - 0\ndirty_since INTEGER 0 - 0\n"
       "local_deleted INTEGER 1 0 0\n"},
      {"device_settings", "key TEXT 0 - 1\nvalue TEXT 1 - 0\n"},
      {"sync_state", "key TEXT 0 - 1\nvalue TEXT 1 - 0\n"},
      {"notes",
       "id TEXT 0 - 1\ntitle TEXT 1 - 0\nbody TEXT 1 - 0\nteam_id TEXT 0 - 0\n"
       "updated_at INTEGER 1 - 0\n"},
      {"variables", "id TEXT 0 - 1\nname TEXT 1 - 0\nvalue TEXT 1 - 0\nteam_id TEXT 0 - 0\n"},
      {"secret_reminders",
       "team_id TEXT 1 - 1\nemail TEXT 1 - 2\nhost_id TEXT 1 - 3\nkind TEXT 1 - 4\n"
       "created_at INTEGER 1 - 0\ndone_at INTEGER 0 - 0\n"},
      {"sync_audit", "scope TEXT 1 - 1\nitem_id TEXT 1 - 2\nname TEXT 1 - 0\nfields TEXT 1 - 0\n"},
      {"audit_outbox",
       "id INTEGER 0 - 1\nteam_id TEXT 1 - 0\nitem_id TEXT 1 - 0\naction TEXT 1 - 0\n"
       "name TEXT 1 - 0\naddr TEXT 0 - 0\nvia TEXT 0 - 0\ntarget TEXT 0 - 0\n"
       "at INTEGER 1 - 0\n"},
  };
  return t;
}

TEST(Schema, NewFileHasTheTwelveTablesWithTheirColumnsInOrder) {
  Database db = fresh();
  ASSERT_TRUE(migrate_schema(db));
  // The names are compared in creation order, so moving a CREATE TABLE to another place in the
  // schema fails here even when each table keeps its shape.
  EXPECT_EQ(tables(db), (std::vector<std::string>{"groups", "hosts", "sync_items", "snippets", "tunnels",
                                                  "device_settings", "sync_state", "notes", "variables",
                                                  "secret_reminders", "sync_audit", "audit_outbox"}));
  EXPECT_EQ(table_dump(db, "hosts"), kHostsColumns);
  for (const auto& [table, columns] : expected_other_tables()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(table_dump(db, table), columns);
  }
  // SQLite keeps this switch per connection and not in the file, so it is read on the very
  // connection that was migrated. With it off, the cascades tested at the end of this file would
  // not run.
  auto fk = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(*fk->step());
  EXPECT_EQ(fk->column_int(0), 1);
}

TEST(Schema, SecondRunChangesNothing) {
  test::TempDir dir;
  Database db = from_fixture(dir, "old_shapes.sql");
  ASSERT_TRUE(migrate_schema(db));
  // The stored SQL text is compared as well as the columns, so a second run that rebuilt a table
  // to the same shape with other wording would show.
  const std::string sql = rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  const std::string dump = full_dump(db);
  const std::string data = rows(db, "SELECT * FROM hosts") + rows(db, "SELECT * FROM sync_items");
  ASSERT_TRUE(migrate_schema(db));
  EXPECT_EQ(rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), sql);
  EXPECT_EQ(full_dump(db), dump);
  EXPECT_EQ(rows(db, "SELECT * FROM hosts") + rows(db, "SELECT * FROM sync_items"), data);
}

// What every old row must look like after migration, whatever path got it there.
void expect_old_rows_kept(Database& db) {
  EXPECT_EQ(rows(db,
                 "SELECT id, name, hostname, port, username, group_id, color, auth_type, "
                 "key_path, has_secret, created_at, kind, jump_host_id, sort_order, "
                 "sftp_only, team_id FROM hosts ORDER BY id"),
            "h1|web|web.example|2222|ann|g1|#ff0000|key|/k/id|1|1700000000|ssh|NULL|0|0|NULL|\n"
            "h2|db|db.example|22|bob|NULL|#7aa2f7|password|NULL|0|1700000001|ssh|NULL|0|0|NULL|\n");
  // Both rows have the scope '', which is why each expected line begins with a bare "|".
  EXPECT_EQ(rows(db,
                 "SELECT scope, item_id, kind, local_ref, version, synced_hash, "
                 "dirty_since, local_deleted FROM sync_items ORDER BY item_id"),
            "|i1|host|h1|3|abc|NULL|0|\n|i2|snippet|s1|1|NULL|1700000005|1|\n");
  EXPECT_EQ(rows(db,
                 "SELECT id, host_id, local_port, remote_host, remote_port, auto_start, "
                 "kind, local_host FROM tunnels"),
            "t1|h1|5432|db.internal|5432|1|local|localhost|\n");
  EXPECT_EQ(rows(db, "SELECT id, name, sort_order, team_id FROM groups"), "g1|Prod|1|NULL|\n");
  EXPECT_EQ(rows(db, "SELECT id, team_id FROM snippets"), "s1|NULL|\n");
  EXPECT_EQ(rows(db, "SELECT key, value FROM device_settings"), "logs_enabled|1|\n");
}

TEST(Schema, OldShapesMigrateWithTheirRowsKept) {
  test::TempDir dir;
  Database db = from_fixture(dir, "old_shapes.sql");
  ASSERT_TRUE(migrate_schema(db));
  Database reference = fresh();
  ASSERT_TRUE(migrate_schema(reference));
  // Compared in column order, so a migrated table must end with its columns in the same places as
  // a new one.
  EXPECT_EQ(full_dump(db), full_dump(reference));
  expect_old_rows_kept(db);
}

TEST(Schema, HalfMigratedGroupIsCompleted) {
  test::TempDir dir;
  Database db = from_fixture(dir, "half_migrated.sql");
  ASSERT_TRUE(migrate_schema(db));
  Database reference = fresh();
  ASSERT_TRUE(migrate_schema(reference));
  // `serial` arrives after the columns added later, so compare as sets.
  EXPECT_EQ(full_dump(db, false), full_dump(reference, false));
  EXPECT_EQ(rows(db, "SELECT id, kind, serial FROM hosts"), "h1|serial|NULL|\n");
}

// Denies the n-th schema or data change SQLite is asked to authorise: a real failure of
// SQLite at that point of the migration.
struct DenyNth {
  int n;
  // Counts the actions of the listed kinds, the denied one included, so it passes n exactly when
  // the denial has happened. The sweep uses this to tell an undisturbed run from an ignored
  // refusal.
  int seen = 0;
  // Has the C signature that sqlite3_set_authorizer takes; self is the pointer given there. SQLite
  // asks while it compiles a statement, so a refused one fails before it runs.
  static int callback(void* self, int action, const char*, const char*, const char*, const char*) {
    auto* d = static_cast<DenyNth*>(self);
    switch (action) {
      case SQLITE_ALTER_TABLE:
      case SQLITE_CREATE_TABLE:
      case SQLITE_DROP_TABLE:
      case SQLITE_INSERT:
      case SQLITE_TRANSACTION:
        // With n = 2 the counts 0 and 1 pass, the third action is refused and later ones pass
        // again. Just one action is refused, which leaves a rollback after it free to work.
        return d->seen++ == d->n ? SQLITE_DENY : SQLITE_OK;
      default:
        return SQLITE_OK;
    }
  }
};

TEST(Schema, FailureAtAnyStepLosesNothingAndTheNextStartFinishes) {
  int failures = 0;
  // Each round refuses one action further on, against a new copy of the old file. The loop ends at
  // the first n that the migration does not reach, when nothing is refused and it succeeds.
  for (int n = 0;; ++n) {
    SCOPED_TRACE("denied action " + std::to_string(n));
    test::TempDir dir;
    {
      // The inner block closes this connection before the file is opened again, as the end of a
      // program would; SQLite rolls back a transaction left open.
      Database db = from_fixture(dir, "old_shapes.sql");
      DenyNth deny{n};
      // Set after the fixture is loaded, so that its statements are not counted.
      sqlite3_set_authorizer(db.raw(), &DenyNth::callback, &deny);
      auto result = migrate_schema(db);
      sqlite3_set_authorizer(db.raw(), nullptr, nullptr);
      if (result) {
        // With five actions and n = 5, seen ends at 5, below 6. A seen of 6 or more means that an
        // action was refused and the migration still claimed success.
        ASSERT_LT(deny.seen, n + 1) << "the denial was ignored and reported as success";
        break;
      }
      ++failures;
      EXPECT_EQ(result.error().kind, AppError::Kind::storage);
      EXPECT_NE(result.error().message.find("not authorized"), std::string::npos) << result.error().message;
      // Groups that arrive together are never left half-added.
      for (auto [a, b] : {std::pair{"kind", "serial"},
                          {"startup", "env"},
                          {"proxy", "has_proxy_secret"},
                          {"ai", "ai_seen"}})
        EXPECT_EQ(*has_column(db, "hosts", a), *has_column(db, "hosts", b)) << a;
    }
    // No authorizer is set on this connection, so the migration must pick up from whatever the
    // failed run left and reach the same column order and the same rows.
    Database again = *Database::open(dir.path() / "zarn.db");
    ASSERT_TRUE(migrate_schema(again));
    Database reference = fresh();
    ASSERT_TRUE(migrate_schema(reference));
    EXPECT_EQ(full_dump(again), full_dump(reference));
    expect_old_rows_kept(again);
  }
  // Each failed round adds one. This guards the sweep itself: a callback that was no longer asked
  // would end the loop at n = 0 with nothing tested.
  EXPECT_GT(failures, 40);
}

TEST(Schema, ForeignKeysCascadeAndClear) {
  Database db = fresh();
  ASSERT_TRUE(migrate_schema(db));
  // The host "jump" is in a group, is the jump host of "inner" and owns a tunnel, so two deletes
  // cover the three foreign keys. Columns left out take their defaults.
  ASSERT_TRUE(
      db.exec_batch("INSERT INTO groups (id, name) VALUES ('g', 'G');"
                    "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, group_id) "
                    "  VALUES ('jump', 'j', 'j', 'u', 'key', 1, 'g');"
                    "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, jump_host_id) "
                    "  VALUES ('inner', 'i', 'i', 'u', 'key', 1, 'jump');"
                    "INSERT INTO tunnels (id, host_id, name, local_port, remote_port) "
                    "  VALUES ('t', 'jump', 't', 1, 2);"));
  ASSERT_TRUE(db.exec_batch("DELETE FROM groups WHERE id = 'g';"));
  EXPECT_EQ(rows(db, "SELECT group_id FROM hosts WHERE id = 'jump'"), "NULL|\n");
  ASSERT_TRUE(db.exec_batch("DELETE FROM hosts WHERE id = 'jump';"));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM tunnels"), "0|\n");
  EXPECT_EQ(rows(db, "SELECT jump_host_id FROM hosts WHERE id = 'inner'"), "NULL|\n");
}

}  // namespace
}  // namespace zarn
