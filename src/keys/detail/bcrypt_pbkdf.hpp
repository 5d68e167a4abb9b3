// bcrypt_pbkdf, the key derivation of passphrase-protected openssh-key-v1 files, on a small
// Blowfish of our own (libssh has one inside but does not export it; OpenSSL's Blowfish has
// no expensive key schedule).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zarn {

// Fills `out` (1 to 1024 bytes) as OpenSSH's bcrypt_pbkdf does. False for an empty
// passphrase or salt, zero rounds or a bad output size, as OpenSSH refuses them too.
bool bcrypt_pbkdf(std::string_view passphrase, std::span<const unsigned char> salt, std::uint32_t rounds,
                  std::span<unsigned char> out);

}  // namespace zarn
