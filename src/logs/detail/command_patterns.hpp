// The passwords that command lines and URLs carry, as session logs redact them, and a quick
// scan of which patterns can match a line at all.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace zarn {

// In this order; group 1 is the context, group 2 the secret.
inline constexpr std::array<const char*, 6> kLogCommandPatterns{{
    R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s:@]+:)([^/\s@]+)@)",
    R"((\bsshpass\b.*?\s-p\s*)(\S+))",
    R"((\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b.*?\s-p)(\S+))",
    R"(((?:\s-u\s*|\s--user[= ])[^\s:]+:)(\S+))",
    R"((\s-U\s*[^\s%]+%)(\S+))",
    R"((\bpass:)(\S+))",
}};

using CommandCandidates = std::array<bool, kLogCommandPatterns.size()>;

inline bool none_of(const CommandCandidates& c) {
  return std::none_of(c.begin(), c.end(), [](bool b) { return b; });
}

// A pattern marked false matches nowhere in `text` (each is looked for by a piece that every
// match of it contains); one marked true may still match nowhere.
CommandCandidates command_candidates(std::string_view text);

}  // namespace zarn
