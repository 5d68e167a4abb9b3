// Serial terminal sessions: the port list, open, type, break and close.
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "logs/session_log_start.hpp"
#include "serial/serial_session.hpp"
#include "sessions/session_registry.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// A SerialSystem placed in the program's states wins, and without one a default-constructed value
// is used. Both serial_ports and serial_open ask here, so the ports listed and the port opened go
// through the same system.
SerialSystem serial_system(const ManagedStates& states) {
  if (auto placed = states.get<SerialSystem>()) return *placed;
  return {};
}

// Reads a few sysfs files; never fails.
asio::awaitable<Result<Json>> serial_ports(Invocation call) {
  Json out = Json::array();
  for (const auto& p : serial_port_list(serial_system(call.states))) out.push_back(to_json(p));
  co_return out;
}

asio::awaitable<Result<Json>> serial_open(Invocation call) {
  auto& state = call.state<AppState>();
  auto host = saved_host_of_kind(state, call.args.text("hostId"), HostKind::serial, "Це не serial-порт");
  if (!host) co_return std::unexpected(host.error());
  // A host saved without serial settings opens with the defaults of SerialConfig.
  const SerialConfig config = host->serial.value_or(SerialConfig{});

  // Made before the port is opened, because the sinks handed to the connection already carry this
  // id.
  const std::string id = "serial-" + uuid_v4();
  // Kept for the session log until it opens, once the port is open.
  auto log = std::make_shared<SessionLogTee>(logs_enabled_setting(state));
  auto executor = co_await asio::this_coro::executor;
  auto sinks = host_terminal_sinks(call, state, executor, id, host->id, log);
  SerialOpen params;
  params.port_name = host->hostname;
  params.line = serial_line_of(config);
  params.enter = config.enter;
  params.local_echo = config.local_echo;
  params.system = serial_system(call.states);
  // Params and sinks are moved away here, so neither may be read below this line.
  auto connection = SerialConnection::open(executor, std::move(params), std::move(sinks));
  if (!connection) co_return std::unexpected(AppError::connection_error(connection.error()));

  // Entered only once the port is open: a failed open returns above and leaves no session behind
  // under this id.
  enter_session(call.state<SessionRegistry>(), id, std::make_shared<SerialSession>(*connection), std::nullopt,
                *connection);
  // Runs detached on the same executor, so the page gets its id without waiting for the log to
  // start. A tee that isn't buffering starts no log task.
  if (log->buffering())
    asio::co_spawn(executor, session_log_start(call.states, log, session_log_subject(*host)), asio::detached);
  co_return Json(id);
}

}  // namespace

void register_serial_commands(CommandRegistry& r) {
  r.add_async("serial_ports", serial_ports);
  r.add_async("serial_open", serial_open);
  const TerminalRows serial{SessionKind::serial};
  r.add_async("serial_write", terminal_async(terminal_write, serial));
  r.add_async("serial_break", terminal_async(terminal_break, serial));
  // "closed" 0 follows from the reader.
  r.add_sync("serial_close", close_session);
}

}  // namespace zarn
