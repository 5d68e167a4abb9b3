// Sealed blobs, HMAC and HKDF, the keys derived from the vault key and the identity secret.
#include "vault/crypto/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vault/crypto/crypto_labels.hpp"
#include "vault/crypto/detail/seal_with_nonce.hpp"

namespace zarn {
namespace {

// Stops the program: these failures cannot happen for sizes the program can hold, so one that
// does means the library or the machine is broken, and going on could leak plaintext.
[[noreturn]] void internal_fault(const char* what) {
  std::fprintf(stderr, "zarn: %s\n", what);
  std::abort();
}

// The static local runs sodium_init once, on the first call, even when several threads arrive
// together; later calls only test the stored result. A positive result means the library was
// already set up, so only a negative one is fatal.
void sodium_or_abort() {
  static const int init = sodium_init();
  if (init < 0) internal_fault("libsodium не вдалося ініціалізувати");
}

// The prefix brings its own colon, so "zarn/identity/v1:" and the account id "a1" give
// "zarn/identity/v1:a1". Sealing and opening must build the same bytes, or the tag will not
// verify.
std::string label_for(std::string_view prefix, std::string_view account_id) {
  std::string label(prefix);
  label += account_id;
  return label;
}

// The pointer borrows from the label and has no terminator to rely on, so callers pass
// label.size() beside it and keep the text alive through the call.
const auto* ad_bytes(std::string_view label) { return reinterpret_cast<const unsigned char*>(label.data()); }

}  // namespace

Key32::Key32(std::span<const std::uint8_t, 32> from) { std::memcpy(bytes.data(), from.data(), bytes.size()); }

// Moving a std::array only copies its bytes, so the source has to be wiped by hand or the key
// would exist twice.
Key32::Key32(Key32&& other) noexcept : bytes(other.bytes) {
  sodium_memzero(other.bytes.data(), other.bytes.size());
}

Key32& Key32::operator=(Key32&& other) noexcept {
  // Without this test a self-move would zero the only copy of the key.
  if (this != &other) {
    bytes = other.bytes;
    sodium_memzero(other.bytes.data(), other.bytes.size());
  }
  return *this;
}

// A plain memset just before the object dies may be optimised away; sodium_memzero is not. This
// also covers every early return that drops a Key32.
Key32::~Key32() { sodium_memzero(bytes.data(), bytes.size()); }

std::string format_crypto_error(const CryptoError& error) {
  switch (error.kind) {
    case CryptoErrorKind::WrongSecret:
      return "Неправильний майстер-пароль або ключ відновлення";
    case CryptoErrorKind::Damaged:
      return "Дані пошкоджено або підмінено";
    case CryptoErrorKind::RecoveryTypo:
      return "Ключ відновлення введено з помилкою";
    case CryptoErrorKind::Unsupported:
      return "Непідтримуваний формат: " + error.text;
  }
  // Reached only by a value outside the enumerators. There is no default label above, so a
  // compiler can still warn when a new kind lacks its case.
  return "Дані пошкоджено або підмінено";
}

namespace detail {

std::vector<std::uint8_t> aead_seal_with_nonce(const Key32& key,
                                               std::span<const std::uint8_t, kNonceBytes> nonce,
                                               std::span<const std::uint8_t> plaintext,
                                               std::string_view label) {
  sodium_or_abort();
  // A 32-byte key seals to 24 + 32 + 16 = 72 bytes. The nonce travels in the clear at the front,
  // where aead_open finds it again.
  std::vector<std::uint8_t> blob(kNonceBytes + plaintext.size() + kTagBytes);
  std::memcpy(blob.data(), nonce.data(), kNonceBytes);
  unsigned long long written = 0;
  // An empty span may hold a null pointer, so the library gets the address of a real byte instead;
  // with length 0 it is not read.
  const unsigned char empty = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + kNonceBytes, &written, plaintext.empty() ? &empty : plaintext.data(), plaintext.size(),
      ad_bytes(label), label.size(), nullptr, nonce.data(), key.bytes.data());
  // `written` counts ciphertext and tag but not the nonce, hence only kTagBytes is added.
  if (rc != 0 || written != plaintext.size() + kTagBytes)
    internal_fault("шифрування XChaCha20-Poly1305 не може завершитися помилкою");
  return blob;
}

}  // namespace detail

std::vector<std::uint8_t> aead_seal(const Key32& key, std::span<const std::uint8_t> plaintext,
                                    std::string_view label) {
  sodium_or_abort();
  std::array<std::uint8_t, detail::kNonceBytes> nonce{};
  // Each seal draws its own nonce, so sealing the same plaintext twice gives different blobs. At
  // 24 bytes a random repeat is negligible and no counter has to be stored.
  randombytes_buf(nonce.data(), nonce.size());
  return detail::aead_seal_with_nonce(key, nonce, plaintext, label);
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_open(const Key32& key,
                                                                std::span<const std::uint8_t> blob,
                                                                std::string_view label) {
  constexpr std::size_t kOverhead = detail::kNonceBytes + detail::kTagBytes;
  // Must come before the subtraction below, which would wrap around for a shorter blob. Exactly 40
  // bytes passes and can open to an empty plaintext.
  if (blob.size() < kOverhead) return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  sodium_or_abort();
  std::vector<std::uint8_t> plain(blob.size() - kOverhead);
  unsigned char empty = 0;
  unsigned long long got = 0;
  // libsodium checks the tag before it writes any plaintext.
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plain.empty() ? &empty : plain.data(), &got, nullptr, blob.data() + detail::kNonceBytes,
      blob.size() - detail::kNonceBytes, ad_bytes(label), label.size(), blob.data(), key.bytes.data());
  // A wrong key, a different label and an altered byte all look the same here, so each is Damaged;
  // vault_key_unwrap turns that into WrongSecret for its own blobs.
  if (rc != 0 || got != plain.size()) {
    sodium_memzero(plain.data(), plain.size());
    return std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  }
  return plain;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
  sodium_or_abort();
  crypto_auth_hmacsha256_state state;
  std::array<std::uint8_t, 32> mac{};
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the key, so it is wiped like one.
  sodium_memzero(&state, sizeof state);
  return mac;
}

