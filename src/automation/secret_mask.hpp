// Masks the secrets in a text before it leaves the computer or is stored: the caller's saved
// secrets, well-known token shapes and name=value assignments become numbered placeholders.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret_text.hpp"

namespace zarn {

// "‹SECRET_n›" stands for `value` wherever it stood in the masked text.
struct SecretReplacement {
  std::string placeholder;
  SecretText value;
};

struct MaskResult {
  std::string text;
  // In the order the values were first masked; every value and placeholder is distinct.
  std::vector<SecretReplacement> replacements;
};

// Saved secrets of more than 3 characters (longest first), then the token patterns in their
// order, then the value of each assignment. Numbering starts at `first_number` in every call (a
// second text of one request goes on after the first's). Pure; any thread, many calls at once.
MaskResult mask_secrets(std::string_view text, std::span<const std::string_view> saved_secrets,
                        std::size_t first_number = 1);

// False when mask_secrets would give the text back unchanged, found by a few scans for what
// every secret it looks for contains; true is no promise that it finds one.
bool mask_secrets_may_find(std::string_view text, std::span<const std::string_view> saved_secrets);

}  // namespace zarn
