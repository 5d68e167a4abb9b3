// Telnet terminal sessions: open, type, resize, break and close.
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "connect/host_connect.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/host_row.hpp"
#include "logs/session_log_start.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "telnet/telnet_session.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

asio::awaitable<Result<Json>> telnet_open(Invocation call) {
  auto& state = call.state<AppState>();
  auto host = saved_host_of_kind(state, call.args.text("hostId"), HostKind::telnet, "Це не Telnet-хост");
  if (!host) co_return std::unexpected(host.error());
  // The keyring may take seconds; it waits on a thread of its own, not a runtime worker.
  auto read_job = [&call, &host] { return host_saved_secret(call.states, *host); };
  auto password = co_await run_on_own_thread(std::move(read_job));
  if (!password) co_return std::unexpected(password.error());

  const std::string id = "telnet-" + uuid_v4();
  // Kept for the session log until it opens, once the connection stands.
  auto log = std::make_shared<SessionLogTee>(logs_enabled_setting(state));
  auto executor = co_await asio::this_coro::executor;
  auto sinks = host_terminal_sinks(call, state, executor, id, host->id, log);
  TelnetOpen params;
  params.hostname = host->hostname;
  params.port = host->port;
  params.cols = static_cast<std::uint16_t>(call.args.unsigned_number("cols"));
  params.rows = static_cast<std::uint16_t>(call.args.unsigned_number("rows"));
  params.username = host->username;
  params.password = std::move(*password);
  auto connection = co_await TelnetConnection::open(executor, std::move(params), std::move(sinks));
  if (!connection) co_return std::unexpected(connection.error());

  enter_session(call.state<SessionRegistry>(), id, std::make_shared<TelnetSession>(*connection), host->id,
                *connection);
  if (log->buffering())
    asio::co_spawn(executor, session_log_start(call.states, log, session_log_subject(*host)), asio::detached);
  audit_outbox_add(call.app, call.states, state, *host, "host.connect", "telnet", std::nullopt);
  co_return Json(id);
}

}  // namespace

void register_telnet_commands(CommandRegistry& r) {
  r.add_async("telnet_open", telnet_open);
  const TerminalRows telnet{SessionKind::telnet};
  r.add_sync("telnet_write", terminal_sync(terminal_write, telnet));
  // Whether a report goes out depends on the negotiation; a closed queue is no error here.
  r.add_sync("telnet_resize", terminal_sync(terminal_resize, telnet));
  r.add_sync("telnet_break", terminal_sync(terminal_break, telnet));
  // The tasks stop at once, so no "closed" follows.
  r.add_sync("telnet_close", close_session);
}

}  // namespace zarn
