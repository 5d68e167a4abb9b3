// Writing one validated HostInput into `hosts`: insert, or update the row with the same id,
// with the per-kind column rules; then the AI settings. Secrets, flags, team, OS guess and AI
// detection are not touched here.
#pragma once

#include "core/database.hpp"
#include "hosts/host_input.hpp"

namespace zarn {

// Returns the host id. The caller holds the database mutex and has validated the input.
Result<std::string> host_upsert(Database& db, const HostInput& in);

// Tags as stored: cleaned, empty ones and repeats dropped, at most 16.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// AI settings as stored, or none when an SSH host has neither an agent nor an upload folder.
std::optional<HostAi> normalize_host_ai(const HostAi& ai, HostKind kind);

}  // namespace zarn
