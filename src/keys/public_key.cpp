#include "keys/public_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t'; }

// Reads one SSH wire string (uint32 big-endian length, bytes) at `at`.
std::optional<std::string_view> wire_string(std::span<const unsigned char> blob, std::size_t& at) {
  if (blob.size() - at < 4) return std::nullopt;
  const std::size_t n = (std::size_t{blob[at]} << 24) | (std::size_t{blob[at + 1]} << 16) |
                        (std::size_t{blob[at + 2]} << 8) | std::size_t{blob[at + 3]};
  at += 4;
  if (blob.size() - at < n) return std::nullopt;
  std::string_view s(reinterpret_cast<const char*>(blob.data() + at), n);
  at += n;
  return s;
}

}  // namespace

std::optional<PublicKey> PublicKey::parse(std::string_view line) {
  const std::string t = trim(line);
  std::string_view s = t;
  const auto a_end = std::find_if(s.begin(), s.end(), ascii_space) - s.begin();
  const std::string_view algorithm = s.substr(0, a_end);
  s.remove_prefix(a_end);
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  const auto b_end = std::find_if(s.begin(), s.end(), ascii_space) - s.begin();
  const std::string_view b64 = s.substr(0, b_end);
  if (algorithm.empty() || b64.empty()) return std::nullopt;
  auto blob = base64_decode(b64);
  if (!blob) return std::nullopt;
  std::size_t at = 0;
  const auto inner = wire_string(*blob, at);
  if (!inner || *inner != algorithm) return std::nullopt;
  if (algorithm == "ssh-ed25519") {
    // The one shape we can check fully without a key library: exactly a 32-byte point.
    const auto point = wire_string(*blob, at);
    if (!point || point->size() != 32 || at != blob->size()) return std::nullopt;
  } else if (at == blob->size()) {
    return std::nullopt;  // a type name and no key material
  }
  return PublicKey{std::string(algorithm), std::move(*blob)};
}

std::string PublicKey::openssh_line() const { return algorithm + " " + base64_encode(blob); }

std::string PublicKey::fingerprint() const {
  static const int init = sodium_init();
  (void)init;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, blob.data(), blob.size());
  std::string b64 = base64_encode(digest);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

}  // namespace zarn