Key32 hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  // Static storage keeps the bytes alive for the span that points at them. HMAC pads a short key
  // with zeros, so these 32 give the same result as an empty key would.
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  Key32 prk;
  prk.bytes = hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt, ikm);
  return prk;
}

std::vector<std::uint8_t> hkdf_sha256_expand(const Key32& prk, std::string_view info, std::size_t length) {
  constexpr std::size_t kBlock = crypto_auth_hmacsha256_BYTES;
  // The block number is hashed as a single byte, so it may not pass 255: 255 × 32 = 8160.
  if (length > 255 * kBlock) throw std::invalid_argument("HKDF-SHA256: more than 8160 bytes asked");
  sodium_or_abort();
  std::vector<std::uint8_t> out;
  // Reserving the full length keeps the inserts from reallocating, which would leave unwiped key
  // bytes in freed memory.
  out.reserve(length);
  std::array<std::uint8_t, kBlock> block{};
  // For length 50 the first round takes 32 bytes and the second the remaining 18. Length 0 skips
  // the loop and gives an empty result.
  for (std::size_t counter = 1; out.size() < length; ++counter) {
    // T(n) = HMAC(PRK, T(n-1) ‖ info ‖ n)
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.bytes.data(), prk.bytes.size());
    // The first block has no predecessor. From the second on, `block` still holds the previous
    // output, which is why it is wiped only after the loop.
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&state, ad_bytes(info), info.size());
    const auto n = static_cast<unsigned char>(counter);
    crypto_auth_hmacsha256_update(&state, &n, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    const std::size_t take = std::min(kBlock, length - out.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  sodium_memzero(block.data(), block.size());
  return out;
}

// Extract condenses the input key into a pseudorandom key, and expand binds that to `info`, so one
// input key yields unrelated keys for different info texts.
Key32 hkdf_key(const Key32& ikm, std::string_view info) {
  const Key32 prk = hkdf_sha256_extract({}, ikm.bytes);
  std::vector<std::uint8_t> okm = hkdf_sha256_expand(prk, info, 32);
  Key32 key(std::span<const std::uint8_t, 32>(okm.data(), 32));
  // The vector does not wipe itself, unlike Key32, so its copy of the key is cleared once `key`
  // holds it.
  sodium_memzero(okm.data(), okm.size());
  return key;
}

// This differs from hash_key_derive only in the info text, which is what keeps the two keys apart
// although both come from the vault key.
Key32 ids_key_derive(const Key32& vault_key) { return hkdf_key(vault_key, labels::kIdsInfo); }

Key32 hash_key_derive(const Key32& vault_key) { return hkdf_key(vault_key, labels::kHashInfo); }

Key32 recovery_wrap_key(const Key32& recovery_key) {
  return hkdf_key(recovery_key, labels::kRecoveryWrapInfo);
}

std::vector<std::uint8_t> identity_key_seal(const Key32& vault_key, std::string_view account_id,
                                            const Key32& secret) {
  // The account id in the label ties the blob to its account: under another id it will not open,
  // even with the same vault key.
  return aead_seal(vault_key, secret.bytes, label_for(labels::kIdentity, account_id));
}

std::expected<IdentityKeyPair, CryptoError> identity_key_open(const Key32& vault_key,
                                                              std::string_view account_id,
                                                              std::span<const std::uint8_t> sealed,
                                                              std::span<const std::uint8_t, 32> public_key) {
  auto plain = aead_open(vault_key, sealed, label_for(labels::kIdentity, account_id));
  if (!plain) return std::unexpected(plain.error());
  const CryptoError damaged{CryptoErrorKind::Damaged, {}};
  // The tag proves who sealed the bytes, not how many there are, and the memcpy below reads
  // exactly 32.
  if (plain->size() != 32) {
    sodium_memzero(plain->data(), plain->size());
    return std::unexpected(damaged);
  }
  IdentityKeyPair pair;
  std::memcpy(pair.secret.bytes.data(), plain->data(), 32);
  sodium_memzero(plain->data(), plain->size());
  // The public key is recomputed from the opened secret and must equal the published one, so a
  // secret that opens correctly but belongs to another pair is refused. On that path the
  // destructor of `pair` wipes the secret.
  if (crypto_scalarmult_base(pair.public_key.data(), pair.secret.bytes.data()) != 0 ||
      sodium_memcmp(pair.public_key.data(), public_key.data(), 32) != 0)
    return std::unexpected(damaged);
  return pair;
}

std::string invalid_member_key_error() { return "некоректний ключ учасника"; }

Key32 key_random() {
  // libsodium must be initialised before its random source is used, and this may be the first
  // crypto call of the program.
  sodium_or_abort();
  Key32 key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  return key;
}

}  // namespace zarn
