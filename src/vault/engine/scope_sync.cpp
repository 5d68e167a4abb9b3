/*
 * Runs one scope's sync: it scans local items for changes, pulls the service's records, then
 * pushes what is still dirty. The phases depend on this order, because the scan stores the dirty
 * marks in the database, the pull reads the rows into a shared map, and the push takes its changes
 * from that map. A connect-only scope discards its local changes between scan and pull and ends
 * without a push. A failure in a phase ends the run with a SyncError that holds a remote error or
 * a local text, and nothing here rolls back what earlier phases stored. Each snapshot holds plain
 * secrets and is wiped when its phase lets it go.
 */
#include "vault/engine/scope_sync.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "hosts/host_row.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/secret_text.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/engine/items_apply.hpp"
#include "vault/engine/push_results.hpp"
#include "vault/engine/snapshot.hpp"
#include "vault/engine/sync_plain.hpp"
#include "vault/engine/sync_rows.hpp"
#include "vault/engine/team_local.hpp"
#include "vault/teams/audit_detail.hpp"

namespace zarn {
namespace {

using PassStep = std::expected<void, SyncError>;

std::unexpected<SyncError> pass_local_failure(std::string text) {
  return std::unexpected(SyncError{std::move(text)});
}

std::int64_t scan_clock_now() { return system_clock()->unix_seconds(); }

// A host's password, passphrases and private key are overwritten before their item goes.
void item_secrets_wipe(ItemData& item) {
  const auto wipe = [](std::optional<std::string>& s) {
    if (s) secret_wipe(*s);
  };
  if (auto* host = std::get_if<HostData>(&item.data)) {
    wipe(host->secret);
    wipe(host->proxy_secret);
    wipe(host->key);
  }
}

void snapshot_secrets_wipe(VaultSnapshot& snap) {
  for (LocalItem& item : snap.items) item_secrets_wipe(item.data);
}

// Wipes on every way out of the phase that holds it.
struct SnapshotWiper {
  // A reference, so the wiper has to be declared after its snapshot: it is then destroyed first,
  // while the items still exist.
  VaultSnapshot& snap;
  ~SnapshotWiper() { snapshot_secrets_wipe(snap); }
};

// ---- phase 1: the change scan ----

// Steps 2-7 under one database hold. Hosts the snapshot left out (their key file did not read)
// count as seen and unchanged: their rows are neither written nor marked deleted.
PassStep change_scan(ApplyContext& apply, const ScopeContext& scope, bool settings_given,
                     const VaultSnapshot& snap) {
  // The rows are listed, compared and written inside one callback, so no other holder of the
  // database can change a row between the comparison and the write.
  auto scanned = apply.db.with([&](Database& db) -> std::expected<void, std::string> {
    const std::int64_t now = scan_clock_now();
    auto listed = sync_items_by_scope(db, scope.scope);
    if (!listed) return std::unexpected(listed.error().display_text());
    std::unordered_map<std::string, SyncItemRow> rows;
    rows.reserve(listed->size());
    for (auto& r : *listed) {
      // The id is copied out first because the row that owns it is moved in the same call.
      std::string id = r.item_id;
      rows.emplace(std::move(id), std::move(r));
    }
    std::map<std::string, AuditRecord> audits;
    if (scope.team_id) {
      auto read = sync_audit_by_scope(db, scope.scope);
      if (!read) return std::unexpected(read.error().display_text());
      audits = std::move(*read);
    }
    const ItemHasher hasher(scope.hash_key);
    // The views point into the snapshot's own strings, so the snapshot must outlive this set.
    // Starting with the skipped ids is what keeps their rows out of the absent loop below.
    std::set<std::string_view> seen(snap.skipped.begin(), snap.skipped.end());
    for (const LocalItem& item : snap.items) {
      std::string text = item_plain_json(item.data);
      const std::string hash = item_hash(hasher, text);
      // The text can hold a host's secrets, so it is wiped as soon as the hash exists and before
      // any return below can leave the loop.
      secret_wipe(text);
      seen.insert(item.id);
      const auto it = rows.find(item.id);
      std::optional<SyncItemRow> stored;
      if (it != rows.end()) stored = it->second;
      // Decided from the row as it was read, before this scan's own change to it is stored.
      // Personal scopes keep no audit summaries, so they skip this.
      if (scope.team_id && stored && audit_backfill_needed(*stored, hash, audits.contains(item.id))) {
        const AuditRecord record = item_audit_record(hasher, item.data);
        if (auto r = sync_audit_upsert(db, scope.scope, item.id, record); !r)
          return std::unexpected(r.error().display_text());
      }
      const RowChange change =
          scan_item_present(stored, item.id, to_text(item.data.kind()), item.local_ref, hash, now);
      if (auto r = row_change_store(db, scope.scope, change); !r)
        return std::unexpected(r.error().display_text());
    }
    // What remains are rows whose item the snapshot did not hold. settings_given goes along so
    // that settings the caller did not supply can be told from settings that are gone.
    for (const auto& [id, row] : rows) {
      if (seen.contains(id)) continue;
      if (auto r = row_change_store(db, scope.scope, scan_item_absent(row, settings_given, now)); !r)
        return std::unexpected(r.error().display_text());
    }
    return {};
  });
  if (!scanned) return pass_local_failure(std::move(scanned.error()));
  return {};
}

// ---- phase 2: the connect-only discard ----

PassStep connect_only_discard(ApplyContext& apply, const ScopeContext& scope, ScopeResult& result) {
  // Works in two parts: a dirty row the service knows is reset so that the pull restores it, and a
  // dirty row at version 0 is removed together with its local object. For example, a row edited at
  // version 5 becomes version 0 and clean, and the service's copy at version 5 then counts as
  // newer.
  auto listed =
      storage_error_text(apply.db.with([&](Database& db) { return sync_items_by_scope(db, scope.scope); }));
  if (!listed) return pass_local_failure(std::move(listed.error()));
  std::vector<SyncItemRow> dirty;
  for (auto& r : *listed)
    if (r.dirty_since) dirty.push_back(std::move(r));
  if (dirty.empty()) return {};
  for (const SyncItemRow& row : dirty) {
    if (row.version != 0) {
      // Version 0 makes the pull take the service's copy as newer and restore it.
      SyncItemRow reset = row;
      reset.version = 0;
      reset.dirty_since.reset();
      reset.local_deleted = false;
      auto r = apply.db.with([&](Database& db) { return sync_items_upsert(db, scope.scope, reset); });
      if (!r) return pass_local_failure(r.error().display_text());
      continue;
    }
    // Reached only at version 0, where the service has no copy to restore. A row already marked
    // deleted has no object left to remove. The object goes before the row, so if its removal
    // fails the row is still there for another try.
    if (!row.local_deleted)
      if (auto r = local_item_delete(apply, scope, row); !r) return pass_local_failure(std::move(r.error()));
    auto r = apply.db.with([&](Database& db) { return sync_items_delete(db, scope.scope, row.item_id); });
    if (!r) return pass_local_failure(r.error().display_text());
  }
  // The pull asks only for what lies past the cursor, and the copies the reset rows wait for may
  // lie before it. Starting from 0 brings them in again.
  auto restarted =
      apply.db.with([&](Database& db) { return sync_state_set(db, sync_cursor_key(scope), "0"); });
  if (!restarted) return pass_local_failure(restarted.error().display_text());
  result.out.messages.push_back(engine_detail::fill(kConnectOnlyDiscarded, std::to_string(dirty.size())));
  return {};
}

// ---- phase 3: the pull ----

struct PullStart {
  std::int64_t cursor = 0;
  bool revision_known = false;
};

// Finds where the pull begins. A stored revision that is absent or differs from kSyncRevision
// ignores the saved cursor and starts from 0 with revision_known false; a cursor that is absent or
// does not parse also gives 0, but keeps revision_known true.
std::expected<PullStart, std::string> pull_start(ApplyContext& apply, const ScopeContext& scope) {
  const std::string cursor_key = sync_cursor_key(scope);
  return apply.db.with([&](Database& db) -> std::expected<PullStart, std::string> {
    auto revision = sync_state_get(db, sync_revision_key(cursor_key));
    if (!revision) return std::unexpected(revision.error().display_text());
    if (*revision != kSyncRevision) return PullStart{};
    auto cursor = sync_state_get(db, cursor_key);
    if (!cursor) return std::unexpected(cursor.error().display_text());
    const std::optional<std::string_view> text =
        *cursor ? std::optional<std::string_view>(**cursor) : std::nullopt;
    return PullStart{cursor_parse(text).value_or(0), true};
  });
}

// Gathers all pages in memory, applies them in kind order and saves the new cursor last. The
// reference parameters are used after each suspension, so the caller must keep them alive until
// the coroutine ends, as scope_sync does by awaiting it at once.
asio::awaitable<PassStep> scope_pull(Runtime& runtime, ApplyContext& apply, RemoteContext remote,
                                     const ScopeContext& scope, ScopeRows& rows, ScopeResult& result) {
  auto start = pull_start(apply, scope);
  if (!start) co_return pass_local_failure(std::move(start.error()));

  // Every page first: nothing is applied until the last one is in.
  const std::string path = items_scope_path(scope);
  std::vector<RemoteItem> items;
  std::int64_t running = start->cursor;
  for (std::size_t pages = 0;; ++pages) {
    // Checked before the request, so exactly kPullMaxPages pages may be fetched, and the pull
    // fails only if the last of them still announces more.
    if (pages == kPullMaxPages)
      co_return std::unexpected(SyncError{
          RemoteError::server(engine_detail::fill(kPullTooManyPages, std::to_string(kPullMaxPages)))});
    auto fetch = items_pull_page(runtime, remote, path, running);
    auto page = co_await std::move(fetch);
    if (!page) co_return std::unexpected(SyncError{std::move(page.error())});
    std::move(page->items.begin(), page->items.end(), std::back_inserter(items));
    const bool raised = page->cursor > running;
    // The position never moves back. From 40, a page with cursor 55 and more to come leads to a
    // request from 55; if that page again says 55 and more, raised is false and the pull fails.
    running = std::max(running, page->cursor);
    if (!page->more) break;
    // Asking again from the same place would get the same page for ever.
    if (!raised) co_return std::unexpected(SyncError{RemoteError::server(std::string(kPullNoProgress))});
  }

  // Read after the last network wait, so the map also reflects rows that changed while the pages
  // were on their way.
  auto listed =
      storage_error_text(apply.db.with([&](Database& db) { return sync_items_by_scope(db, scope.scope); }));
  if (!listed) co_return pass_local_failure(std::move(listed.error()));
  std::map<std::string, std::string> kinds;
  for (auto& r : *listed) {
    kinds.emplace(r.item_id, r.kind);
    std::string id = r.item_id;
    rows.insert_or_assign(std::move(id), std::move(r));
  }
  if (items.size() > 1) sort_remote_items_by_kind(items, kinds, scope);

  const std::int64_t now = scan_clock_now();
  for (const RemoteItem& item : items)
    if (auto r = remote_item_apply(apply, scope, item, rows, result, now); !r)
      co_return pass_local_failure(std::move(r.error()));
  // Here a value is the failure text and an empty result means success, the reverse of the calls
  // around it. It runs once all records are applied, when the hosts of this pull are in place.
  if (auto fixed = fix_jump_hosts_after_import(apply)) co_return pass_local_failure(std::move(*fixed));

  const std::string cursor_key = sync_cursor_key(scope);
  // Saved only after every record went through. If one failed, the old cursor stays and the next
  // pull asks for the same records again; those already applied then match their rows' versions
  // and count as known. The revision is written after the cursor, so a failed cursor write does
  // not mark the scope as up to date.
  auto stored = apply.db.with([&](Database& db) -> Result<void> {
    if (auto r = sync_state_set(db, cursor_key, std::to_string(running)); !r) return r;
    if (!start->revision_known) return sync_state_set(db, sync_revision_key(cursor_key), kSyncRevision);
    return {};
  });
  if (!stored) co_return pass_local_failure(stored.error().display_text());
  co_return PassStep{};
}

// ---- phase 4: the push ----

struct Outgoing {
  // Changes are in sending order, while pending is keyed by item id and keeps the hash and audit
  // summary needed when the service's answer for that id is settled.
  std::vector<ItemChange> changes;
  PendingChanges pending;
};

// The detail a team change carries for the team's audit trail, sealed under the current key.
std::string change_audit_sealed(const ScopeContext& scope, const Key32& key, const std::string& item_id,
                                const AuditDetail& detail) {
  // Dereferences team_id, so it may be called for a team scope only; both callers check that
  // first.
  return base64_encode(audit_detail_seal(key, *scope.team_id, item_id, scope.key_version, detail));
}

// A host's address, or the name of the host a tunnel goes through when that host loads.
std::optional<std::string> change_audit_address(Guarded<Database>& db, const ItemData& item) {
  if (const auto* host = std::get_if<HostData>(&item.data))
    return host->hostname.empty() ? std::nullopt : std::optional<std::string>(host->hostname);
  if (const auto* tunnel = std::get_if<TunnelData>(&item.data)) {
    auto row = db.with([&](Database& d) { return host_get(d, tunnel->host_id); });
    // A host that does not load leaves the address out instead of failing the push.
    if (row) return row->name;
  }
  return std::nullopt;
}

// Takes the item by value and wipes its secrets on both ways out, with or without a key. Besides
// the change it fills `pending` with what the row should record once the service accepts.
std::expected<ItemChange, std::string> change_sealed(Guarded<Database>& db, const ScopeContext& scope,
                                                     const SyncItemRow& row, ItemData data, std::int64_t now,
                                                     const ItemHasher& hasher,
                                                     const std::map<std::string, AuditRecord>& audits,
                                                     PendingChange& pending) {
  // The time sealed in is when the edit was first noticed, not when it is sent, because another
  // device's conflict rule compares its own change with this time.
  Plain plain{std::move(data), row.dirty_since.value_or(now)};
  const auto key = scope.keys.find(scope.key_version);
  if (key == scope.keys.end()) {
    item_secrets_wipe(plain.item);
    return std::unexpected(std::string(kPushNoKey));
  }
  ItemChange change;
  change.id = row.item_id;
  change.base_version = row.version;
  change.key_version = scope.key_version;
  {
    std::string text = plain_write(plain);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The label binds the blob to the item and to the version it will have once accepted. A row at
    // version 4 sends base version 4 and seals for 5; a new item sends 0 and seals for 1.
    std::vector<std::uint8_t> sealed =
        aead_seal(key->second, bytes, item_label(scope.scope_binding, row.item_id, row.version + 1));
    secret_wipe(text);
    change.blob = base64_encode(sealed);
  }
  {
    // Hashed from the item alone, without the modification time that the sealed text carries. This
    // is the form change_scan hashes, so an accepted item that stays the same gives the same hash
    // at the next scan.
    std::string text = item_plain_json(plain.item);
    pending.hash = item_hash(hasher, text);
    secret_wipe(text);
  }
  if (scope.team_id) {
    AuditRecord summary = item_audit_record(hasher, plain.item);
    AuditDetail detail{.k = std::string(to_text(plain.item.kind())), .n = summary.name};
    const auto stored = audits.find(row.item_id);
    // Changed fields can be named only against a stored summary of an item the service already
    // has. With no difference in them the change is marked quiet; a new item leaves `f` unset.
    if (row.version != 0 && stored != audits.end()) {
      detail.f = audit_changed_fields(stored->second, summary);
      change.quiet = detail.f->empty();
    }
    detail.a = change_audit_address(db, plain.item);
    change.audit = change_audit_sealed(scope, key->second, row.item_id, detail);
    // Moved last, since the detail and the field comparison above still read the summary.
    pending.audit = std::move(summary);
  }
  item_secrets_wipe(plain.item);
  return change;
}

// One change per dirty row in map order. A row whose item the snapshot no longer holds (and
// that is no deletion), or whose host it skipped, waits for a later cycle or pass.
std::expected<Outgoing, std::string> changes_build(Guarded<Database>& db, const ScopeContext& scope,
                                                   const ScopeRows& rows, VaultSnapshot& snap,
                                                   const std::map<std::string, AuditRecord>& audits) {
  // Holds views and pointers into the snapshot, so snap.items must not grow or shrink while this
  // map is in use.
  std::unordered_map<std::string_view, LocalItem*> by_id;
  by_id.reserve(snap.items.size());
  for (LocalItem& item : snap.items) by_id.emplace(item.id, &item);
  const std::set<std::string_view> skipped(snap.skipped.begin(), snap.skipped.end());
  const ItemHasher hasher(scope.hash_key);
  const std::int64_t now = scan_clock_now();
  Outgoing out;
  auto at = rows.cbegin();
  // dirty_rows_next moves `at` forward itself, so a `continue` below goes on to the next row.
  while (auto row = dirty_rows_next(rows, at)) {
    if (skipped.contains(row->item_id)) continue;
    if (row->local_deleted) {
      ItemChange gone;
      gone.id = row->item_id;
      gone.base_version = row->version;
      gone.deleted = true;
      gone.key_version = scope.key_version;
      if (scope.team_id) {
        // A deletion carries no sealed content, so only a team's audit detail needs the key; a
        // personal deletion goes out without this lookup.
        const auto key = scope.keys.find(scope.key_version);
        if (key == scope.keys.end()) return std::unexpected(std::string(kPushNoKey));
        const auto stored = audits.find(row->item_id);
        // The item itself is gone, so its name comes from the stored summary and stays empty when
        // there is none.
        const AuditDetail detail{.k = row->kind, .n = stored != audits.end() ? stored->second.name : ""};
        gone.audit = change_audit_sealed(scope, key->second, row->item_id, detail);
      }
      out.changes.push_back(std::move(gone));
      out.pending.insert_or_assign(row->item_id, PendingChange{});
      continue;
    }
    const auto item = by_id.find(row->item_id);
    if (item == by_id.end()) continue;
    PendingChange pending;
    // Moves the data out of the snapshot, which leaves its secrets to change_sealed to wipe. The
    // snapshot's items cannot be used for content after this.
    auto change = change_sealed(db, scope, *row, std::move(item->second->data), now, hasher, audits, pending);
    if (!change) return std::unexpected(std::move(change.error()));
    out.changes.push_back(std::move(*change));
    out.pending.insert_or_assign(row->item_id, std::move(pending));
  }
  return out;
}

bool any_dirty(const ScopeRows& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const auto& e) { return e.second.dirty_since.has_value(); });
}

