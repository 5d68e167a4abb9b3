/*
 * Settles the service's answers to pushed changes, one at a time, and finds the next row waiting
 * to be pushed. An answer is accepted, refused or a conflict; the first two work out a RowChange
 * that goes to the database and then to the in-memory rows, while a conflict takes the path of a
 * pulled record. Messages, counts and flags gather in the shared ScopeResult.
 */
#include "vault/engine/push_results.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/engine/items_apply.hpp"

namespace zarn {
namespace {

using Settled = std::expected<void, std::string>;

// The database comes first: if storing fails, the rows in memory stay as they were and the failure
// text goes up.
Settled push_row_change(ApplyContext& ctx, const ScopeContext& scope, const RowChange& change,
                        ScopeRows& rows) {
  auto stored = ctx.db.with([&](Database& db) { return row_change_store(db, scope.scope, change); });
  if (!stored) return std::unexpected(stored.error().display_text());
  if (change.op == RowChange::Op::remove)
    rows.erase(change.row.item_id);
  else
    rows.insert_or_assign(change.row.item_id, change.row);
  return {};
}

Settled push_accepted_settle(ApplyContext& ctx, const ScopeContext& scope, const ChangeResult::Ok& ok,
                             const PendingChanges& pending, ScopeRows& rows, ScopeResult& result) {
  auto it = rows.find(ok.id);
  if (it == rows.end()) return {};
  const auto waiting = pending.find(ok.id);
  // Stands in when nothing was noted for this id, giving neither hash nor audit record. It is a
  // named local because change may refer to it until the end.
  const PendingChange none;
  const PendingChange& change = waiting == pending.end() ? none : waiting->second;
  const RowChange next = push_accepted(it->second, ok.version, change.hash);
  if (auto r = push_row_change(ctx, scope, next, rows); !r) return r;
  // A removed row gets no audit record, even if one was waiting.
  if (next.op != RowChange::Op::remove && change.audit) {
    auto audit =
        ctx.db.with([&](Database& db) { return sync_audit_upsert(db, scope.scope, ok.id, *change.audit); });
    if (!audit) return std::unexpected(audit.error().display_text());
  }
  ++result.pushed;
  return {};
}

Settled push_refused_settle(ApplyContext& ctx, const ScopeContext& scope, const ChangeResult::Rejected& no,
                            ScopeRows& rows, ScopeResult& result) {
  auto& messages = result.out.messages;
  // Returns before the row is touched, so it keeps its dirty mark and is still found by
  // dirty_rows_next.
  if (no.error == "stale_key") {
    // Sent again once the team keys are fresh.
    result.stale_key = true;
    return {};
  }
  if (no.error == "read_only") {
    if (std::find(messages.begin(), messages.end(), kPushReadOnly) == messages.end())
      messages.emplace_back(kPushReadOnly);
  } else {
    // Id "a1b2c3d4e5" refused with "too_large" is noted with "a1b2c3d4" and "too_large".
    messages.push_back(engine_detail::fill(kPushRefused, utf8_first_chars(no.id, 8), no.error));
  }
  auto it = rows.find(no.id);
  if (it == rows.end()) return {};
  return push_row_change(ctx, scope, push_refused(it->second), rows);
}

}  // namespace

std::optional<SyncItemRow> dirty_rows_next(const ScopeRows& rows, ScopeRows::const_iterator& at) {
  at = std::find_if(at, rows.end(), [](const auto& entry) { return entry.second.dirty_since.has_value(); });
  if (at == rows.end()) return std::nullopt;
  // Steps past the row before returning its copy. With only the second of three rows dirty, the
  // first call gives that row and leaves at on the third; the next gives none.
  return (at++)->second;
}

Settled push_result_settle(ApplyContext& ctx, const ScopeContext& scope, const ChangeResult& answer,
                           const PendingChanges& pending, ScopeRows& rows, ScopeResult& result,
                           std::int64_t now) {
  if (const auto* ok = std::get_if<ChangeResult::Ok>(&answer.value))
    return push_accepted_settle(ctx, scope, *ok, pending, rows, result);
  if (const auto* no = std::get_if<ChangeResult::Rejected>(&answer.value))
    return push_refused_settle(ctx, scope, *no, rows, result);
  const auto& conflict = std::get<ChangeResult::Conflict>(answer.value);
  if (auto r = remote_item_apply(ctx, scope, conflict.item, rows, result, now); !r) return r;
  // The applied copy may be a host whose jump host was only recorded in the context, so the links
  // are set after the apply.
  if (auto fixed = fix_jump_hosts_after_import(ctx)) return std::unexpected(std::move(*fixed));
  return {};
}

}  // namespace zarn
