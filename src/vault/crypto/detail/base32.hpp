// RFC 4648 Base32 without padding, for the recovery key text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn::detail {

// Appends the encoding of `bytes` to `out` (reserve first: a secret must not be reallocated).
void base32_append(std::span<const std::uint8_t> bytes, std::string& out);
// Decodes `text` into exactly `out.size()` bytes; false for any other length, a character
// outside "A"–"Z", "2"–"7", or unused trailing bits that are not zero.
bool base32_decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace zarn::detail
