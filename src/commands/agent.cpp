// The SSH agent check of the settings: where the agent answers and which plain keys it
// holds. Reads no state.
#include "agent/agent_client.hpp"
#include "commands/registry.hpp"
#include "ssh/hop.hpp"

namespace zarn {
namespace {

// The agent talk blocks (bounded by its reply timeout), so it gets a thread of its own
// rather than one of the runtime's.
asio::awaitable<Result<Json>> agent_info(Invocation) {
  co_return co_await run_on_own_thread([]() -> Result<Json> {
    auto info = ssh_agent_keys();
    if (!info) return std::unexpected(AppError::connection_error(info.error()));
    return info->to_json();
  });
}

}  // namespace

void register_agent_commands(CommandRegistry& r) { r.add_async("agent_info", agent_info); }

}  // namespace zarn
