// Applying the items of a backup to this device: kinds in apply order, whatever belongs to a
// team left alone, nothing deleted.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vault/backup/backup_file.hpp"
#include "vault/engine/local_store.hpp"

namespace zarn {

struct RestoreReport {
  std::map<std::string, std::uint64_t> counts;  // applied, per kind text
  std::uint64_t skipped = 0;                    // team-owned, declined or failed
  std::vector<std::string> errors;              // item failures, the jump fix-up, the apply messages
  std::optional<nlohmann::json> settings;       // the last settings item applied
};

// Whether the item's local counterpart belongs to a team: the host with its id, the host a
// tunnel names, the group, snippet, note or variable with its id. A lookup that fails counts
// as not team-owned. The caller holds the database lock.
bool item_team_owned(Database& db, const Item& item);

// Applies `items` in the personal scope; every item counts once, in `counts` or in `skipped`.
// Blocks (the credential store, files); takes the database lock per item, never across a
// credential-store call.
RestoreReport backup_restore_items(ApplyContext& ctx, std::vector<Item> items);

// {"counts", "skipped", "errors", "settings"}.
nlohmann::ordered_json restore_report_json(const RestoreReport& report);

}  // namespace zarn
