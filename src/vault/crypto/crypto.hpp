// The vault's crypto core: sealed blobs, HMAC and HKDF, master-password derivation, vault-key
// wraps, recovery keys and the account identity secret. Everything here is pure and re-entrant;
// Argon2id is slow and belongs on a blocking thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// A 32-byte symmetric key, overwritten with zeros when it goes. Copies are explicit (`copy()`),
// so a key is never duplicated by accident; a move leaves the source zeroed.
class Key32 {
 public:
  std::array<std::uint8_t, 32> bytes{};

  Key32() = default;
  explicit Key32(std::span<const std::uint8_t, 32> from);
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;
  Key32(Key32&& other) noexcept;
  Key32& operator=(Key32&& other) noexcept;
  ~Key32();

  Key32 copy() const { return Key32(std::span<const std::uint8_t, 32>(bytes)); }
  std::span<const std::uint8_t, 32> span() const { return bytes; }
};

enum class CryptoErrorKind {
  WrongSecret,   // a vault-key wrap did not open: wrong master password or recovery key
  Damaged,       // bad Base64, a short blob, a failed tag, or opened key material of the wrong size
  RecoveryTypo,  // the recovery key text does not decode or fails its check bytes
  Unsupported,   // unsupported or out-of-range parameters; `text` says which
};

struct CryptoError {
  CryptoErrorKind kind;
  std::string text;  // only for Unsupported
};

// The text the user sees.
std::string format_crypto_error(const CryptoError& error);

// nonce (24, fresh) ‖ ciphertext ‖ tag (16), XChaCha20-Poly1305 with `label` as associated data.
std::vector<std::uint8_t> aead_seal(const Key32& key, std::span<const std::uint8_t> plaintext,
                                    std::string_view label);
// Damaged when the blob is shorter than 40 bytes or its tag does not verify.
std::expected<std::vector<std::uint8_t>, CryptoError> aead_open(const Key32& key,
                                                                std::span<const std::uint8_t> blob,
                                                                std::string_view label);

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);
// HKDF-SHA256 (RFC 5869). An empty salt means 32 zero bytes.
Key32 hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// `length` is at most 255 × 32.
std::vector<std::uint8_t> hkdf_sha256_expand(const Key32& prk, std::string_view info, std::size_t length);
// HKDF with no salt and a 32-byte output.
Key32 hkdf_key(const Key32& ikm, std::string_view info);

// Master-password key derivation parameters as the vault record keeps them.
struct KdfParams {
  std::string alg;
  std::uint32_t m = 0;  // KiB
  std::uint32_t t = 0;  // passes
  std::uint32_t p = 0;  // lanes
  std::string salt;     // Base64
};

// The object {"alg", "m", "t", "p", "salt"}: every member present with its type, unknown members
// skipped. Only the form is checked here; `kdf_derive` checks the values.
std::expected<KdfParams, std::string> kdf_params_read(const nlohmann::json& value);
// The same object (keys in byte order, as the vault record is written).
nlohmann::json kdf_params_write(const KdfParams& params);

// Argon2id v0x13 of the UTF-8 password; checks alg, bounds and salt before any key work.
std::expected<Key32, CryptoError> kdf_derive(std::string_view password, const KdfParams& params);

struct VaultKeyRecord {
  KdfParams kdf;
  std::string wrapped_vk_mp;  // Base64 blob
  std::string wrapped_vk_rk;  // Base64 blob
};

// Fresh parameters and salt, and the vault key wrapped under the new master-password key;
// `wrapped_vk_rk` is carried over unchanged.
std::expected<VaultKeyRecord, CryptoError> kdf_new_and_wrap(std::string_view wrapped_vk_rk,
                                                            const Key32& vault_key, std::string_view password,
                                                            std::string_view account_id);
// Opens either wrap; a tag failure is WrongSecret, bad Base64 or a wrong size is Damaged.
std::expected<Key32, CryptoError> vault_key_unwrap(const Key32& key, std::string_view wrapped,
                                                   std::string_view account_id);
// Seals the vault key for `wrapped_vk_mp` / `wrapped_vk_rk` (Base64 text).
std::string vault_key_wrap(const Key32& wrap_key, const Key32& vault_key, std::string_view account_id);

Key32 recovery_wrap_key(const Key32& recovery_key);
// "ZARN-" and 11 groups of 5 Base32 characters (key bytes and 2 check bytes).
std::string recovery_key_format(const Key32& recovery_key);
// Forgiving of case, separators and 0/1/8 for O/I/B; RecoveryTypo for anything that does not
// decode to a key with matching check bytes.
std::expected<Key32, CryptoError> recovery_key_parse(std::string_view text);

// The keys the sync engine derives from the vault key.
Key32 ids_key_derive(const Key32& vault_key);
Key32 hash_key_derive(const Key32& vault_key);

struct IdentityKeyPair {
  Key32 secret;  // X25519
  std::array<std::uint8_t, 32> public_key{};
};

// Seals the X25519 secret for publishing (`wrapped_private`).
std::vector<std::uint8_t> identity_key_seal(const Key32& vault_key, std::string_view account_id,
                                            const Key32& secret);
// Damaged when it does not open, is not 32 bytes, or its public key differs from the published one.
std::expected<IdentityKeyPair, CryptoError> identity_key_open(const Key32& vault_key,
                                                              std::string_view account_id,
                                                              std::span<const std::uint8_t> sealed,
                                                              std::span<const std::uint8_t, 32> public_key);

// "некоректний ключ учасника"
std::string invalid_member_key_error();

// 32 bytes from the system random source.
Key32 key_random();

}  // namespace zarn
