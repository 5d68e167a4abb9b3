// minisign public keys and signatures, and the check of a signed file against them. Both the
// prehashed form ("ED": Ed25519 over the BLAKE2b-512 of the file) and the legacy form ("Ed":
// Ed25519 over the file itself) are read, but only the prehashed one verifies; the trusted
// comment is checked as minisign does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

enum class MinisignError {
  malformed,      // not a key or signature in minisign's form
  other_key,      // signed by a key with another id
  bad_signature,  // the file or the trusted comment does not match the signature
  legacy,         // the legacy form, which signs the file's bytes rather than their hash
};

std::string_view minisign_error_text(MinisignError e);

// A public key as minisign writes it: the file (an "untrusted comment:" line and the key
// line), the key line alone, or either of those in Base64 (the form a build setting carries).
std::optional<MinisignKey> minisign_read_key(std::string_view text);

// A signature file (four lines; the last newline optional), or the same in Base64.
std::optional<MinisignSignature> minisign_read_signature(std::string_view text);

// Nothing, with the trusted comment in `comment`, when the signature is prehashed and its
// global signature by `key` holds. It needs no file, so what the comment says can be trusted
// before the file is fetched.
std::optional<MinisignError> minisign_trusted_comment(const MinisignKey& key, std::string_view signature,
                                                      std::string& comment);

// Nothing when `file` is exactly what `key` signed, in the prehashed form, with the trusted
// comment it carries.
std::optional<MinisignError> minisign_verify(const MinisignKey& key, std::string_view signature,
                                             std::span<const unsigned char> file);

}  // namespace zarn