// Each cycle takes a new snapshot and seals every row still dirty, so a change that an answer left
// waiting goes out again on the version its row then has. Running out of cycles is no failure: the
// remaining rows keep their dirty mark for a later sync.
asio::awaitable<PassStep> scope_push(Runtime& runtime, const std::optional<nlohmann::json>& settings,
                                     ApplyContext& apply, RemoteContext remote, const ScopeContext& scope,
                                     ScopeRows& rows, ScopeResult& result) {
  const std::string path = items_push_path(items_scope_path(scope));
  for (int cycle = 0; cycle < kPushCycles; ++cycle) {
    // Nothing waiting costs no snapshot.
    if (!any_dirty(rows)) break;
    std::vector<std::string> dropped;  // the scan reported them
    auto snap = vault_snapshot(apply, scope, settings, dropped);
    if (!snap) co_return pass_local_failure(std::move(snap.error()));
    const SnapshotWiper wiper{*snap};
    std::map<std::string, AuditRecord> audits;
    if (scope.team_id) {
      auto read = storage_error_text(
          apply.db.with([&](Database& db) { return sync_audit_by_scope(db, scope.scope); }));
      if (!read) co_return pass_local_failure(std::move(read.error()));
      audits = std::move(*read);
    }
    auto outgoing = changes_build(apply.db, scope, rows, *snap, audits);
    if (!outgoing) co_return pass_local_failure(std::move(outgoing.error()));
    // A view over the built changes, which stay unaltered while it shrinks. Each batch is a copy,
    // so the request owns what it sends across the wait.
    std::span<const ItemChange> left(outgoing->changes);
    while (!left.empty()) {
      // Takes at least one change from a non-empty span, which is what guarantees that this loop
      // ends.
      const std::size_t take = push_batch_take(left);
      std::vector<ItemChange> batch(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(take));
      left = left.subspan(take);
      auto send = items_push_batch(runtime, remote, path, std::move(batch));
      auto answers = co_await std::move(send);
      if (!answers) co_return std::unexpected(SyncError{std::move(answers.error())});
      const std::int64_t now = scan_clock_now();
      // Answers are settled before the next batch is sent, so a later network failure does not
      // lose what the service has already accepted.
      for (const ChangeResult& answer : *answers)
        if (auto r = push_result_settle(apply, scope, answer, outgoing->pending, rows, result, now); !r)
          co_return pass_local_failure(std::move(r.error()));
    }
    // The scope's keys are fixed for this run, so another cycle would seal under the same key the
    // service has just refused.
    if (result.stale_key) break;
  }
  co_return PassStep{};
}

}  // namespace

