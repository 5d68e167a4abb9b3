// The keys and identity of one vault scope (the personal one or a team's). Applying items and
// the snapshot need only a scope's identity (team, ids and hash keys); opening and sealing
// need the full ScopeContext. The backup's blank scope is an identity only: its all-zero keys
// are of a type no seal or open call takes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "vault/crypto/crypto.hpp"

namespace zarn {

// A key used only as an HMAC key (item ids, item hashes); never a sealing key. Zeroed when
// it goes.
class DerivationKey {
 public:
  DerivationKey() = default;
  explicit DerivationKey(std::span<const std::uint8_t, 32> from);
  DerivationKey(const DerivationKey&) = delete;
  DerivationKey& operator=(const DerivationKey&) = delete;
  DerivationKey(DerivationKey&& other) noexcept;
  DerivationKey& operator=(DerivationKey&& other) noexcept;
  ~DerivationKey();

  std::span<const std::uint8_t, 32> span() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// What applying items and the snapshot read of a scope.
struct ScopeIdentity {
  std::string scope;                   // "" for the personal scope, else the team id
  std::optional<std::string> team_id;  // none for the personal scope
  DerivationKey ids_key;
  DerivationKey hash_key;
};

struct ScopeContext : ScopeIdentity {
  std::string scope_binding;           // the account id, or the team's derivation text
  std::map<std::int64_t, Key32> keys;  // by key version
  std::int64_t key_version = 0;        // the current one
  bool connect_only = false;
};

// The personal scope of an unlocked vault: the vault key under key version 0.
ScopeContext personal_scope(std::string account_id, const Key32& vault_key, const Key32& ids_key,
                            const Key32& hash_key);
// A team scope: its ids and hash keys are HMACs of the vault's keys over the team's
// derivation text, which is also its binding.
ScopeContext team_scope(std::string team_id, const Key32& vault_ids_key, const Key32& vault_hash_key,
                        std::map<std::int64_t, Key32> team_keys, std::int64_t current_version,
                        bool connect_only);

// The scope of backup files: personal, no account, ids and hash keys of 32 zero bytes, so the
// ids it derives are the same on every device and under every vault.
struct BlankScope : ScopeIdentity {
  BlankScope();
};

}  // namespace zarn
