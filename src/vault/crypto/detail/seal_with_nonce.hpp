// The seal with the nonce given rather than drawn. Only `aead_seal` and the tests that pin the
// label texts with fixed blobs call it: a repeated nonce under one key gives the key away.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vault/crypto/crypto.hpp"

namespace zarn::detail {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

std::vector<std::uint8_t> aead_seal_with_nonce(const Key32& key,
                                               std::span<const std::uint8_t, kNonceBytes> nonce,
                                               std::span<const std::uint8_t> plaintext,
                                               std::string_view label);

}  // namespace zarn::detail
