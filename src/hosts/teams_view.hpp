// The device's cached picture of the user's teams: one compact JSON text in sync_state
// "teams_view", replaced by the teams refresh of each sync run and read wherever a role, a
// team's name, a member's code or an access end is needed. Reading never fails: anything wrong
// with the stored text reads as the empty view, so a team missing from it is one about which
// no restriction is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"

namespace zarn {

struct MemberView {
  std::string email;
  std::optional<std::string> name;
  std::string role;    // "owner", "admin", "member", "connect"
  std::string status;  // "active", "invited", "waiting_key"
  std::optional<std::string> code;
  std::optional<std::int64_t> expires_at;
  // The listed key is not the one this device pinned for the member: no wrap until confirmed.
  bool key_changed = false;
};

struct TeamView {
  std::string id;
  std::string name;  // may be empty
  std::string role;
  std::string owner_email;
  bool has_key = false;
  std::vector<MemberView> members;
  bool logs_all = false;
  std::optional<std::int64_t> expires_at;
};

struct InviteView {
  std::string team_id;
  std::string invited_by;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
};

// A team deleted on the service; the teams fetch reads the same record.
struct DeletedTeam {
  std::string team_id;
  std::string by;
  std::string reason;
  std::int64_t at = 0;
};

struct TeamsView {
  std::vector<TeamView> teams;
  std::vector<InviteView> invites;
  std::optional<std::string> my_code;
  std::int64_t server_offset = 0;
  std::vector<DeletedTeam> deleted;
};

inline constexpr std::string_view kTeamsViewKey = "teams_view";

// The caller holds the database lock.
TeamsView teams_view_load(Database& db);
// Appends the compact text: every field, in the order of the structs above, absent values null.
void teams_view_to_json(const TeamsView& view, std::string& out);
// Stores the view under the caller's database lock; a storage failure is dropped.
void teams_view_store(Database& db, const TeamsView& view);
// The first team with exactly this id.
const TeamView* teams_view_find(const TeamsView& view, std::string_view team_id);

}  // namespace zarn
