// One pass of the sync over one scope (the personal one or a team's): the change scan against
// the bookkeeping rows, the discard of local changes a connect-only member may not make, the
// pull of every page since the scope's cursor, and the push of what waits, in cycles of
// bounded batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/asio.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/remote_apply.hpp"
#include "vault/engine/scope.hpp"
#include "vault/remote/items_wire.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

inline constexpr int kPushCycles = 3;
inline constexpr std::size_t kPushBatchMaxChanges = 200;
inline constexpr std::size_t kPushBatchMaxBytes = 3145728;

// {} is the number of local changes given up.
inline constexpr std::string_view kConnectOnlyDiscarded =
    "команда: ваша роль — «Лише підключення», локальні зміни ({}) скасовано й відновлено з сервера";

// A pull stops after this many pages in one pass, so a service that never ends its pages
// cannot keep the run going.
inline constexpr std::size_t kPullMaxPages = 10000;
// {} is kPullMaxPages.
inline constexpr std::string_view kPullTooManyPages =
    "понад {} сторінок змін за один прохід — отримання зупинено";
// A page said more follows but did not move the cursor on.
inline constexpr std::string_view kPullNoProgress = "сервер не просуває позицію змін — отримання зупинено";
// The scope holds no key of its current key version.
inline constexpr std::string_view kPushNoKey = "немає ключа поточної версії, щоб зашифрувати записи";

// What one change adds to a batch's size estimate: 128, plus its blob's length.
std::size_t push_change_estimate(const ItemChange& change);
// How many changes from the front go in the next batch: at most kPushBatchMaxChanges, and
// while the estimate stays within kPushBatchMaxBytes, except that the first always goes.
std::size_t push_batch_take(std::span<const ItemChange> changes);

// A failed pass: a request or a reply that does not decode, or the display text of a local
// failure.
struct SyncError {
  std::variant<RemoteError, std::string> value;
};
std::string sync_error_display(const SyncError& error);

// The pass. `settings` (personal scope only) lets the settings item take part. Holds the
// database lock per group of statements (the scan as one), never across a request; rows and
// local objects written before a failure stay.
asio::awaitable<std::expected<ScopeResult, SyncError>> scope_sync(Runtime& runtime,
                                                                  std::optional<nlohmann::json> settings,
                                                                  ApplyContext& apply, RemoteContext remote,
                                                                  const ScopeContext& scope);

}  // namespace zarn
