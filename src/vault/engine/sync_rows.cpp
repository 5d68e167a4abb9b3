/*
 * Keeps the sync's bookkeeping in two tables, sync_items for the state of each item in a scope and
 * sync_audit for its display name and field fingerprints. The scan and push functions do not touch
 * the database: they take a stored row and return a RowChange, which row_change_store then carries
 * out. A row waits to be pushed while dirty_since is set, and version 0 marks one that has no
 * server version yet. A local deletion of an item with a server version stays as a marked row
 * until its push is accepted.
 */
#include "vault/engine/sync_rows.hpp"

#include "util/strict_json.hpp"

namespace zarn {
namespace {

Result<void> run_bound(Database& db, std::string_view sql, std::string_view scope, std::string_view item_id) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, item_id);
  return st->run();
}

// A JSON object of string values only; anything else is no map at all.
std::optional<std::map<std::string, std::string>> stored_fields_read(std::string_view text) {
  auto v = json_strict::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  std::map<std::string, std::string> fields;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    fields.emplace(it.key(), it.value().get<std::string>());
  }
  return fields;
}

// Equal rows come back as keep, so scanning items that did not change writes nothing.
RowChange write_if_changed(const std::optional<SyncItemRow>& stored, SyncItemRow row) {
  if (stored && *stored == row) return {RowChange::Op::keep, std::move(row)};
  return {RowChange::Op::write, std::move(row)};
}

}  // namespace

Result<void> sync_items_upsert(Database& db, std::string_view scope, const SyncItemRow& row) {
  // On conflict every column outside the key is overwritten, so `row` must be complete: a field
  // left at its default replaces the stored value.
  auto st = db.prepare(
      "INSERT INTO sync_items (scope, item_id, kind, local_ref, version, synced_hash, dirty_since, "
      "local_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
      "ON CONFLICT(scope, item_id) DO UPDATE SET kind = excluded.kind, local_ref = excluded.local_ref, "
      "version = excluded.version, synced_hash = excluded.synced_hash, dirty_since = excluded.dirty_since, "
      "local_deleted = excluded.local_deleted");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, row.item_id).bind(3, row.kind).bind(4, row.local_ref).bind(5, row.version);
  st->bind_or_null(6, row.synced_hash);
  if (row.dirty_since)
    st->bind(7, *row.dirty_since);
  else
    st->bind_null(7);
  st->bind(8, std::int64_t{row.local_deleted ? 1 : 0});
  return st->run();
}

Result<void> sync_items_delete(Database& db, std::string_view scope, std::string_view item_id) {
  // The audit row has to go as well, or an item returning under the same id would be compared with
  // the old fingerprints. No transaction is opened here; a caller that needs both deletes to stand
  // or fall together must hold one.
  if (auto r = run_bound(db, "DELETE FROM sync_items WHERE scope = ?1 AND item_id = ?2", scope, item_id); !r)
    return r;
  return run_bound(db, "DELETE FROM sync_audit WHERE scope = ?1 AND item_id = ?2", scope, item_id);
}

// Names follow the map's ascending order, so equal records give equal text: a=01 and b=02 give
// {"a":"01","b":"02"}, and no fields give {}. stored_fields_read turns it back into the map.
std::string audit_fields_text(const AuditRecord& record) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, fingerprint] : record.fields) {
    if (!first) out += ',';
    first = false;
    canonical_json_append(out, nlohmann::json(name));
    out += ':';
    canonical_json_append(out, nlohmann::json(fingerprint));
  }
  out += '}';
  return out;
}

Result<void> sync_audit_upsert(Database& db, std::string_view scope, std::string_view item_id,
                               const AuditRecord& record) {
  auto st = db.prepare(
      "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(scope, item_id) DO UPDATE SET name = excluded.name, fields = excluded.fields");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, item_id).bind(3, record.name).bind(4, audit_fields_text(record));
  return st->run();
}

