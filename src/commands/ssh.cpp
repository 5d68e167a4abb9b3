// SSH terminal sessions: open, type, resize, close and probe.
#include "automation/remote_probe.hpp"
#include "automation/session_tasks.hpp"
#include "automation/shell_start.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "connect/host_connect.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/host_row.hpp"
#include "logs/session_log_start.hpp"
#include "sessions/device_detect.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/conn_info.hpp"
#include "ssh/files_only.hpp"
#include "ssh/prompts.hpp"
#include "ssh/terminal_session.hpp"
#include "tunnels/agent_ports.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using json = Json;

// A files-only tab: the connection and its SFTP client, no terminal. The container, agent and
// start-up settings of the host belong to terminals and are not looked at.
asio::awaitable<Result<json>> files_only_open(Invocation& call, const HostRow& host) {
  auto& state = call.state<AppState>();
  auto on_event = call.args.channel("onEvent");
  HostConnectOptions options;
  options.secret = call.args.optional_text("secret");
  options.remember = call.args.boolean("remember");
  options.agent_forward = false;
  options.prompt = std::make_shared<const PromptCallback>(
      prompt_callback_new(call.states.get<PendingPrompts>(), on_event, options.cancel));
  auto executor = call.runtime.connection_executor();
  auto handle = co_await host_connect(executor, call.states, host, std::move(options));
  if (!handle) co_return std::unexpected(handle.error());

  auto record = std::make_shared<SshSession>();
  record->handle = std::move(*handle);
  record->sftp = std::make_shared<SftpSlot>();
  auto client = co_await open_sftp_channel(*record);
  if (!client) {
    record->close();
    co_return std::unexpected(
        AppError::sftp_error("Сервер не дав доступу до файлів (SFTP): " + client.error()));
  }
  const std::string id = uuid_v4();
  call.state<SessionRegistry>().insert(id, record, host.id);
  audit_outbox_add(call.app, call.states, state, host, "host.connect", "sftp", std::nullopt);
  std::string banner;
  if (record->handle.conn_info)
    banner = record->handle.conn_info->with([](const ConnInfo& c) { return c.server_banner; });
  if (auto os = server_banner_os_guess(banner)) device_kind_store(call.app, state, host.id, *os);
  asio::co_spawn(executor, files_only_watch_task(call.state<SessionRegistry>(), id, on_event),
                 asio::detached);
  co_return json(id);
}

