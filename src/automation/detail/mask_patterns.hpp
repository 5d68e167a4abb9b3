// The patterns mask_secrets looks for, and a quick scan of which of them can match a text at
// all, so that text holding no candidate costs one pass instead of ten searches.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace zarn {

// In this order; patterns 2 to 8 stand as whole words.
inline constexpr std::array<const char*, 9> kMaskTokenPatterns{{
    "-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?s:.*?)-----END [A-Z0-9 ]*PRIVATE KEY-----",
    R"(\bAKIA[A-Z0-9]{16}\b)",
    R"(\bgh[pousr]_[A-Za-z0-9]{30,}\b)",
    R"(\bgithub_pat_[A-Za-z0-9_]{40,}\b)",
    R"(\bxox[abprs]-[A-Za-z0-9-]{10,}\b)",
    R"(\bsk-(?:ant-)?[A-Za-z0-9_-]{20,}\b)",
    R"(\bglpat-[A-Za-z0-9_-]{20,}\b)",
    R"(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)",
    R"((?i)(?:authorization:\s*bearer\s+|bearer\s+)[A-Za-z0-9._~+/=-]{16,})",
}};

// Group 1 the name part, group 2 the value.
inline constexpr const char* kMaskAssignmentPattern =
    R"((?i)((?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key)["']?\s*[=:]\s*["']?|--password[= ]["']?)([^\s"'&;]{3,}))";

struct MaskCandidates {
  std::array<bool, kMaskTokenPatterns.size()> token{};
  bool assignment = false;
  bool any() const {
    return assignment || std::any_of(token.begin(), token.end(), [](bool b) { return b; });
  }
};

// A pattern marked false matches nowhere in `text` (each is looked for by a piece that every
// match of it contains); one marked true may still match nowhere.
MaskCandidates mask_candidates(std::string_view text);

}  // namespace zarn
