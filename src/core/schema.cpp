/*
 * Creates the tables of a new database file and brings the tables of an older one up to date, on a
 * connection the caller already holds. The work runs in a fixed order: base tables, columns of
 * `hosts`, a second set of tables, further columns, and last a rebuild of `sync_items` when it has
 * no scope. The order matters because ALTER TABLE needs its table to exist. Each step first tests
 * what is there, by IF NOT EXISTS or by a probe of the columns, so a complete file passes through
 * unchanged. The first error ends the run and goes back to the caller.
 */
#include "core/schema.hpp"

#include <string>
#include <vector>

namespace zarn {
namespace {

// The scoped shape of `sync_items`, for new files and for the rebuild of old ones.
#define ZARN_SYNC_ITEMS_COLUMNS                   \
  "  scope TEXT NOT NULL DEFAULT '',\n"           \
  "  item_id TEXT NOT NULL,\n"                    \
  "  kind TEXT NOT NULL,\n"                       \
  "  local_ref TEXT NOT NULL,\n"                  \
  "  version INTEGER NOT NULL DEFAULT 0,\n"       \
  "  synced_hash TEXT,\n"                         \
  "  dirty_since INTEGER,\n"                      \
  "  local_deleted INTEGER NOT NULL DEFAULT 0,\n" \
  "  PRIMARY KEY (scope, item_id)\n"

// Base tables, with the columns they were first made with (`sync_items` already scoped).
constexpr const char* kBaseBatch = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS hosts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  hostname TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 22,
  username TEXT NOT NULL,
  group_id TEXT REFERENCES groups(id) ON DELETE SET NULL,
  color TEXT NOT NULL DEFAULT '#7aa2f7',
  auth_type TEXT NOT NULL,
  key_path TEXT,
  has_secret INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_items (
)sql" ZARN_SYNC_ITEMS_COLUMNS R"sql();
CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  command TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tunnels (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  local_port INTEGER NOT NULL,
  remote_host TEXT NOT NULL DEFAULT 'localhost',
  remote_port INTEGER NOT NULL,
  auto_start INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS device_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// `notes` and `variables` have `team_id` from their creation, so they need no entry in
// later_column_groups(), unlike `hosts`, `groups` and `snippets`.
constexpr const char* kSecondBatch = R"sql(
CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  team_id TEXT,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS variables (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  team_id TEXT
);
CREATE TABLE IF NOT EXISTS secret_reminders (
  team_id TEXT NOT NULL,
  email TEXT NOT NULL,
  host_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  done_at INTEGER,
  PRIMARY KEY (team_id, email, host_id, kind)
);
CREATE TABLE IF NOT EXISTS sync_audit (
  scope TEXT NOT NULL,
  item_id TEXT NOT NULL,
  name TEXT NOT NULL,
  fields TEXT NOT NULL,
  PRIMARY KEY (scope, item_id)
);
CREATE TABLE IF NOT EXISTS audit_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  team_id TEXT NOT NULL,
  item_id TEXT NOT NULL,
  action TEXT NOT NULL,
  name TEXT NOT NULL,
  addr TEXT,
  via TEXT,
  target TEXT,
  at INTEGER NOT NULL
);
)sql";

// Rebuilds a scope-less `sync_items`: every old item joins the personal scope ''.
constexpr const char* kScopeRebuild = R"sql(
CREATE TABLE sync_items_v2 (
)sql" ZARN_SYNC_ITEMS_COLUMNS R"sql();
INSERT INTO sync_items_v2 (scope, item_id, kind, local_ref, version, synced_hash, dirty_since,
                           local_deleted)
  SELECT '', item_id, kind, local_ref, version, synced_hash, dirty_since, local_deleted
  FROM sync_items;
DROP TABLE sync_items;
ALTER TABLE sync_items_v2 RENAME TO sync_items;
)sql";

// Both strings are pasted into an ALTER TABLE as they stand. SQLite adds a NOT NULL column only
// with a default that is not NULL, since rows already present need a value.
struct Column {
  const char* name;
  const char* definition;
};

// Columns that arrived together. A group's columns are added in one transaction, and every
// one of them is probed, so a file left half-migrated by an older build is completed.
struct ColumnGroup {
  const char* table;
  std::vector<Column> columns;
};

