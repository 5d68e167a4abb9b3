// Host groups and the hosts' list positions. The caller holds the database mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "hosts/host_types.hpp"

namespace zarn {

struct GroupRow {
  std::string id;
  std::string name;
  std::int64_t sort_order = 0;
  std::optional<std::string> team_id;
};

ordered_json group_row_serialize(const GroupRow& g);
Result<std::vector<GroupRow>> groups_list(Database& db);
// Outer none: no such group. Inner none: a personal group.
Result<std::optional<std::optional<std::string>>> group_team_id(Database& db, std::string_view id);
Result<void> group_delete(Database& db, std::string_view id);
// Moves the group and every host in it to `team_id` (none: personal).
Result<void> group_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id);
// Creates the group at the end of the list, or renames an existing one (keeping its place and
// team). A blank name is invalid "Вкажіть назву групи".
Result<GroupRow> ensure_group(Database& db, const std::optional<std::string>& id, std::string_view name);
// Positions 10, 20, 30, … in list order, in one transaction; all or nothing.
Result<void> hosts_reorder(Database& db, const std::vector<std::string>& ids);

}  // namespace zarn
