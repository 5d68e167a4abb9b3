/*
 * Reads and deletes the local rows that belong to a team or a sync scope, handing storage errors
 * back as results. synced_rows_delete sits on top of the other functions: it lists the teams,
 * purges them one by one, then walks the personal scope's bookkeeping to find the hosts and groups
 * to remove. No function opens a transaction, so a caller that needs all or nothing must open one
 * around the call. Row counts are taken from the connection's last change, so no other statement
 * may slip in between a deletion and its count.
 */
#include "vault/engine/team_local.hpp"

#include "hosts/groups.hpp"

namespace zarn {
namespace {

Result<void> team_statement_run(Database& db, std::string_view sql, std::string_view value) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, value);
  return st->run();
}

// The texts of the first column of every row, with `value` as ?1 when given.
Result<std::vector<std::string>> team_texts_all(Database& db, std::string_view sql,
                                                std::optional<std::string_view> value) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (value) st->bind(1, *value);
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    // The list leaves the loop only here, after the last row; an error midway drops what was
    // collected.
    if (!*more) return out;
    // An ordinary SQLite column can hold another type than the declared one, so a number or NULL
    // is refused before the text is dereferenced below.
    if (st->column_type(0) != SQLITE_TEXT)
      return std::unexpected(AppError::storage_error("a team id or host id is not a text"));
    out.push_back(*st->column_text(0));
  }
}

Result<SyncItemRow> sync_item_from_row(const Statement& st) {
  // The indexes follow the column order of the SELECT in sync_items_by_scope and must change with
  // it. Only synced_hash (4) and dirty_since (5) may be NULL.
  const bool ok = st.column_type(0) == SQLITE_TEXT && st.column_type(1) == SQLITE_TEXT &&
                  st.column_type(2) == SQLITE_TEXT && st.column_type(3) == SQLITE_INTEGER &&
                  (st.column_type(4) == SQLITE_TEXT || st.column_is_null(4)) &&
                  (st.column_type(5) == SQLITE_INTEGER || st.column_is_null(5)) &&
                  st.column_type(6) == SQLITE_INTEGER;
  if (!ok) return std::unexpected(AppError::storage_error("a row of sync_items has a malformed column"));
  SyncItemRow row{*st.column_text(0), *st.column_text(1), *st.column_text(2),   st.column_int(3),
                  st.column_text(4),  std::nullopt,       st.column_int(6) != 0};
  // A NULL stays nullopt, because any number stored here, 0 included, would mark the item as
  // waiting to be pushed.
  if (!st.column_is_null(5)) row.dirty_since = st.column_int(5);
  return row;
}

// A purge's deletions once it has read the host ids, in order; each takes the team id as ?1.
constexpr const char* kTeamDeletes[] = {
    "DELETE FROM hosts WHERE team_id = ?1",     "DELETE FROM groups WHERE team_id = ?1",
    "DELETE FROM snippets WHERE team_id = ?1",  "DELETE FROM notes WHERE team_id = ?1",
    "DELETE FROM variables WHERE team_id = ?1", "DELETE FROM sync_items WHERE scope = ?1",
    "DELETE FROM sync_audit WHERE scope = ?1",  "DELETE FROM audit_outbox WHERE team_id = ?1",
};

}  // namespace

// UNION drops duplicates across the six selects, so a team with both hosts and notes comes back
// once. A team whose items are gone but whose sync_items rows remain is still listed; the last
// condition leaves out the personal scope.
Result<std::vector<std::string>> team_ids_in_use(Database& db) {
  return team_texts_all(db,
                        "SELECT team_id FROM hosts WHERE team_id IS NOT NULL\n"
                        "UNION SELECT team_id FROM groups WHERE team_id IS NOT NULL\n"
                        "UNION SELECT team_id FROM snippets WHERE team_id IS NOT NULL\n"
                        "UNION SELECT team_id FROM notes WHERE team_id IS NOT NULL\n"
                        "UNION SELECT team_id FROM variables WHERE team_id IS NOT NULL\n"
                        "UNION SELECT scope FROM sync_items WHERE scope <> ''",
                        std::nullopt);
}

Result<std::vector<std::string>> team_rows_delete(Database& db, std::string_view team_id) {
  // Read before the deletions, since afterwards nothing would tell which hosts the team had.
  auto hosts = team_texts_all(db, "SELECT id FROM hosts WHERE team_id = ?1", team_id);
  if (!hosts) return hosts;
  for (const char* sql : kTeamDeletes)
    if (auto r = team_statement_run(db, sql, team_id); !r) return std::unexpected(r.error());
  // This text must match what sync_cursor_key builds for a team. A cursor left behind would make a
  // later pull of the team start after items whose rows have just been deleted.
  if (auto r = sync_state_delete(db, "team_cursor:" + std::string(team_id)); !r)
    return std::unexpected(r.error());
  return hosts;
}

Result<std::vector<SyncItemRow>> sync_items_by_scope(Database& db, std::string_view scope) {
  auto st = db.prepare(
      "SELECT item_id, kind, local_ref, version, synced_hash, dirty_since, local_deleted FROM sync_items "
      "WHERE scope = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope);
  std::vector<SyncItemRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = sync_item_from_row(*st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

Result<void> host_delete_row(Database& db, std::string_view host_id) {
  return team_statement_run(db, "DELETE FROM hosts WHERE id = ?1", host_id);
}

Result<void> synced_rows_delete(Database& db, std::vector<std::string>& removed) {
  auto teams = team_ids_in_use(db);
  if (!teams) return std::unexpected(teams.error());
  for (const std::string& team : *teams) {
    auto hosts = team_rows_delete(db, team);
    if (!hosts) return std::unexpected(hosts.error());
    removed.insert(removed.end(), hosts->begin(), hosts->end());
  }
  // The rows are collected in full first, so this SELECT is not still being stepped while the loop
  // deletes hosts and groups.
  auto rows = sync_items_by_scope(db, "");
  if (!rows) return std::unexpected(rows.error());
  // Kinds other than host and group match neither branch, so a "settings" row causes no deletion.
  for (const SyncItemRow& row : *rows) {
    if (row.kind == "host") {
      // Only a row that went counts: one already gone, or that would not go, is still no
      // host removed by this.
      if (host_delete_row(db, row.local_ref) && sqlite3_changes(db.raw()) > 0)
        removed.push_back(row.local_ref);
    } else if (row.kind == "group") {
      (void)group_delete(db, row.local_ref);
    }
  }
  return {};
}

Result<std::int64_t> sync_state_delete(Database& db, std::string key) {
  if (auto r = team_statement_run(db, "DELETE FROM sync_state WHERE key = ?1", key); !r)
    return std::unexpected(r.error());
  // sqlite3_changes counts the rows of the latest completed INSERT, UPDATE or DELETE on the
  // connection, here the DELETE just run.
  return static_cast<std::int64_t>(sqlite3_changes(db.raw()));
}

}  // namespace zarn
