// The end of a member's access on this device: the trusted clock every expiry decision uses
// (the service's time once known, carried on by the boot clock, so turning the computer's clock
// back cannot extend an access), the expiry check the page runs from the cached view alone, and
// the cut-off shared with the sync run, which closes the sessions and stops the tunnels of an
// ended team's hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

class Runtime;

struct TeamEnded {
  std::string team_id;
  std::string name;
  bool expired = false;
  std::vector<std::string> host_ids;
  std::optional<std::string> deleted_by;
  std::optional<std::string> deleted_reason;
};

// (host id, team id) of every saved host of a team, in catalogue order.
using TeamHostPairs = std::vector<std::pair<std::string, std::string>>;

// Records the service's `now` of a team list that carried one, against the boot clock.
void server_time_anchor_set(const Clock& clock, std::int64_t server_now);
// The device's seconds plus `server_offset`, but never earlier than the anchored service time
// carried on by the boot clock.
std::int64_t trusted_now(const Clock& clock, std::int64_t server_offset);

// Copies of the teams whose `expires_at` is set and not after `now`, in view order.
std::vector<TeamView> teams_expired(const std::vector<TeamView>& teams, std::int64_t now);
// An empty list when the hosts cannot be read.
TeamHostPairs team_hosts_collect(AppState& app);

// Closes every live SSH and telnet session of the ended teams' hosts (each close bounded) and
// stops their tunnels; one record per ended team, in order.
asio::awaitable<std::vector<TeamEnded>> team_cutoff_run(Runtime& runtime, const ManagedStates& states,
                                                        std::vector<TeamView> ended, TeamHostPairs pairs,
                                                        std::vector<DeletedTeam> deleted,
                                                        std::int64_t server_offset);

// [{"team_id","name","expired","host_ids","deleted_by","deleted_reason"}, …], absent values null.
Json team_ended_to_json(const std::vector<TeamEnded>& ended);

}  // namespace zarn
