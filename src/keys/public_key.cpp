/*
 * Turns the text line of a public key into an algorithm name and a decoded blob, and back into a
 * line or a fingerprint. Parsing refuses a line whose blob does not name the same algorithm, so
 * the two fields of a parsed key agree.
 */
#include "keys/public_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<PublicKey> PublicKey::parse(std::string_view line) {
  const std::string t = trim(line);
  std::string_view s = t;
  // With no blank in the line this is its whole length, so the Base64 part comes out empty and the
  // line is refused below.
  const auto a_end = std::find_if(s.begin(), s.end(), ascii_space) - s.begin();
  const std::string_view algorithm = s.substr(0, a_end);
  s.remove_prefix(a_end);
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  // Whatever follows the second word is the comment and is dropped here.
  const auto b_end = std::find_if(s.begin(), s.end(), ascii_space) - s.begin();
  const std::string_view b64 = s.substr(0, b_end);
  if (algorithm.empty() || b64.empty()) return std::nullopt;
  auto blob = base64_decode(b64);
  if (!blob) return std::nullopt;
  wire::Reader r(*blob);
  std::string_view inner;
  if (!r.view(inner) || inner != algorithm) return std::nullopt;
  if (algorithm == "ssh-ed25519") {
    // The one shape we can check fully without a key library: exactly a 32-byte point.
    wire::Bytes point;
    if (!r.bytes(point) || point.size() != 32 || !r.done()) return std::nullopt;
  } else if (r.done()) {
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
  // 32 digest bytes make 44 Base64 characters ending in one "=", so 43 remain.
  std::string b64 = base64_encode(digest);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

}  // namespace zarn
