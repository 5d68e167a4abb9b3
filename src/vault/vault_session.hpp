// The vault on this computer: its keys derived from the vault key, the key remembered in the
// credential store ("vault:" + account id, the Base64 of the 32 bytes), the switch into an open
// vault session, and what vault_status and vault_lock read and drop. Credential-store calls
// block: callers off the main thread run these on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "secrets/secret_store.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/engine/scope.hpp"
#include "vault/remote/vault_remote.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

// WrongSecret and RecoveryTypo are "invalid" with the command's own texts; the rest "auth"
// with the crypto text.
AppError crypto_error_to_app_error(const CryptoError& error);

// The ids and hash keys derived from the vault key, which is copied in.
VaultKeys vault_keys_derive(std::string account_id, const Key32& vault_key);
// The personal scope of the unlocked vault, for the sync run.
ScopeContext new_unlocked_vault(const VaultKeys& keys);

// The entry "vault:" + account id.
CredentialEntry vault_key_entry(const ManagedStates& states, std::string_view account_id);
// Deletes the remembered key; every failure is ignored.
void vault_key_forget(const ManagedStates& states, std::string_view account_id);
// Stores the key's Base64 there; a store failure is "auth" with the store's text.
Result<void> vault_key_remember(const ManagedStates& states, std::string_view account_id, const Key32& key);
// The remembered key; none for no entry, a store failure, or a text that is not 32 bytes of
// Base64.
std::optional<Key32> remembered_vault_key_load(const ManagedStates& states, std::string_view account_id);

// Empties the vault-keys slot, then the identity slot, each under its own mutex. From then on
// the vault is locked; clones already taken stay valid until they go.
void vault_keys_clear(VaultState& vault);

// What this computer remembers of the vault record it opened: a hash of each wrap of the vault
// key ("" for a wrap the record lacks) and the record's version. Another device changing the
// password or the recovery key changes one wrap; a vault reset and made anew changes both, and
// may start its versions again.
struct VaultMark {
  std::string wrap_mp;
  std::string wrap_rk;
  std::int64_t version = 0;
};
VaultMark vault_mark_of(const VaultInfo& info);
VaultMark vault_mark_of(const VaultKeyRecord& record, std::int64_t version);
// The mark stored in the sync state; none when a part is missing or unreadable.
Result<std::optional<VaultMark>> vault_mark_load(Database& db);
Result<void> vault_mark_store(Database& db, const VaultMark& mark);
Result<void> vault_mark_drop(Database& db);
// Both wraps changed, or the version went down: another vault than the one opened here.
bool vault_mark_replaced(const VaultMark& stored, const VaultMark& now);
// The bookkeeping of a vault that is gone or was replaced: its rows, cursors with their
// revisions, team audit names and mark. Local items, the account and the switch stay, so the
// next unlock starts a clean first sync that keeps what this computer has.
Result<void> vault_bookkeeping_clear(Database& db);
// Everything of sync on this computer: rows, the whole sync state (the switch and the account
// too), team audit names and queued audit records. The caller holds the database lock.
Result<void> sync_tables_clear(Database& db);

// The session without its first step (remembering or forgetting the key): the local sync
// bookkeeping of another account goes, and so does that of a vault `mark` shows was replaced;
// the account, "enabled" and the mark of the record the key came from are stored, and the keys
// fill the slot. Without a record nothing is judged and the stored mark goes: the next run's
// probe takes the service's. A database failure is "storage" and leaves the slot.
Result<void> vault_session_enter(VaultState& vault, AppState& app, const std::string& account_id,
                                 const Key32& key, const std::optional<VaultMark>& mark = std::nullopt);
// The key remembered (remember) or a remembered one forgotten, then the above: the one way a
// command opens the vault once its key is known.
Result<void> vault_session_open(VaultState& vault, AppState& app, const ManagedStates& states,
                                const std::string& account_id, const Key32& key, bool remember,
                                const VaultMark& mark);

struct VaultStatus {
  bool enabled = false;
  bool unlocked = false;
  std::optional<std::int64_t> last_sync;
  std::uint64_t pending = 0;
};

// {"enabled","unlocked","last_sync","pending"} in that order.
Json vault_status_to_json(const VaultStatus& status);
// Reads the sync state; with sync on, the vault locked and an account stored, a remembered
// key unlocks it without any request.
Result<VaultStatus> vault_status_read(VaultState& vault, AppState& app, const ManagedStates& states);
// Forgets the stored account's remembered key and empties both slots.
Result<void> vault_lock_run(VaultState& vault, AppState& app, const ManagedStates& states);

}  // namespace zarn