// Built on the first call and kept. `jump_host_id` has no default on purpose: with foreign keys
// on, as the base batch sets them, SQLite accepts an added REFERENCES column only if its default
// is NULL.
const std::vector<ColumnGroup>& host_column_groups() {
  static const std::vector<ColumnGroup> groups = {
      {"hosts", {{"jump_host_id", "TEXT REFERENCES hosts(id) ON DELETE SET NULL"}}},
      {"hosts", {{"kind", "TEXT NOT NULL DEFAULT 'ssh'"}, {"serial", "TEXT"}}},
      {"hosts", {{"agent_forward", "INTEGER NOT NULL DEFAULT 0"}}},
      {"hosts", {{"prod", "INTEGER NOT NULL DEFAULT 0"}}},
      {"hosts", {{"sort_order", "INTEGER NOT NULL DEFAULT 0"}}},
      {"hosts", {{"os", "TEXT"}}},
      {"hosts", {{"tags", "TEXT"}}},
      {"hosts", {{"startup", "TEXT"}, {"env", "TEXT"}}},
      {"hosts", {{"proxy", "TEXT"}, {"has_proxy_secret", "INTEGER NOT NULL DEFAULT 0"}}},
      {"hosts", {{"notes", "TEXT"}}},
      {"hosts", {{"theme_id", "TEXT"}}},
      {"hosts", {{"compress", "INTEGER NOT NULL DEFAULT 0"}}},
      {"hosts", {{"attach", "TEXT"}}},
      {"hosts", {{"cert_path", "TEXT"}}},
      {"hosts", {{"ai", "TEXT"}, {"ai_seen", "TEXT"}}},
      {"hosts", {{"sftp_only", "INTEGER NOT NULL DEFAULT 0"}}},
  };
  return groups;
}

// Rows already present read NULL in `team_id`, while old tunnels become 'local' ones on
// 'localhost'.
const std::vector<ColumnGroup>& later_column_groups() {
  static const std::vector<ColumnGroup> groups = {
      {"tunnels",
       {{"kind", "TEXT NOT NULL DEFAULT 'local'"}, {"local_host", "TEXT NOT NULL DEFAULT 'localhost'"}}},
      {"hosts", {{"team_id", "TEXT"}}},
      {"groups", {{"team_id", "TEXT"}}},
      {"snippets", {{"team_id", "TEXT"}}},
  };
  return groups;
}

// Runs `body` inside BEGIN/COMMIT; any failure rolls back and is returned as it was.
Result<void> in_transaction(Database& db, const std::string& body) {
  // IMMEDIATE takes the write lock at once, so another writer shows up here, before any of `body`
  // has run and with nothing to roll back. It also means the caller must not have a transaction
  // open: SQLite does not nest them.
  if (auto r = db.exec_batch("BEGIN IMMEDIATE;"); !r) return r;
  if (auto r = db.exec_batch(body); !r) {
    (void)db.exec_batch("ROLLBACK;");
    // The rollback's own result is ignored, so the caller gets the error that caused it. SQLite
    // may already have rolled back by itself, and then ROLLBACK merely fails.
    return r;
  }
  // A COMMIT refused as busy leaves the transaction open. Without the rollback the next BEGIN on
  // this connection would fail.
  if (auto r = db.exec_batch("COMMIT;"); !r) {
    (void)db.exec_batch("ROLLBACK;");
    return r;
  }
  return {};
}

// Collects one ALTER for each column that is absent and runs them together. If `hosts` has
// `startup` but not `env`, the text holds the ALTER for `env` alone.
Result<void> add_missing_columns(Database& db, const ColumnGroup& group) {
  std::string alters;
  for (const Column& c : group.columns) {
    auto present = has_column(db, group.table, c.name);
    if (!present) return std::unexpected(present.error());
    if (!*present)
      alters +=
          std::string("ALTER TABLE ") + group.table + " ADD COLUMN " + c.name + " " + c.definition + ";\n";
  }
  // A complete group ends here, without taking a write lock.
  if (alters.empty()) return {};
  // A single ALTER is atomic by itself. The test counts the group's columns, not the missing ones,
  // so a pair with one column missing still goes through a transaction.
  if (group.columns.size() == 1) return db.exec_batch(alters);
  return in_transaction(db, alters);
}

Result<void> add_groups(Database& db, const std::vector<ColumnGroup>& groups) {
  for (const ColumnGroup& g : groups)
    if (auto r = add_missing_columns(db, g); !r) return r;
  return {};
}

#undef ZARN_SYNC_ITEMS_COLUMNS

}  // namespace

// The query yields a row when the column exists and none otherwise, so the answer of step() is the
// answer here. An unknown table also yields no rows: it reads as false, not as an error.
Result<bool> has_column(Database& db, std::string_view table, std::string_view column) {
  const std::string sql = "SELECT 1 FROM pragma_table_info('" + std::string(table) + "') WHERE name = '" +
                          std::string(column) + "'";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->step();
}

Result<void> migrate_schema(Database& db) {
  if (auto r = db.exec_batch(kBaseBatch); !r) return r;
  if (auto r = add_groups(db, host_column_groups()); !r) return r;
  if (auto r = db.exec_batch(kSecondBatch); !r) return r;
  if (auto r = add_groups(db, later_column_groups()); !r) return r;
  // On a new file the base batch has just made `sync_items` with its scope, so this finds it. On
  // an old file IF NOT EXISTS left the table as it was, and the probe answers false.
  auto scoped = has_column(db, "sync_items", "scope");
  if (!scoped) return std::unexpected(scoped.error());
  // A rebuild is needed because ALTER TABLE cannot change a primary key, and scope is part of the
  // new one. It has to be one transaction: a stop between DROP and RENAME would leave no
  // `sync_items`, and a leftover `sync_items_v2` would make the next CREATE fail.
  if (!*scoped) return in_transaction(db, kScopeRebuild);
  return {};
}

}  // namespace zarn
