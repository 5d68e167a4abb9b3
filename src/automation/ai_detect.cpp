/*
 * Asks the remote host over the session's own client, parses the reply into a tool list and saves
 * it with the time in the host's row.
 */
#include "automation/ai_detect.hpp"

#include "automation/agent_specs.hpp"
#include "automation/remote_probe.hpp"
#include "core/state.hpp"
#include "hosts/host_types.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {

asio::awaitable<std::optional<std::vector<std::string>>> detect_ai_tools(
    AppHandle& app, AppState& state, std::shared_ptr<Clock> clock, std::string host_id,
    std::shared_ptr<SshSession> session) {
  // A session without a terminal is turned away before anything runs remotely.
  if (!session || !session->terminal) co_return std::nullopt;
  auto out = co_await remote_script_run(session->handle.client, agent_tools_probe());
  if (!out) co_return std::nullopt;
  auto tools = ai_detect_parse(*out);
  if (!tools) co_return std::nullopt;
  const AiSeen seen{*tools, clock->unix_seconds()};
  // False when prepare or run fails, which only skips the event; the list is still returned.
  const bool stored = state.db.with([&](Database& db) {
    auto st = db.prepare("UPDATE hosts SET ai_seen = ?2 WHERE id = ?1");
    if (!st) return false;
    st->bind(1, host_id).bind(2, to_json(seen).dump());
    return st->run().has_value();
  });
  if (stored) app.emit("zarn://hosts-changed", nullptr);
  co_return tools;
}

}  // namespace zarn
