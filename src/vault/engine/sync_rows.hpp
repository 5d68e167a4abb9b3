// What this device last agreed on with the service for each synced item of a scope: the rows of
// `sync_items` and `sync_audit`, their statements, and the rules by which a scan or a push
// result changes a row. The caller holds the database lock for every statement.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/database.hpp"
#include "vault/engine/sync_plain.hpp"

namespace zarn {

// One row of `sync_items`. `dirty_since` is set exactly when something waits to be pushed;
// `local_deleted` always comes with it.
struct SyncItemRow {
  std::string item_id;
  std::string kind;
  std::string local_ref;
  std::int64_t version = 0;  // 0: the service never accepted the item
  std::optional<std::string> synced_hash;
  std::optional<std::int64_t> dirty_since;
  bool local_deleted = false;
  bool operator==(const SyncItemRow&) const = default;
};

// Inserts the row under (scope, item_id), or replaces the six other columns of the one there.
Result<void> sync_items_upsert(Database& db, std::string_view scope, const SyncItemRow& row);
// Removes the row, then its `sync_audit` row; a key without rows is no error. When the first
// statement fails the second is not run; when the second fails the audit row stays behind for
// the next upsert or deletion of that key.
Result<void> sync_items_delete(Database& db, std::string_view scope, std::string_view item_id);

// The `fields` column: a compact JSON object in ascending name order, "{}" when empty.
std::string audit_fields_text(const AuditRecord& record);
// Inserts or replaces the name and fields of (scope, item_id).
Result<void> sync_audit_upsert(Database& db, std::string_view scope, std::string_view item_id,
                               const AuditRecord& record);
// Every audit row of the scope by item id. A `fields` text that is not one JSON object of
// strings counts as no fields (the next push then names every field as changed); the name is
// kept either way.
Result<std::map<std::string, AuditRecord>> sync_audit_by_scope(Database& db, std::string_view scope);

// A failed storage result as the display text a sync run carries in its report.
template <typename T>
std::expected<T, std::string> storage_error_text(Result<T> r) {
  if (!r) return std::unexpected(r.error().display_text());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// ---- how a row changes ----

// What to do with a stored row: nothing (no statement at all), write `row`, or remove it.
struct RowChange {
  enum class Op { keep, write, remove };
  Op op = Op::keep;
  SyncItemRow row;
  bool operator==(const RowChange&) const = default;
};

// A local item the scan found, with the hash of its plaintext now. A missing row becomes a new
// one at version 0; an item whose hash equals the synced one has nothing to push, otherwise its
// oldest unpushed change keeps its time or takes `now`.
RowChange scan_item_present(const std::optional<SyncItemRow>& stored, std::string_view item_id,
                            std::string_view kind, std::string_view local_ref, std::string_view hash,
                            std::int64_t now);
// A row whose local item the scan did not find. A row the service never accepted goes; one it
// has is marked deleted once. A "settings" row is left alone when the run had no settings to
// compare (`settings_given` false).
RowChange scan_item_absent(const SyncItemRow& stored, bool settings_given, std::int64_t now);
// Whether the scan should write the team item's audit record: it is in sync at a version the
// service holds and has no audit row yet.
bool audit_backfill_needed(const SyncItemRow& row, std::string_view hash, bool has_audit_row);
// The service accepted a pushed change at `version` for content hashing to `pushed_hash`, or a
// pushed deletion (then the row goes).
RowChange push_accepted(const SyncItemRow& row, std::int64_t version,
                        const std::optional<std::string>& pushed_hash);
// The service refused a pushed change for a reason other than an old team key: it is not sent
// again this pass. Version, hash and deletion mark stay, so the next scan marks a change again
// while its content differs, and a refused deletion stays as it is.
RowChange push_refused(const SyncItemRow& row);

// Carries the change out: no statement for keep, sync_items_upsert or sync_items_delete.
Result<void> row_change_store(Database& db, std::string_view scope, const RowChange& change);

// After a team key rotation: every row of the scope the service holds and that still exists
// here loses its synced hash and is dirty (its old mark kept), so the next push seals it again.
Result<void> sync_items_mark_resealed(Database& db, std::string_view scope, std::int64_t now);

}  // namespace zarn