Result<std::map<std::string, AuditRecord>> sync_audit_by_scope(Database& db, std::string_view scope) {
  auto st = db.prepare("SELECT item_id, name, fields FROM sync_audit WHERE scope = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope);
  std::map<std::string, AuditRecord> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    // A column that is not text fails the whole read; past this check the column texts can be
    // dereferenced.
    for (int i = 0; i < 3; ++i)
      if (st->column_type(i) != SQLITE_TEXT)
        return std::unexpected(AppError::storage_error("a row of sync_audit has a malformed column"));
    AuditRecord record{*st->column_text(1), {}};
    // Text that is not an object of strings costs only the fingerprints: the record keeps its name
    // with no fields, and a comparison then reports every current field as changed.
    if (auto fields = stored_fields_read(*st->column_text(2))) record.fields = std::move(*fields);
    out.insert_or_assign(*st->column_text(0), std::move(record));
  }
}

RowChange scan_item_present(const std::optional<SyncItemRow>& stored, std::string_view item_id,
                            std::string_view kind, std::string_view local_ref, std::string_view hash,
                            std::int64_t now) {
  SyncItemRow row = stored ? *stored : SyncItemRow{std::string(item_id),
                                                   std::string(kind),
                                                   std::string(local_ref),
                                                   0,
                                                   std::nullopt,
                                                   std::nullopt,
                                                   false};
  // An empty synced_hash equals no hash, so a new item becomes dirty at once. A mark already set
  // is kept, so dirty at 100 and scanned again at 200 stays 100. An edit that was undone matches
  // again and clears the mark.
  if (row.synced_hash == hash)
    row.dirty_since.reset();
  else if (!row.dirty_since)
    row.dirty_since = now;
  row.local_deleted = false;
  return write_if_changed(stored, std::move(row));
}

RowChange scan_item_absent(const SyncItemRow& stored, bool settings_given, std::int64_t now) {
  // The order of these checks matters. Settings that were not handed in are not a deletion,
  // whatever the row says; a row at version 0 has nothing on the server to delete and simply goes;
  // a deletion already marked keeps its first time.
  if (stored.kind == "settings" && !settings_given) return {RowChange::Op::keep, stored};
  if (stored.version == 0) return {RowChange::Op::remove, stored};
  if (stored.local_deleted) return {RowChange::Op::keep, stored};
  SyncItemRow row = stored;
  row.local_deleted = true;
  if (!row.dirty_since) row.dirty_since = now;
  return {RowChange::Op::write, std::move(row)};
}

// A matching hash means the local content is what was last synced, so a record built from it is a
// true baseline. Built from an edited item, it would hide that edit from later comparisons.
bool audit_backfill_needed(const SyncItemRow& row, std::string_view hash, bool has_audit_row) {
  return !has_audit_row && row.version >= 1 && row.synced_hash == hash;
}

RowChange push_accepted(const SyncItemRow& row, std::int64_t version,
                        const std::optional<std::string>& pushed_hash) {
  // An accepted deletion leaves nothing to track, and the removal takes the audit row along.
  if (row.local_deleted) return {RowChange::Op::remove, row};
  SyncItemRow next = row;
  next.version = version;
  // This is the hash handed in, not one of the item as it stands now, so an edit made after it was
  // taken shows as a difference at the next scan.
  next.synced_hash = pushed_hash;
  next.dirty_since.reset();
  return {RowChange::Op::write, std::move(next)};
}

// Clears only the dirty mark. synced_hash stays, so if the local item still differs from it, the
// next scan marks the row again.
RowChange push_refused(const SyncItemRow& row) {
  SyncItemRow next = row;
  next.dirty_since.reset();
  return write_if_changed(row, std::move(next));
}

Result<void> row_change_store(Database& db, std::string_view scope, const RowChange& change) {
  switch (change.op) {
    case RowChange::Op::keep:
      return {};
    case RowChange::Op::write:
      return sync_items_upsert(db, scope, change.row);
    case RowChange::Op::remove:
      return sync_items_delete(db, scope, change.row.item_id);
  }
  return {};
}

Result<void> sync_items_mark_resealed(Database& db, std::string_view scope, std::int64_t now) {
  // Setting dirty_since alone would not last, because scan_item_present clears it when the hash
  // matches; with synced_hash gone nothing matches until a new hash is stored. COALESCE keeps an
  // earlier mark. Rows at version 0 or marked deleted are passed over.
  auto st = db.prepare(
      "UPDATE sync_items SET synced_hash = NULL, dirty_since = COALESCE(dirty_since, ?2) "
      "WHERE scope = ?1 AND local_deleted = 0 AND version > 0");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, now);
  return st->run();
}

}  // namespace zarn
