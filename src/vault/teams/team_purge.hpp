// What leaving a team's circle does on this device: reminders to change the secrets a removed
// member could read, and the removal of all of a team's local rows with their hosts' stored
// secrets and key files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/database.hpp"
#include "core/result.hpp"
#include "util/guarded.hpp"
#include "vault/engine/local_store.hpp"

namespace zarn {

// One reminder per team host and kind ("password", "passphrase", "key", "proxy") that the
// member could read; one that exists already stays as it is. The caller holds the database
// lock. The number of rows inserted.
Result<std::int64_t> secret_reminders_add(Database& db, std::string_view team_id, std::string_view email,
                                          std::int64_t created_at);

// The team's rows, then for each of its hosts both credential entries and "<host>.key". Reports
// nothing: a failing step is skipped and the rest still runs. Takes the database lock itself,
// only for the rows.
void team_local_purge(Guarded<Database>& db, HostSecrets& secrets, const std::filesystem::path& keys_dir,
                      std::string_view team_id);

}  // namespace zarn
