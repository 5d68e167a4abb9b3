// What the server behind a live SSH terminal tells about itself, each over an exec channel of
// its own beside the terminal: its load, the commands its shell can run and the shell's folder.
#include "automation/remote_commands.hpp"
#include "automation/remote_probe.hpp"
#include "automation/session_resources.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/exec_collect.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {
namespace {

using json = Json;

// The page polls this every few seconds; a slow server must not hold a poll longer.
constexpr auto kResourcesLimit = std::chrono::seconds(3);

asio::awaitable<Result<json>> session_resources(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  const auto no_answer = AppError::invalid_error("сервер не відповів");
  if (!(*session)->terminal || !(*session)->handle.client) co_return std::unexpected(no_answer);
  auto out =
      co_await ssh_exec_collect(kResourcesLimit, (*session)->handle.client, session_resources_script());
  if (!out) co_return std::unexpected(no_answer);
  auto figures =
      session_resources_parse(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
  if (!figures) co_return nullptr;
  co_return to_json(*figures);
}

// A server that gives nothing still has a shell with its built-ins.
asio::awaitable<Result<json>> session_commands(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  auto out = co_await remote_script_run((*session)->handle.client, remote_commands_script());
  co_return json(remote_commands_parse(out.value_or(std::string())));
}

asio::awaitable<Result<json>> session_cwd(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  auto cwd = co_await remote_session_cwd(**session);
  if (!cwd) co_return nullptr;
  co_return json(*cwd);
}

}  // namespace

void register_session_info_commands(CommandRegistry& r) {
  r.add_async("session_resources", session_resources);
  r.add_async("session_commands", session_commands);
  r.add_async("session_cwd", session_cwd);
}

}  // namespace zarn
