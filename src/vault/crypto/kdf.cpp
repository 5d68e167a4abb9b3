// The master-password key (Argon2id) and the two wraps of the vault key.
#include <argon2.h>
#include <sodium.h>

#include <cstring>
#include <limits>

#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/crypto/crypto_labels.hpp"

namespace zarn {
namespace {

namespace js = json_strict;

constexpr std::string_view kAlgorithm = "argon2id";
// Used only for new records: 65536 KiB is 64 MiB. Existing records are derived with their own
// numbers, so changing these defaults does not lock them out, but they must stay within the limits
// below.
constexpr std::uint32_t kDefaultMemoryKib = 65536;
constexpr std::uint32_t kDefaultPasses = 3;
constexpr std::uint32_t kDefaultLanes = 1;
constexpr std::size_t kSaltBytes = 16;

// What a record may ask for: enough to be worth the name, and no more than a desktop can give.
constexpr std::uint32_t kMinMemoryKib = 19456, kMaxMemoryKib = 1048576;
// Narrowing any of these ranges makes kdf_derive refuse records that already use the excluded
// values.
constexpr std::uint32_t kMinPasses = 2, kMaxPasses = 20;
constexpr std::uint32_t kMinLanes = 1, kMaxLanes = 8;

CryptoError unsupported(std::string text) { return {CryptoErrorKind::Unsupported, std::move(text)}; }

// Both wraps of the vault key share this label, so they differ only in the key that seals them.
std::string vault_key_label(std::string_view account_id) {
  std::string label(labels::kVaultKey);
  label += account_id;
  return label;
}

std::expected<std::uint32_t, std::string> u32(const js::json& v) {
  // The limit handed to the reader is what lets the cast below keep the value whole.
  auto got = js::unsigned_int(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!got) return std::unexpected(got.error());
  return static_cast<std::uint32_t>(*got);
}

}  // namespace

std::expected<KdfParams, std::string> kdf_params_read(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(js::invalid_type(value, "struct KdfParams"));
  auto record = js::Record::of(value, "struct KdfParams", {"alg", "m", "t", "p", "salt"});
  if (!record) return std::unexpected(record.error());
  KdfParams params;
  // Returns the fault text, or nothing once `out` is filled. The reader is a parameter so that
  // text and number members share the same steps.
  auto read = [&](std::string_view name, auto& out, auto reader) -> std::optional<std::string> {
    auto v = record->required(name);
    if (!v) return v.error();
    auto got = reader(**v);
    if (!got) return got.error();
    out = std::move(*got);
    return std::nullopt;
  };
  // The braced list runs all five reads, left to right, before the loop starts; the loop then
  // reports the first fault in that order. On a fault the partly filled `params` is dropped.
  for (auto fault : {read("alg", params.alg, js::text), read("m", params.m, u32), read("t", params.t, u32),
                     read("p", params.p, u32), read("salt", params.salt, js::text)})
    if (fault) return std::unexpected(*fault);
  return params;
}

nlohmann::json kdf_params_write(const KdfParams& params) {
  return {{"alg", params.alg}, {"m", params.m}, {"t", params.t}, {"p", params.p}, {"salt", params.salt}};
}

std::expected<Key32, CryptoError> kdf_derive(std::string_view password, const KdfParams& params) {
  // The checks run from cheapest to dearest, so a record with absurd memory or passes is turned
  // away before Argon2id allocates anything.
  if (params.alg != kAlgorithm) return std::unexpected(unsupported(params.alg));
  if (params.m < kMinMemoryKib || params.m > kMaxMemoryKib || params.t < kMinPasses ||
      params.t > kMaxPasses || params.p < kMinLanes || params.p > kMaxLanes)
    return std::unexpected(unsupported("параметри KDF поза допустимими межами"));
  const auto salt = base64_decode(params.salt);
  if (!salt) return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  // A salt that is not Base64 is Damaged, while one that decodes but is under 16 bytes is
  // Unsupported. Longer salts are accepted and used whole.
  if (salt->size() < kSaltBytes) return std::unexpected(unsupported("закоротка сіль"));
  Key32 key;
  // No secret value and no associated data; version 0x13 is the library's own.
  const int rc = argon2id_hash_raw(params.t, params.m, params.p, password.data(), password.size(),
                                   salt->data(), salt->size(), key.bytes.data(), key.bytes.size());
  // Failures inside the library, such as memory it could not get, also come out as Unsupported,
  // with the library's own message as the text.
  if (rc != ARGON2_OK) return std::unexpected(unsupported(argon2_error_message(rc)));
  return key;
}

std::string vault_key_wrap(const Key32& wrap_key, const Key32& vault_key, std::string_view account_id) {
  // The 72-byte blob becomes text because the vault record keeps its wraps as Base64. Its nonce is
  // fresh, so wrapping the same key again gives a different text.
  const auto blob = aead_seal(wrap_key, vault_key.bytes, vault_key_label(account_id));
  return base64_encode(blob);
}

std::expected<VaultKeyRecord, CryptoError> kdf_new_and_wrap(std::string_view wrapped_vk_rk,
                                                            const Key32& vault_key, std::string_view password,
                                                            std::string_view account_id) {
  // Serves only as a source of random bytes: the first 16 of its 32 become the salt.
  const Key32 salt_source = key_random();
  KdfParams params{std::string(kAlgorithm), kDefaultMemoryKib, kDefaultPasses, kDefaultLanes,
                   base64_encode(std::span(salt_source.bytes).first(kSaltBytes))};
  // Goes through the same function as a later unlock, reading the salt back from its Base64 text,
  // so both derive the same key from the same record.
  auto master_key = kdf_derive(password, params);
  if (!master_key) return std::unexpected(master_key.error());
  // The recovery wrap can be carried over because the vault key itself does not change; only the
  // wrap under the password is new.
  return VaultKeyRecord{std::move(params), vault_key_wrap(*master_key, vault_key, account_id),
                        std::string(wrapped_vk_rk)};
}

std::expected<Key32, CryptoError> vault_key_unwrap(const Key32& key, std::string_view wrapped,
                                                   std::string_view account_id) {
  const auto blob = base64_decode(wrapped);
  // Too short to be any blob: no secret could have opened it.
  if (!blob || blob->size() < 40) return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  // Opens with the label vault_key_wrap sealed under, so a wrap of another account fails here as
  // well.
  auto plain = aead_open(key, *blob, vault_key_label(account_id));
  // Whichever secret opened it was the wrong one; the blob itself is not known to be damaged.
  if (!plain) return std::unexpected(CryptoError{CryptoErrorKind::WrongSecret, {}});
  // The wrap opened, so the secret was right and the fault lies in the content: Damaged, not
  // WrongSecret.
  if (plain->size() != 32) {
    sodium_memzero(plain->data(), plain->size());
    return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  }
  Key32 vault_key(std::span<const std::uint8_t, 32>(plain->data(), 32));
  // `plain` is an ordinary vector, so it is wiped once the Key32 has its copy.
  sodium_memzero(plain->data(), plain->size());
  return vault_key;
}

}  // namespace zarn
