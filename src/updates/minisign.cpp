/*
 * Parses minisign keys and signatures, plain or wrapped in Base64, and checks them with libsodium.
 * Parsing settles only shape and lengths; proof comes from two Ed25519 checks, one over the
 * signature plus trusted comment and one over the file's hash. Verifying a file runs the comment
 * check first, so success means both hold under the same key.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "util/base64.hpp"

namespace zarn {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix. What follows it is the exact text the global signature
// covers, so one character more or less would fail the check.
constexpr std::string_view kTrusted = "trusted comment: ";

// A final newline adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // Every carriage return at a line's end goes: a line read back reads the same, whatever
    // end of line the file was written with.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A text that is neither form may be the Base64 of one; decoded at most once.
std::optional<std::string> unwrapped(std::string_view text) {
  auto trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  auto bytes = base64_decode(trimmed);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<MinisignKey> key_line(std::string_view line) {
  auto bytes = base64_decode(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // before the first bytes are read.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::optional<MinisignKey> read_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() == 1) return key_line(lines[0]);
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) return key_line(lines[1]);
  return std::nullopt;
}

std::optional<MinisignSignature> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  // The final newline is already absorbed by lines_of, so an empty fifth line is one extra blank
  // line, which is tolerated; two are not.
  if (lines.size() == 5 && lines[4].empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::nullopt;
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all. The
  // global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature out;
  if ((*sig)[0] != 'E') return std::nullopt;
  // The legacy mark is still parsed, so that minisign_trusted_comment can answer with `legacy`
  // rather than `malformed`.
  if ((*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[1] != 'd')
    return std::nullopt;
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

}  // namespace

std::string_view minisign_error_text(MinisignError e) {
  switch (e) {
    case MinisignError::malformed:
      return "the signature is not in minisign form";
    case MinisignError::other_key:
      return "the package is signed by another key";
    case MinisignError::bad_signature:
      return "the signature does not match the package";
    case MinisignError::legacy:
      return "the signature is not prehashed";
  }
  return "";
}

std::optional<MinisignKey> minisign_read_key(std::string_view text) {
  // The plain form is tried first. A bare key line is 56 Base64 characters for 42 bytes; wrapped
  // once more it decodes to 56 bytes, fails the size test and is unwrapped below.
  if (auto key = read_key(text)) return key;
  if (auto inner = unwrapped(text)) return read_key(*inner);
  return std::nullopt;
}

std::optional<MinisignSignature> minisign_read_signature(std::string_view text) {
  if (auto sig = read_signature(text)) return sig;
  if (auto inner = unwrapped(text)) return read_signature(*inner);
  return std::nullopt;
}

std::optional<MinisignError> minisign_trusted_comment(const MinisignKey& key, std::string_view signature,
                                                      std::string& comment) {
  // Repeated calls are fine: sodium_init returns 1 when already set up, and only a negative result
  // is a failure.
  if (sodium_init() < 0) return MinisignError::bad_signature;
  auto sig = minisign_read_signature(signature);
  if (!sig) return MinisignError::malformed;
  // The legacy form makes the verifier hold the whole file before anything can be checked.
  if (!sig->prehashed) return MinisignError::legacy;
  // A matching id proves nothing alone; it gives a wrong key its own error before the signature
  // check.
  if (sig->key_id != key.key_id) return MinisignError::other_key;
  // The trusted comment is signed together with the file's signature.
  std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // 30-byte comment makes 94 bytes.
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0)
    return MinisignError::bad_signature;
  // `comment` is written only on success and keeps its old content on every error.
  comment = std::move(sig->trusted_comment);
  return std::nullopt;
}

std::optional<MinisignError> minisign_verify(const MinisignKey& key, std::string_view signature,
                                             std::span<const unsigned char> file) {
  std::string comment;
  if (auto bad = minisign_trusted_comment(key, signature, comment)) return bad;
  // The same text was just parsed inside the comment check, so a value is present here.
  auto sig = minisign_read_signature(signature);
  // The full 64-byte length matters: BLAKE2b mixes the output length into the hash, so a shorter
  // digest would not be a prefix of this one and would not verify.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, file.data(), file.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest, key.public_key.data()) != 0)
    return MinisignError::bad_signature;
  return std::nullopt;
}

}  // namespace zarn
