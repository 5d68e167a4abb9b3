// PuTTY private key files (.ppk), versions 2 (SHA-1 MAC) and 3 (Argon2 key derivation,
// SHA-256 MAC), unencrypted or aes256-cbc. libssh reads neither.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "keys/key_file.hpp"

namespace zarn {

// True for text that starts like a .ppk file ("PuTTY-User-Key-File-").
bool is_ppk_text(std::string_view text);

// Decodes an ed25519, ecdsa-sha2-nistp256/384/521 or ssh-rsa key. A MAC that does not match
// is a damaged file, or with a passphrase given most likely the wrong passphrase.
std::expected<DecodedKey, KeyDecodeError> ppk_decode(std::string_view text,
                                                     std::optional<std::string_view> passphrase,
                                                     const KdfLimits& limits = {});

}  // namespace zarn