// Counts a flat 128 bytes for everything beside the blob: a change with a 1000-character blob
// counts as 1128, a deletion as 128.
std::size_t push_change_estimate(const ItemChange& change) {
  return 128 + (change.blob ? change.blob->size() : 0);
}

// Returns how many leading changes fit one request, without reordering them. With a byte limit of
// 1000 and estimates of 600, 300 and 200, it takes two, as the third would reach 1100. An empty
// span gives 0.
std::size_t push_batch_take(std::span<const ItemChange> changes) {
  std::size_t taken = 0;
  std::size_t bytes = 0;
  for (const ItemChange& change : changes) {
    const std::size_t size = push_change_estimate(change);
    if (taken == kPushBatchMaxChanges) break;
    // The first change goes whatever its size, or it would never go.
    if (taken > 0 && bytes + size > kPushBatchMaxBytes) break;
    bytes += size;
    ++taken;
  }
  return taken;
}

std::string sync_error_display(const SyncError& error) {
  if (const auto* remote = std::get_if<RemoteError>(&error.value)) return remote_error_display(*remote);
  return std::get<std::string>(error.value);
}

// The settings are taken by value, so they live in the coroutine's frame for both the scan's
// snapshot and those of the push. The other references must outlive the whole run.
asio::awaitable<std::expected<ScopeResult, SyncError>> scope_sync(Runtime& runtime,
                                                                  std::optional<nlohmann::json> settings,
                                                                  ApplyContext& apply, RemoteContext remote,
                                                                  const ScopeContext& scope) {
  ScopeResult result;
  {
    // The inner block ends the snapshot's life before the first network wait, so the plain secrets
    // are not kept in memory during the pull.
    auto snap = vault_snapshot(apply, scope, settings, result.out.messages);
    if (!snap) co_return std::unexpected(SyncError{std::move(snap.error())});
    const SnapshotWiper wiper{*snap};
    if (auto r = change_scan(apply, scope, settings.has_value(), *snap); !r)
      co_return std::unexpected(r.error());
  }
  // Has to follow the scan, whose dirty marks it reads, and precede the pull, which restores the
  // service's copies.
  if (scope.connect_only)
    if (auto r = connect_only_discard(apply, scope, result); !r) co_return std::unexpected(r.error());

  // Empty until the pull fills it after its last page; the push then relies on it to find dirty
  // rows.
  ScopeRows rows;
  auto pulling = scope_pull(runtime, apply, remote, scope, rows, result);
  if (auto r = co_await std::move(pulling); !r) co_return std::unexpected(r.error());
  if (scope.connect_only) co_return result;

  auto pushing = scope_push(runtime, settings, apply, remote, scope, rows, result);
  if (auto r = co_await std::move(pushing); !r) co_return std::unexpected(r.error());
  co_return result;
}

}  // namespace zarn
