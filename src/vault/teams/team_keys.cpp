/*
 * Wraps a team key for one member, unwraps the keys meant for this account, and seals and opens a
 * team's name under a team key. A wrap uses a one-time X25519 key: the shared secret goes through
 * HKDF to a wrap key, which seals the team key under a label. team_keys_unwrap repeats the same
 * derivation from the recipient's side, and team_meta_open rebuilds the label of team_meta_seal. A
 * change to a derivation or label therefore has to be made on both sides, and it leaves values
 * sealed earlier unopenable.
 */
#include "vault/teams/team_keys.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "vault/crypto/crypto_labels.hpp"

namespace zarn {
namespace {

constexpr std::size_t kTeamNameMaxChars = 60;

// libsodium picks its fastest X25519 code in sodium_init; the unwrap may be the first caller.
void team_sodium_ready() {
  // Being static, it runs once even with several threads arriving together. A result of 1 means
  // the library was initialised before and is fine; only a negative one aborts.
  static const int init = sodium_init();
  if (init < 0) std::abort();
}

// The wrap key of one (epk, recipient) pair from their shared secret; the salt binds both
// public halves, so the same secret never yields the same key for another pair.
Key32 team_wrap_key_derive(const Key32& shared, std::span<const std::uint8_t, 32> epk,
                           std::span<const std::uint8_t, 32> recipient) {
  // Bytes 0 to 31 are the one-time public key and 32 to 63 the recipient's; swapping them on one
  // side gives a different wrap key.
  std::array<std::uint8_t, 64> salt{};
  std::memcpy(salt.data(), epk.data(), 32);
  std::memcpy(salt.data() + 32, recipient.data(), 32);
  const Key32 prk = hkdf_sha256_extract(salt, shared.bytes);
  std::vector<std::uint8_t> okm = hkdf_sha256_expand(prk, labels::kTeamKeyInfo, 32);
  Key32 key(std::span<const std::uint8_t, 32>(okm.data(), 32));
  sodium_memzero(okm.data(), okm.size());
  return key;
}

// X25519 into `out`; false for an all-zero result (a point of small order).
bool team_x25519(Key32& out, const Key32& secret, std::span<const std::uint8_t, 32> point) {
  return crypto_scalarmult(out.bytes.data(), secret.bytes.data(), point.data()) == 0;
}

}  // namespace

// Returns the key that was pushed out, or none when the version was new.
std::optional<Key32> team_keys_insert(TeamKeys& keys, std::int64_t version, Key32 key) {
  // When the version is already there, try_emplace leaves `key` unmoved, which is why it can still
  // be moved into the entry below.
  auto [it, inserted] = keys.keys.try_emplace(version, std::move(key));
  if (inserted) return std::nullopt;
  Key32 replaced = std::move(it->second);
  it->second = std::move(key);
  return replaced;
}

// For version 3 the label is the prefix, the team id, ":3:" and the public key as 64 lowercase hex
// digits. It is rebuilt at unwrap and never sent, so both sides must produce the same bytes.
std::string team_key_wrap_label(std::string_view team_id, std::int64_t version,
                                std::span<const std::uint8_t, 32> public_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string label(labels::kTeamKeyWrap);
  label += team_id;
  label += ':';
  label += std::to_string(version);
  label += ':';
  for (const std::uint8_t b : public_key) {
    // High half first: the byte 0xA7 becomes "a7".
    label += kHex[b >> 4];
    label += kHex[b & 0xF];
  }
  return label;
}

std::expected<TeamKeyWrap, CryptoError> team_key_wrap(const Key32& team_key, std::string_view team_id,
                                                      std::int64_t version,
                                                      std::span<const std::uint8_t, 32> recipient) {
  // The one-time secret is not part of the result; only its public half `epk` is, from which the
  // recipient derives the same wrap key. Wrapping the same team key twice gives different wraps.
  const Key32 ephemeral = key_random();
  TeamKeyWrap wrap;
  if (crypto_scalarmult_base(wrap.epk.data(), ephemeral.bytes.data()) != 0)
    return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  Key32 shared;
  if (!team_x25519(shared, ephemeral, recipient))
    return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  const Key32 wrap_key = team_wrap_key_derive(shared, wrap.epk, recipient);
  wrap.wrapped = aead_seal(wrap_key, team_key.bytes, team_key_wrap_label(team_id, version, recipient));
  return wrap;
}

// An entry that does not decode or open is skipped and does not fail the call, so the result may
// lack versions or be empty.
TeamKeys team_keys_unwrap(const TeamInfo& team, const IdentityKeyPair& identity) {
  team_sodium_ready();
  TeamKeys keys;
  for (const TeamWrap& w : team.keys) {
    const auto epk = base64_decode(w.epk);
    // The length has to be settled before the fixed 32-byte span is made from it.
    if (!epk || epk->size() != 32) continue;
    const auto wrapped = base64_decode(w.wrapped);
    if (!wrapped) continue;
    const std::span<const std::uint8_t, 32> epk32(epk->data(), 32);
    Key32 shared;
    if (!team_x25519(shared, identity.secret, epk32)) continue;
    const Key32 wrap_key = team_wrap_key_derive(shared, epk32, identity.public_key);
    // The label takes the team id and version from the list, so a wrap listed under another team
    // or version fails to open.
    auto plain =
        aead_open(wrap_key, *wrapped, team_key_wrap_label(team.id, w.key_version, identity.public_key));
    if (!plain) continue;
    if (plain->size() != 32) {
      sodium_memzero(plain->data(), plain->size());
      continue;
    }
    Key32 key(std::span<const std::uint8_t, 32>(plain->data(), 32));
    sodium_memzero(plain->data(), plain->size());
    // If a version is listed twice, the later wrap that opens wins, and the returned older key is
    // dropped.
    team_keys_insert(keys, w.key_version, std::move(key));
  }
  return keys;
}

std::vector<std::uint8_t> team_meta_seal(const Key32& team_key, std::string_view team_id,
                                         std::int64_t version, std::string_view name) {
  // A name that is no valid UTF-8 is never refused here: its broken bytes become U+FFFD.
  const std::string meta = nlohmann::json{{"name", std::string(name)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string label(labels::kTeamMeta);
  label += team_id;
  label += ':';
  label += std::to_string(version);
  return aead_seal(team_key, std::span(reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()),
                   label);
}

// Errors from aead_open pass through unchanged, while a text that opens but does not read as a
// name record is Damaged. The version must be the one used for sealing, since it is part of the
// label.
std::expected<std::string, CryptoError> team_meta_open(const Key32& team_key, std::string_view team_id,
                                                       std::int64_t version,
                                                       std::span<const std::uint8_t> sealed) {
  std::string label(labels::kTeamMeta);
  label += team_id;
  label += ':';
  label += std::to_string(version);
  auto plain = aead_open(team_key, sealed, label);
  if (!plain) return std::unexpected(plain.error());
  const CryptoError damaged{CryptoErrorKind::Damaged, {}};
  // A repeated "name" or trailing characters are refused by the parse itself.
  auto meta =
      json_strict::parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!meta) return std::unexpected(damaged);
  auto record = json_strict::Record::of(*meta, "TeamMeta", {"name"});
  if (!record) return std::unexpected(damaged);
  auto field = record->required("name");
  if (!field) return std::unexpected(damaged);
  auto name = json_strict::text(**field);
  if (!name) return std::unexpected(damaged);
  return *name;
}

// Returns the trimmed name, which is the one to store. Length is counted in code points and not
// bytes, after the UTF-8 check: 60 Cyrillic letters take 120 bytes and pass, 61 do not, and a name
// of spaces trims to 0 and is refused.
std::expected<std::string, std::string> team_name_check(std::string_view name) {
  std::string trimmed = trim(name);
  if (!is_valid_utf8(trimmed)) return std::unexpected(std::string(kTeamNameRule));
  const std::size_t count = code_points(trimmed).size();
  if (count < 1 || count > kTeamNameMaxChars) return std::unexpected(std::string(kTeamNameRule));
  return trimmed;
}

}  // namespace zarn
