// Applying the service's copies of a scope's items to this device: a pulled record (or the copy a
// push conflict brings back) against the item's bookkeeping row, with the conflict rule between a
// local change not pushed yet and the service's newer version, and the deletion of a local object
// the service no longer has, which leaves alone an object that has since moved to another scope.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "vault/engine/item.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/scope.hpp"
#include "vault/engine/sync_rows.hpp"

namespace zarn {

// One scope's bookkeeping rows by item id, as its sync holds them; every write of a row here
// is also made in the map, so later records of the same run see it.
using ScopeRows = std::map<std::string, SyncItemRow>;

// What one scope's sync gives back when it does not fail.
struct ScopeResult {
  ApplyOutput out;              // the notices in the order they arose, and the last settings pulled
  std::uint64_t pulled = 0;     // records applied or deletions carried out here
  std::uint64_t pushed = 0;     // changes the service accepted
  std::uint64_t conflicts = 0;  // records that met a local change not pushed yet
  bool stale_key = false;       // the service refused a change as sealed under an old team key
};

// {} is the first 8 characters of the item id.
inline constexpr std::string_view kPulledStale = "сервер повернув застарілу версію запису {} — проігноровано";
// The first 8 characters of the item id, then why it was left out.
inline constexpr std::string_view kPulledSkipped = "запис {}: {} — пропущено, локальні дані не змінено";

// Applies one record of the scope at `now` (Unix seconds). A record older than its row is
// noted and ignored, an equal one is known; a deletion removes the local object unless a local
// edit waits (the edit wins), and a newer copy is opened and applied unless the local change is
// later than the copy's `modified_at`. A record that does not open, that claims another kind
// than its row, or whose content this device refuses becomes a notice and changes nothing.
// The failure text (storage, a file, the credential store) ends the pull of the scope; rows
// written for earlier records stay. Takes the database lock per statement, never while it
// opens a record, applies it or asks the credential store.
std::expected<void, std::string> remote_item_apply(ApplyContext& ctx, const ScopeContext& scope,
                                                   const RemoteItem& item, ScopeRows& rows,
                                                   ScopeResult& result, std::int64_t now);

// Removes the local object of the row: a host with its secrets and key file, a row by its id,
// or the one known_hosts line a trusted key or CA reference names. An object whose team is not
// the scope's has moved and stays; when its owner cannot be read the failure is returned, so
// nothing is deleted unchecked. A reference that does not read removes nothing.
std::expected<void, std::string> local_item_delete(ApplyContext& ctx, const ScopeIdentity& scope,
                                                   const SyncItemRow& row);

}  // namespace zarn
