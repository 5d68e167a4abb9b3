// Whether saved hosts answer, for the marks beside them in the host list.
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "reach/host_reach.hpp"

namespace zarn {
namespace {

// The placed resolver and limits where a test put them, else the system's and the usual ones.
ReachSetup reach_setup_of(const ManagedStates& states) {
  ReachSetup setup;
  setup.resolver = states.get<ReachResolver>();
  if (!setup.resolver) setup.resolver = system_reach_resolver();
  setup.clock = clock_of(states);
  if (auto limits = states.get<ReachLimits>()) setup.limits = *limits;
  return setup;
}

asio::awaitable<Result<Json>> hosts_reach(Invocation call) {
  auto& state = call.state<AppState>();
  const std::vector<std::string>& ids = call.args.texts("hostIds");
  // The database only for the loads: the probes run without it.
  std::vector<ReachTarget> targets = state.db.with([&](Database& db) {
    std::vector<ReachTarget> kept;
    for (std::size_t i = 0; i < ids.size() && i < kReachMaxIds; ++i) {
      auto host = host_get(db, ids[i]);
      if (!host) continue;
      if (auto target = reach_target_of(*host)) kept.push_back(std::move(*target));
    }
    return kept;
  });
  const asio::any_io_executor executor = call.runtime.executor();
  ReachSetup setup = reach_setup_of(call.states);
  auto results = co_await hosts_reach_run(executor, std::move(targets), std::move(setup));
  Json out = Json::array();
  for (const ReachResult& r : results) out.push_back(reach_result_json(r));
  co_return out;
}

}  // namespace

void register_reach_commands(CommandRegistry& r) { r.add_async("hosts_reach", hosts_reach); }

}  // namespace zarn
