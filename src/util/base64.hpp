// Standard Base64 with padding (RFC 4648).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

std::string base64_encode(std::span<const unsigned char> bytes);
// Nothing for text that is not canonical padded Base64.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace zarn
