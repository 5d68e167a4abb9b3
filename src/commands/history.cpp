// Shell history for command suggestions: what the remote user ran before on a live SSH
// session, and whether a command typed in the program may be kept. Both check commands
// against this device's saved passwords, read once and kept (secrets/saved_secrets.hpp).
#include "automation/shell_history.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "secrets/saved_secrets.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/exec_collect.hpp"
#include "ssh/terminal_session.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::chrono::seconds kHistoryProbeDeadline{4};

// Off the task thread: a miss lists the hosts and asks the credential store.
asio::awaitable<Result<std::shared_ptr<const SavedSecrets>>> saved_secrets(Invocation& call) {
  auto* states = &call.states;
  auto* cache = &call.state<SavedSecretsCache>();
  auto* app = &call.state<AppState>();
  auto read = [states, cache, app] { return saved_secrets_get(*states, *cache, *app); };
  co_return co_await call.runtime.blocking(std::move(read));
}

Json entry_json(const HistoryEntry& e) {
  Json o;
  o["cmd"] = e.cmd;
  o["count"] = e.count;
  o["ts"] = e.ts ? Json(*e.ts) : Json(nullptr);
  return o;
}

asio::awaitable<Result<Json>> session_history(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  auto connection = (*session)->handle.client;
  std::string probe(history_probe_script());
  auto out = co_await ssh_exec_collect(kHistoryProbeDeadline, std::move(connection), std::move(probe));
  auto saved = co_await saved_secrets(call);
  if (!saved) co_return std::unexpected(saved.error());
  Json reply = Json::array();
  // Without every saved password nothing can be shown to be free of one.
  if (!out || (*saved)->incomplete) co_return reply;
  const std::string_view text(reinterpret_cast<const char*>(out->data()), out->size());
  for (const auto& e : shell_history_parse(text, (*saved)->views)) reply.push_back(entry_json(e));
  co_return reply;
}

asio::awaitable<Result<Json>> history_accept(Invocation call) {
  const std::string command = trim(call.args.text("command"));
  auto saved = co_await saved_secrets(call);
  if (!saved) co_return std::unexpected(saved.error());
  if ((*saved)->incomplete) co_return Json(false);
  co_return Json(history_command_acceptable(command, (*saved)->views));
}

}  // namespace

void register_history_commands(CommandRegistry& r) {
  r.add_async("session_history", session_history);
  r.add_async("history_accept", history_accept);
}

}  // namespace zarn
