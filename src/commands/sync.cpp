// The sync commands: one sync run on the page's call, and sync switched on or off here.
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "vault/sync_run.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

// The invocation is taken by value, so it stays in the coroutine's frame while the sync is
// awaited.
asio::awaitable<Result<Json>> sync_now(Invocation call) {
  const Json& given = call.args.json("settings");
  std::optional<nlohmann::json> settings;
  // Written out as text and parsed again to get a plain nlohmann::json from the argument's Json. A
  // null argument skips this, and sync_run receives nullopt instead of a JSON null.
  if (!given.is_null()) settings = nlohmann::json::parse(given.dump());
  auto run = sync_run(call.runtime, call.states, call.state<VaultState>(), call.state<AppState>(),
                      call.state<AuthState>(), std::move(settings));
  auto report = co_await std::move(run);
  if (!report) co_return error_of(report);
  co_return sync_report_to_json(*report);
}

// Answers null once the switch is stored, or the error that sync_enabled_set gave.
Result<Json> sync_set_enabled(Invocation& call) {
  auto set = sync_enabled_set(call.state<VaultState>(), call.state<AppState>(), call.args.boolean("enabled"));
  if (!set) return error_of(set);
  return nullptr;
}

}  // namespace

void register_sync_commands(CommandRegistry& r) {
  r.add_async("sync_now", sync_now);
  r.add_sync("sync_set_enabled", sync_set_enabled);
}

}  // namespace zarn
