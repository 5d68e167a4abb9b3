// The team role checks made before a team's item changes or a team host's secret is used. They
// decide from the cached teams view; the service checks roles again on its side.
#pragma once

#include <optional>
#include <string>

#include "core/database.hpp"

namespace zarn {

// A refusal text when the user may not change items of `team_id`; nothing otherwise (no team
// given, or the team is unknown: the service re-checks writes). The caller holds the database
// lock.
std::optional<std::string> team_write_denied(Database& db, const std::optional<std::string>& team_id);

// Whether a saved secret of a host of `team_id` may not be shown or pasted: a team the view does
// not list counts as refused here, since nothing re-checks a secret once it is out. The caller
// holds the database lock.
bool team_secret_denied(Database& db, const std::optional<std::string>& team_id);

}  // namespace zarn
