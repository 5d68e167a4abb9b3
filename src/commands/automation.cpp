// AI agents and containers on the server behind a live SSH terminal: which agents it has,
// how to install one, the agent's state hooks, the running containers and pods; and the risks
// a command text carries before the page sends it.
#include "automation/agent_hooks.hpp"
#include "automation/agent_specs.hpp"
#include "automation/ai_detect.hpp"
#include "automation/command_dangers.hpp"
#include "automation/containers.hpp"
#include "automation/remote_probe.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/exec_collect.hpp"
#include "ssh/terminal_session.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using json = Json;

// The session and its saved host are two separate lookups by the same session id, and a session
// with no saved host is refused as not found. The shared pointer stays in the coroutine frame, so
// the session object outlives the detection even if its registry entry is removed meanwhile.
asio::awaitable<Result<json>> ai_detect(Invocation call) {
  auto& state = call.state<AppState>();
  const std::string id = call.args.text("sessionId");
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), id);
  if (!session) co_return std::unexpected(session.error());
  auto host_id = call.state<SessionRegistry>().host_of(id);
  if (!host_id) co_return std::unexpected(AppError::not_found_error("хост"));
  auto tools = co_await detect_ai_tools(call.app, state, clock_of(call.states), *host_id, *session);
  if (!tools) co_return std::unexpected(AppError::invalid_error("Сервер не відповів — спробуйте ще раз"));
  co_return json(*tools);
}

// Needs no live session: the command is picked from the tool's name and the os kept in the saved
// host's row, and it is returned as text, not run.
Result<json> ai_install_command(Invocation& call) {
  auto& state = call.state<AppState>();
  auto host = state.db.with([&](Database& db) { return host_get(db, call.args.text("hostId")); });
  if (!host) return std::unexpected(host.error());
  auto command = ai_install_command_for(call.args.text("tool"), host->os);
  if (!command) return std::unexpected(AppError::invalid_error("Невідомий інструмент"));
  return json(*command);
}

// The optional "set" goes on as it came, so absent, true and false remain three distinct cases for
// agent_hooks_apply.
asio::awaitable<Result<json>> agent_hooks(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto done = co_await agent_hooks_apply(*client, call.args.optional_bool("set"));
  if (!done) co_return std::unexpected(done.error());
  co_return json(*done);
}

asio::awaitable<Result<json>> containers_list(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  // Ten seconds bound the script; without output the page gets a refusal, not an empty list.
  auto out =
      co_await ssh_exec_collect(std::chrono::seconds(10), (*session)->handle.client, container_list_script());
  if (!out)
    co_return std::unexpected(AppError::invalid_error("Сервер не відповів на запит списку контейнерів"));
  // A remote may print bytes in any encoding, while JSON strings must be UTF-8, so invalid
  // sequences are replaced before the parser sees them.
  const auto text =
      replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
  co_return to_json(container_list_parse(text));
}

// Looks at the text alone: no session is looked up and nothing is sent.
Result<json> command_dangers(Invocation& call) {
  return risk_kinds(scan_command_dangers(call.args.text("command")));
}

}  // namespace

// Rows that wait for a server are async; the other two answer from the database or the text
// itself.
void register_automation_commands(CommandRegistry& r) {
  r.add_async("ai_detect", ai_detect);
  r.add_sync("ai_install_command", ai_install_command);
  r.add_async("agent_hooks", agent_hooks);
  r.add_async("containers_list", containers_list);
  r.add_sync("command_dangers", command_dangers);
}

}  // namespace zarn
