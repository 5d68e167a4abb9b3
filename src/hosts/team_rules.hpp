// The seam to team roles. Teams arrive with the teams area; until then every item is personal
// and nothing is denied.
#pragma once

#include <optional>
#include <string>

#include "core/database.hpp"

namespace zarn {

// A refusal text when the user may not change items of `team_id`; nothing otherwise (no team
// given, or the team is unknown).
inline std::optional<std::string> team_write_denied(Database&, const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace zarn
