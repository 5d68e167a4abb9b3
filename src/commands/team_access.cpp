// The end of a member's access by its period, checked from the cached teams view alone: no
// network, sign-in or open vault needed, so an access ends on time offline too.
#include "vault/teams/team_access.hpp"

#include <algorithm>
#include <mutex>

#include "commands/detail/host_secrets.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/teams/team_purge.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

asio::awaitable<Result<Json>> team_access_check(Invocation call) {
  auto& app = call.state<AppState>();
  auto clock = clock_of(call.states);
  const TeamsView view = app.db.with([](Database& db) { return teams_view_load(db); });
  auto expired = teams_expired(view.teams, trusted_now(*clock, view.server_offset));
  if (expired.empty()) co_return Json::array();

  auto pairs = team_hosts_collect(app);
  auto ended = co_await team_cutoff_run(call.runtime, call.states, std::move(expired), std::move(pairs), {},
                                        view.server_offset);

  // Read again: a sync run may have stored a new view during the cut-off.
  auto fresh = app.db.with([](Database& db) { return teams_view_load(db); });
  auto gone = teams_expired(fresh.teams, trusted_now(*clock, fresh.server_offset));
  if (!gone.empty()) {
    // The credential store may wait; in turn with host saves, so none writes an entry back.
    auto purge = [&call, &gone] {
      std::lock_guard turn(host_secrets_turn());
      StoreHostSecrets secrets(call.states);
      for (const auto& team : gone)
        team_local_purge(call.state<AppState>().db, secrets, call.state<VaultState>().keys_dir, team.id);
      return true;
    };
    (void)co_await call.runtime.blocking(std::move(purge));
    std::erase_if(fresh.teams, [&gone](const TeamView& team) {
      return std::ranges::any_of(gone, [&team](const TeamView& g) { return g.id == team.id; });
    });
    app.db.with([&fresh](Database& db) { teams_view_store(db, fresh); });
  }
  co_return team_ended_to_json(ended);
}

}  // namespace

void register_team_access_commands(CommandRegistry& r) {
  r.add_async("team_access_check", team_access_check);
}

}  // namespace zarn
