/*
 * Opens, reports and locks the vault on this computer across three places: the key remembered in
 * the credential store, the sync tables of the database and the key slots in VaultState. Opening
 * goes through them in that order, so the keys appear in the slot only after the bookkeeping has
 * been made to fit this account and this vault. The VaultMark functions supply that judgement by
 * comparing the stored mark with that of the record just opened. Status may fill an empty slot
 * from the remembered key, and locking removes both the remembered key and the slots but leaves
 * the sync tables alone.
 */
#include "vault/vault_session.hpp"

#include <sodium.h>

#include "core/channel.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "util/secret_text.hpp"
#include "vault/remote/items_wire.hpp"

namespace zarn {
namespace {

// Part of the stored entry's name: with another prefix, keys already remembered would no longer be
// found or deleted.
constexpr std::string_view kVaultEntryPrefix = "vault:";
constexpr const char* kSyncTablesWipe =
    "DELETE FROM sync_items; DELETE FROM sync_state; DELETE FROM sync_audit; DELETE FROM audit_outbox;";

// These three names are repeated as literals in the SQL of kBookkeepingClear and vault_mark_drop,
// so a renamed key has to change there too.
constexpr std::string_view kMarkMp = "vault_wrap_mp";
constexpr std::string_view kMarkRk = "vault_wrap_rk";
constexpr std::string_view kMarkVersion = "vault_version";
// The cursors of every scope and their revisions ("cursor", "cursor:rev", "team_cursor:…").
constexpr const char* kBookkeepingClear =
    "DELETE FROM sync_items; DELETE FROM sync_audit;"
    "DELETE FROM sync_state WHERE key = 'cursor' OR key GLOB 'cursor:*' OR key GLOB 'team_cursor:*'"
    " OR key IN ('vault_wrap_mp', 'vault_wrap_rk', 'vault_version');";

// The Base64 of a digest is never empty, so a wrap that is absent cannot be mistaken for one that
// is present.
std::string vault_wrap_hash(const std::optional<std::string>& wrap) {
  if (!wrap) return "";
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> h{};
  crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(wrap->data()), wrap->size());
  return base64_encode(h);
}

// Derivation happens here, before the slot's lock is taken: both callers build the keys first and
// only move the pointer inside the lock.
std::shared_ptr<const VaultKeys> vault_shared_keys(std::string account_id, const Key32& vault_key) {
  return std::make_shared<const VaultKeys>(vault_keys_derive(std::move(account_id), vault_key));
}

// A query that cannot be prepared or stepped counts as 0 instead of failing, so vault_status_read
// can still report the rest.
std::uint64_t vault_pending_rows(Database& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM sync_items WHERE scope = '' AND dirty_since IS NOT NULL");
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  const std::int64_t n = st->column_int(0);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace

VaultMark vault_mark_of(const VaultInfo& info) {
  return {vault_wrap_hash(info.wrapped_vk_mp), vault_wrap_hash(info.wrapped_vk_rk), info.version};
}

// Hashes the same two wraps in the same order as the overload above; otherwise marks from the two
// sources could not be compared.
VaultMark vault_mark_of(const VaultKeyRecord& record, std::int64_t version) {
  return {vault_wrap_hash(record.wrapped_vk_mp), vault_wrap_hash(record.wrapped_vk_rk), version};
}

Result<std::optional<VaultMark>> vault_mark_load(Database& db) {
  auto mp = sync_state_get(db, kMarkMp);
  if (!mp) return error_of(mp);
  auto rk = sync_state_get(db, kMarkRk);
  if (!rk) return error_of(rk);
  auto version = sync_state_get(db, kMarkVersion);
  if (!version) return error_of(version);
  // The mark counts only as a whole. A missing part or a version that does not parse gives none,
  // and vault_session_enter then clears nothing on its account; only a database failure is an
  // error.
  if (!*mp || !*rk || !*version) return std::optional<VaultMark>();
  auto number = cursor_parse(**version);
  if (!number) return std::optional<VaultMark>();
  return std::optional<VaultMark>(VaultMark{std::move(**mp), std::move(**rk), *number});
}

Result<void> vault_mark_store(Database& db, const VaultMark& mark) {
  if (auto set = sync_state_set(db, kMarkMp, mark.wrap_mp); !set) return set;
  if (auto set = sync_state_set(db, kMarkRk, mark.wrap_rk); !set) return set;
  return sync_state_set(db, kMarkVersion, std::to_string(mark.version));
}

bool vault_mark_replaced(const VaultMark& stored, const VaultMark& now) {
  // With {A, B, 5} stored, {C, B, 6} is a changed password and the same vault, {C, D, 6} is a new
  // vault, and so is {A, B, 4} because its version went down. A wrap missing on both sides
  // compares equal, so then only the version can show a replacement.
  const bool both_wraps = stored.wrap_mp != now.wrap_mp && stored.wrap_rk != now.wrap_rk;
  return both_wraps || now.version < stored.version;
}

Result<void> vault_bookkeeping_clear(Database& db) { return db.exec_batch(kBookkeepingClear); }

Result<void> sync_tables_clear(Database& db) { return db.exec_batch(kSyncTablesWipe); }

// Only the mark goes; rows and cursors stay, unlike in vault_bookkeeping_clear.
Result<void> vault_mark_drop(Database& db) {
  return db.exec_batch(
      "DELETE FROM sync_state WHERE key IN ('vault_wrap_mp', 'vault_wrap_rk', 'vault_version');");
}

AppError crypto_error_to_app_error(const CryptoError& error) {
  switch (error.kind) {
    case CryptoErrorKind::WrongSecret:
      return AppError::invalid_error("Неправильний майстер-пароль");
    case CryptoErrorKind::RecoveryTypo:
      return AppError::invalid_error("Ключ відновлення введено з помилкою — перевірте символи");
    case CryptoErrorKind::Damaged:
    case CryptoErrorKind::Unsupported:
      break;
  }
  return AppError::auth_error(format_crypto_error(error));
}

VaultKeys vault_keys_derive(std::string account_id, const Key32& vault_key) {
  return VaultKeys{std::move(account_id), vault_key.copy(), ids_key_derive(vault_key),
                   hash_key_derive(vault_key)};
}

ScopeContext new_unlocked_vault(const VaultKeys& keys) {
  return personal_scope(keys.account_id, keys.vault_key, keys.ids_key, keys.hash_key);
}

CredentialEntry vault_key_entry(const ManagedStates& states, std::string_view account_id) {
  std::string user(kVaultEntryPrefix);
  user += account_id;
  return credential_entry_new(states, user);
}

void vault_key_forget(const ManagedStates& states, std::string_view account_id) {
  (void)vault_key_entry(states, account_id).delete_secret();
}

Result<void> vault_key_remember(const ManagedStates& states, std::string_view account_id, const Key32& key) {
  SecretText text(base64_encode(key.span()));
  auto stored = vault_key_entry(states, account_id).set_secret(text.str());
  if (!stored) return std::unexpected(AppError::auth_error(stored.error()));
  return {};
}

std::optional<Key32> remembered_vault_key_load(const ManagedStates& states, std::string_view account_id) {
  auto read = vault_key_entry(states, account_id).get_secret();
  if (!read || !*read) return std::nullopt;
  SecretText text(std::move(**read));
  auto bytes = base64_decode(text.str());
  if (!bytes) return std::nullopt;
  std::optional<Key32> key;
  // The size is checked first because a span of fixed extent 32 over fewer bytes would be
  // undefined. Any other length leaves `key` empty.
  if (bytes->size() == 32) key.emplace(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  // Wiped only after the key has been taken from these bytes, and also when their length was
  // wrong.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

void vault_keys_clear(VaultState& vault) {
  // Taken out under the lock and dropped after it: the last drop wipes the keys, which needs
  // no lock held.
  auto keys = vault.vault_keys.with([](auto& slot) { return std::exchange(slot, nullptr); });
  // unlocked() looks at the first slot alone, so the vault already reads as locked before the
  // identity is taken out.
  keys.reset();
  auto identity = vault.identity.with([](auto& slot) { return std::exchange(slot, nullptr); });
  identity.reset();
}

// The whole judgement and the writes run under one hold of the database lock. The old account and
// mark must be read before the new ones are stored over them, and the slot is touched only when
// every write succeeded.
Result<void> vault_session_enter(VaultState& vault, AppState& app, const std::string& account_id,
                                 const Key32& key, const std::optional<VaultMark>& mark) {
  auto stored = app.db.with([&](Database& db) -> Result<void> {
    auto previous = sync_state_get(db, "account_id");
    if (!previous) return error_of(previous);
    // The bookkeeping of another account's vault would mix its items into this one.
    if (*previous && **previous != account_id) {
      // This empties sync_state as well, so the other account's mark goes with it and needs no
      // comparison.
      if (auto wiped = sync_tables_clear(db); !wiped) return wiped;
    } else {
      // Rows and cursors of a vault since replaced would make the new one's items look stale.
      auto known = vault_mark_load(db);
      if (!known) return error_of(known);
      // Needs a mark on both sides. On a first unlock nothing is stored, and without a record
      // `mark` is empty; in both cases the rows stay.
      if (*known && mark && vault_mark_replaced(**known, *mark))
        if (auto cleared = vault_bookkeeping_clear(db); !cleared) return cleared;
    }
    if (auto set = sync_state_set(db, "account_id", account_id); !set) return set;
    if (auto set = mark ? vault_mark_store(db, *mark) : vault_mark_drop(db); !set) return set;
    return sync_state_set(db, "enabled", "1");
  });
  if (!stored) return stored;
  auto keys = vault_shared_keys(account_id, key);
  // The old keys are swapped out under the lock and dropped after it, as in vault_keys_clear,
  // since the last drop wipes them.
  auto previous = vault.vault_keys.with([&](auto& slot) { return std::exchange(slot, std::move(keys)); });
  previous.reset();
  return {};
}

Result<void> vault_session_open(VaultState& vault, AppState& app, const ManagedStates& states,
                                const std::string& account_id, const Key32& key, bool remember,
                                const VaultMark& mark) {
  // Runs before the session is entered: if the key cannot be stored, the call fails with the
  // database and the slot untouched. Without `remember` an older entry is deleted, so that
  // vault_status_read cannot unlock with it later.
  if (remember) {
    if (auto kept = vault_key_remember(states, account_id, key); !kept) return kept;
  } else {
    vault_key_forget(states, account_id);
  }
  return vault_session_enter(vault, app, account_id, key, mark);
}

Json vault_status_to_json(const VaultStatus& status) {
  Json o;
  o["enabled"] = status.enabled;
  o["unlocked"] = status.unlocked;
  o["last_sync"] = status.last_sync ? Json(*status.last_sync) : Json(nullptr);
  o["pending"] = status.pending;
  return o;
}

Result<VaultStatus> vault_status_read(VaultState& vault, AppState& app, const ManagedStates& states) {
  VaultStatus status;
  std::optional<std::string> account;
  auto read = app.db.with([&](Database& db) -> Result<void> {
    auto enabled = sync_state_get(db, "enabled");
    if (!enabled) return error_of(enabled);
    auto account_id = sync_state_get(db, "account_id");
    if (!account_id) return error_of(account_id);
    auto last_sync = sync_state_get(db, "last_sync");
    if (!last_sync) return error_of(last_sync);
    status.enabled = *enabled == "1";
    account = std::move(*account_id);
    // A stored time that does not parse is reported as none, not as an error.
    if (*last_sync) status.last_sync = cursor_parse(**last_sync);
    status.pending = vault_pending_rows(db);
    return {};
  });
  if (!read) return error_of(read);
  // The remembered key is of the vault whose mark the session that kept it stored, and every
  // run since has carried that mark forward: the next run's probe judges the key against the
  // record, so nothing needs writing here.
  if (status.enabled && account && !vault.unlocked()) {
    if (auto key = remembered_vault_key_load(states, *account)) {
      auto keys = vault_shared_keys(*account, *key);
      // An unlock that finished meanwhile keeps its keys.
      vault.vault_keys.with([&](auto& slot) {
        if (!slot) slot = std::move(keys);
      });
    }
  }
  // Asked again from the slot, so it covers both the keys loaded just now and those of an unlock
  // that finished meanwhile.
  status.unlocked = vault.unlocked();
  return status;
}

Result<void> vault_lock_run(VaultState& vault, AppState& app, const ManagedStates& states) {
  auto account = app.db.with([](Database& db) { return sync_state_get(db, "account_id"); });
  if (!account) return error_of(account);
  // The entry goes before the slots are emptied: vault_status_read fills an empty slot from a
  // remembered key while sync is on, so in the other order a status call in between could unlock
  // the vault again.
  if (*account) vault_key_forget(states, **account);
  vault_keys_clear(vault);
  return {};
}

}  // namespace zarn
