// Team keys: 32 random bytes per (team, key version), wrapped to each member's X25519 identity
// key with an ephemeral key pair, HKDF-SHA256 and a sealed blob. A wrap is bound to its team,
// version and recipient through the derivation and the label, so it opens for nothing else.
// Also the team's sealed name and the name rule the create and rename commands share.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/crypto/crypto.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {

// One team's keys by version; every key is zeroed when replaced or dropped (Key32 wipes itself).
struct TeamKeys {
  std::map<std::int64_t, Key32> keys;

  const Key32* find(std::int64_t version) const {
    auto it = keys.find(version);
    return it == keys.end() ? nullptr : &it->second;
  }
};

// Stores `key` under `version` and hands back the key it replaced.
std::optional<Key32> team_keys_insert(TeamKeys& keys, std::int64_t version, Key32 key);

// The label, the team id, ":", the version in decimal, ":", 64 lowercase hex digits of the key.
std::string team_key_wrap_label(std::string_view team_id, std::int64_t version,
                                std::span<const std::uint8_t, 32> public_key);

struct TeamKeyWrap {
  std::array<std::uint8_t, 32> epk{};
  std::vector<std::uint8_t> wrapped;  // 72 bytes
};

// Damaged when the recipient key is of small order (an all-zero shared secret).
std::expected<TeamKeyWrap, CryptoError> team_key_wrap(const Key32& team_key, std::string_view team_id,
                                                      std::int64_t version,
                                                      std::span<const std::uint8_t, 32> recipient);

// Every wrap of the team that opens for this key pair; a wrap that does not is left out.
TeamKeys team_keys_unwrap(const TeamInfo& team, const IdentityKeyPair& identity);

// The team's name {"name":…} sealed under one key version's key.
std::vector<std::uint8_t> team_meta_seal(const Key32& team_key, std::string_view team_id,
                                         std::int64_t version, std::string_view name);

// The name in a sealed team meta; Damaged when it does not open or is not {"name": text}.
std::expected<std::string, CryptoError> team_meta_open(const Key32& team_key, std::string_view team_id,
                                                       std::int64_t version,
                                                       std::span<const std::uint8_t> sealed);

inline constexpr std::string_view kTeamNameRule = "Назва команди — від 1 до 60 символів";
// The name trimmed of white space, 1 to 60 Unicode scalars, or kTeamNameRule.
std::expected<std::string, std::string> team_name_check(std::string_view name);

}  // namespace zarn
