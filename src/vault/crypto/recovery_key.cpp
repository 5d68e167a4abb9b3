// The recovery key's text: "ZARN-" and 11 groups of 5 Base32 characters over the key and two
// check bytes, read back forgivingly so that a user can type it from paper.
#include <sodium.h>

#include <cstring>

#include "util/secret_text.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/crypto/detail/base32.hpp"

namespace zarn {
namespace {

constexpr std::string_view kPrefix = "ZARN";
constexpr std::size_t kBufferBytes = 34;  // key and 2 check bytes
constexpr std::size_t kDataChars = 55;    // Base32 of kBufferBytes
constexpr std::size_t kGroup = 5;

// Key bytes followed by the first two bytes of their SHA-256.
void fill_check_bytes(std::span<std::uint8_t, kBufferBytes> buffer) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), buffer.data(), 32);
  buffer[32] = digest[0];
  buffer[33] = digest[1];
  sodium_memzero(digest.data(), digest.size());
}

}  // namespace

std::string recovery_key_format(const Key32& recovery_key) {
  std::array<std::uint8_t, kBufferBytes> buffer{};
  std::memcpy(buffer.data(), recovery_key.bytes.data(), 32);
  fill_check_bytes(buffer);
  std::string data;
  data.reserve(kDataChars);
  detail::base32_append(buffer, data);
  sodium_memzero(buffer.data(), buffer.size());

  std::string text;
  text.reserve(kPrefix.size() + kDataChars + kDataChars / kGroup);
  text += kPrefix;
  for (std::size_t i = 0; i < data.size(); i += kGroup) {
    text += '-';
    text.append(data, i, kGroup);
  }
  secret_wipe(data);
  return text;
}

std::expected<Key32, CryptoError> recovery_key_parse(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;  // bytes of a non-ASCII character
    if (c >= 'a' && c <= 'z') {
      normal.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      // 0, 1 and 8 are not Base32 digits; a reader takes them for the letters they look like.
      normal.push_back(c == '0' ? 'O' : c == '1' ? 'I' : c == '8' ? 'B' : c);
    }
  }
  // The prefix goes only when what is left is exactly the key's length: the key's own text may
  // begin with the same four letters.
  std::string_view data = normal;
  if (data.size() == kPrefix.size() + kDataChars && data.starts_with(kPrefix))
    data.remove_prefix(kPrefix.size());

  std::array<std::uint8_t, kBufferBytes> buffer{};
  bool ok = detail::base32_decode_exact(data, buffer);
  secret_wipe(normal);
  if (ok) {
    std::array<std::uint8_t, kBufferBytes> expected{};
    std::memcpy(expected.data(), buffer.data(), 32);
    fill_check_bytes(expected);
    ok = expected[32] == buffer[32] && expected[33] == buffer[33];
    sodium_memzero(expected.data(), expected.size());
  }
  if (!ok) {
    sodium_memzero(buffer.data(), buffer.size());
    return std::unexpected(CryptoError{CryptoErrorKind::RecoveryTypo, {}});
  }
  Key32 key(std::span<const std::uint8_t, 32>(buffer.data(), 32));
  sodium_memzero(buffer.data(), buffer.size());
  return key;
}

}  // namespace zarn
