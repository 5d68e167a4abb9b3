/*
 * Builds the keys that the engine seals with and derives item ids and hashes from. A personal
 * scope copies the vault's keys, while a team scope mixes its binding text into them, so one vault
 * yields different ids and hashes per team. Derivation keys wipe their bytes when moved from or
 * destroyed.
 */
#include "vault/engine/scope.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "vault/crypto/crypto_labels.hpp"

namespace zarn {

DerivationKey::DerivationKey(std::span<const std::uint8_t, 32> from) {
  std::copy(from.begin(), from.end(), bytes_.begin());
}

DerivationKey::DerivationKey(DerivationKey&& other) noexcept : bytes_(other.bytes_) {
  // Copying the array leaves the source bytes in place, so the move zeroes them itself.
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

DerivationKey& DerivationKey::operator=(DerivationKey&& other) noexcept {
  // A self-move would otherwise wipe the key it should keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

DerivationKey::~DerivationKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

namespace {

DerivationKey hmac_key(const Key32& key, std::string_view text) {
  auto mac =
      hmac_sha256(key.span(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  DerivationKey out(mac);
  sodium_memzero(mac.data(), mac.size());
  return out;
}

}  // namespace

ScopeContext personal_scope(std::string account_id, const Key32& vault_key, const Key32& ids_key,
                            const Key32& hash_key) {
  ScopeContext s;
  s.ids_key = DerivationKey(ids_key.span());
  s.hash_key = DerivationKey(hash_key.span());
  s.scope_binding = std::move(account_id);
  // Version 0 equals the default key_version, so looking up the current key finds this entry.
  s.keys.emplace(0, vault_key.copy());
  return s;
}

ScopeContext team_scope(std::string team_id, const Key32& vault_ids_key, const Key32& vault_hash_key,
                        std::map<std::int64_t, Key32> team_keys, std::int64_t current_version,
                        bool connect_only) {
  ScopeContext s;
  s.scope_binding = std::string(labels::kTeamScope) + team_id;
  s.ids_key = hmac_key(vault_ids_key, s.scope_binding);
  s.hash_key = hmac_key(vault_hash_key, s.scope_binding);
  s.scope = team_id;
  s.team_id = std::move(team_id);
  s.keys = std::move(team_keys);
  s.key_version = current_version;
  s.connect_only = connect_only;
  return s;
}

BlankScope::BlankScope() = default;

}  // namespace zarn