asio::awaitable<Result<json>> ssh_connect(Invocation call) {
  auto& state = call.state<AppState>();
  auto host = state.db.with([&](Database& db) { return host_get(db, call.args.text("hostId")); });
  if (!host) co_return std::unexpected(host.error());
  if (host->sftp_only || call.args.optional_bool("filesOnly").value_or(false))
    co_return co_await files_only_open(call, *host);
  std::optional<Target> container;
  if (const auto& c = call.args.json("container"); !c.is_null()) container = target_from_json(c);
  // A bad container name is refused before anything is asked of the server.
  auto start = shell_start_plan(*host, call.args.optional_bool("agent").value_or(false), container,
                                call.args.optional_text("attachName"));
  if (!start) co_return std::unexpected(start.error());

  auto on_data = call.args.channel("onData");
  auto on_event = call.args.channel("onEvent");
  HostConnectOptions options;
  options.secret = call.args.optional_text("secret");
  options.remember = call.args.boolean("remember");
  options.agent_forward = start->agent_forward;
  options.prompt = std::make_shared<const PromptCallback>(
      prompt_callback_new(call.states.get<PendingPrompts>(), on_event, options.cancel));
  auto executor = call.runtime.connection_executor();
  auto handle = co_await host_connect(executor, call.states, *host, std::move(options));
  if (!handle) co_return std::unexpected(handle.error());

  const std::string id = uuid_v4();
  TerminalOpen params;
  params.cols = static_cast<std::uint32_t>(call.args.unsigned_number("cols"));
  params.rows = static_cast<std::uint32_t>(call.args.unsigned_number("rows"));
  params.session_marker = session_marker_new();
  // The host's own entries come last, so they win over this computer's locale.
  params.env = locale_env_of(platform::environment());
  params.env.insert(params.env.end(), start->env.begin(), start->env.end());
  params.agent_forward = start->agent_forward;
  params.exec_command = start->exec_command;
  params.attach_scan = start->attach.has_value();
  // Kept for the session log until it opens, after the client-address probe.
  auto log = std::make_shared<SessionLogTee>(logs_enabled_setting(state));
  TerminalChannel::Sinks sinks{on_data, on_event, log,
                               [&sessions = call.state<SessionRegistry>(), id] { sessions.remove(id); }};
  auto channel = co_await TerminalChannel::open(handle->client, params, std::move(sinks));
  if (!channel) co_return std::unexpected(channel.error());

  auto record = std::make_shared<SshSession>();
  record->handle = std::move(*handle);
  record->sftp = std::make_shared<SftpSlot>();
  record->terminal = SshSession::Terminal{params.session_marker, *channel, log};
  record->probe = std::make_shared<RemoteProbeSlot>();
  call.state<SessionRegistry>().insert(id, record, host->id);
  audit_outbox_add(call.app, call.states, state, *host, "host.connect", container ? "container" : "terminal",
                   std::nullopt);
  // A shell that ended at once has called its end already, before there was a record to drop.
  if ((*channel)->state() == TerminalState::ended) {
    call.state<SessionRegistry>().remove(id);
    call.state<SessionRegistry>().forget_host(id);
    co_return json(id);
  }

  auto tasks = call.runtime.executor();
  if (log->buffering())
    asio::co_spawn(tasks, ssh_client_addr_task(call.states, log, *host, record->handle.client),
                   asio::detached);
  if (start->keystrokes)
    asio::co_spawn(tasks, startup_typer(*channel, *start->keystrokes, start->attach.has_value()),
                   asio::detached);
  asio::co_spawn(
      tasks, ssh_os_detect_task(call.app, state, clock_of(call.states), host->id, record, start->plain_shell),
      asio::detached);
  // Agents report through hooks on hosts set up for one; a container tab has none.
  if (host->ai && !host->ai->agent.empty() && !container) {
    std::optional<std::string> attach_name;
    if (start->attach) attach_name = start->attach->name;
    asio::co_spawn(tasks, agent_watch_task(attach_name, record, on_event), asio::detached);
  }
  co_return json(id);
}

asio::awaitable<Result<json>> ssh_close(Invocation call) {
  // Its loopback ports opened here go with it.
  agent_ports_close_session(call.args.text("sessionId"));
  co_return close_session(call);
}

// A new session channel must open (or be refused) within 6 s, else the connection counts
// as dead.
asio::awaitable<Result<json>> ssh_probe(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return json(false);
  const bool alive = co_await (*session)->handle.client->probe(std::chrono::seconds(6));
  if (!alive && (*session)->terminal) (*session)->terminal->channel->stop();
  co_return json(alive);
}

// What the connection negotiated, as recorded at sign-in; sends nothing to the server.
asio::awaitable<Result<json>> ssh_conn_info(Invocation call) {
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  const auto& slot = (*session)->handle.conn_info;
  if (!slot) co_return nullptr;
  auto info = slot->with([](const ConnInfo& c) { return c; });
  if (info.kex.empty()) co_return nullptr;
  co_return conn_info_json(info);
}

}  // namespace

void register_ssh_commands(CommandRegistry& r) {
  r.add_async("ssh_connect", ssh_connect, {{"container", target_check}});
  const TerminalRows ssh{SessionKind::ssh};
  r.add_async("ssh_write", terminal_async(terminal_write, ssh));
  r.add_async("ssh_resize", terminal_async(terminal_resize, ssh));
  r.add_async("ssh_close", ssh_close);
  r.add_async("ssh_probe", ssh_probe);
  r.add_async("ssh_conn_info", ssh_conn_info);
}

}  // namespace zarn
