// The passwords that command lines, URLs, assignments and HTTP headers carry, as session logs
// redact them, and a quick scan of which patterns can match a line at all.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace zarn {

// In this order; group 1 is the context, group 2 the secret.
inline constexpr std::array<const char*, 11> kLogCommandPatterns{{
    R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s:@]+:)([^/\s@]+)@)",
    R"((\bsshpass\b.*?\s-p\s*)(\S+))",
    R"((\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b.*?\s-p)(\S+))",
    R"(((?:\s-u\s*|\s--user[= ])[^\s:]+:)(\S+))",
    R"((\s-U\s*[^\s%]+%)(\S+))",
    R"((\bpass:)(\S+))",
    // htpasswd's batch mode takes the password as the command's last word.
    R"((\bhtpasswd\b[^;&|]*?\s-[a-zA-Z]*b[a-zA-Z]*\s(?:[^;&|]*\s)?)([^\s;&|]+))",
    R"((\bredis-cli\b.*?\s(?:-a|--pass)\s+)(\S+))",
    R"((\bdocker\s+login\b.*?\s-p\s*)(\S+))",
    // Any name that holds one of these words, as shells and env files assign it. The letters
    // are spelt out: a folding of (?i) would also take U+017F for s and U+212A for k.
    R"((\b[A-Za-z0-9_]*(?:[Pp][Aa][Ss][Ss]|[Ss][Ee][Cc][Rr][Ee][Tt]|[Tt][Oo][Kk][Ee][Nn])[A-Za-z0-9_]*=["']?)([^\s"'&;|]{3,}))",
    R"(((?i:authorization):\s*[Bb][Aa][Ss][Ii][Cc]\s+)([A-Za-z0-9+/=]+))",
}};

using CommandCandidates = std::array<bool, kLogCommandPatterns.size()>;

inline bool none_of(const CommandCandidates& c) {
  return std::none_of(c.begin(), c.end(), [](bool b) { return b; });
}

// A pattern marked false matches nowhere in `text` (each is looked for by a piece that every
// match of it contains); one marked true may still match nowhere.
CommandCandidates command_candidates(std::string_view text);

}  // namespace zarn
