// The push side of a scope's bookkeeping: which rows go out, and how each answer of the service
// is settled on its row (accepted, a conflict merged like a pulled record, or refused).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vault/engine/remote_apply.hpp"
#include "vault/remote/items_wire.hpp"

namespace zarn {

inline constexpr std::string_view kPushReadOnly =
    "команда: ваша роль — «Лише підключення», зміни не збережено на сервері";
// The first 8 characters of the item id, then the service's reason.
inline constexpr std::string_view kPushRefused = "сервер відхилив запис {}: {}";

// What a pushed change's row takes once the service accepts it.
struct PendingChange {
  std::optional<std::string> hash;   // of the plaintext sent; none for a deletion
  std::optional<AuditRecord> audit;  // team items only; none for a deletion
};
// By item id, for the batch being settled.
using PendingChanges = std::map<std::string, PendingChange>;

// From `at` on, the next row with something to push, as a copy; `at` is left past it. None at
// the end. Rows in the map's order.
std::optional<SyncItemRow> dirty_rows_next(const ScopeRows& rows, ScopeRows::const_iterator& at);

// Settles one answer, in the order of the reply. Accepted: the row is in sync at the service's
// version (a deletion's row goes), counted as pushed; an id with no row is ignored. Conflict:
// the service's copy is applied as a pulled record. "stale_key": only the result's flag is set.
// "read_only" (noted once) and any other refusal (noted with its reason): the row stops
// waiting for this pass. The failure text ends the push.
std::expected<void, std::string> push_result_settle(ApplyContext& ctx, const ScopeContext& scope,
                                                    const ChangeResult& answer, const PendingChanges& pending,
                                                    ScopeRows& rows, ScopeResult& result, std::int64_t now);

}  // namespace zarn
