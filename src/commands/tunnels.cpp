// Saved tunnels and the running ones: list, save, delete, start, stop, status and the probe
// of the shared links after a wake-up.
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "connect/host_connect.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/host_row.hpp"
#include "hosts/team_rules.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/prompts.hpp"
#include "ssh/terminal_session.hpp"
#include "tunnels/agent_ports.hpp"
#include "tunnels/local_forward.hpp"
#include "tunnels/remote_tunnel.hpp"
#include "tunnels/tunnel_links.hpp"
#include "tunnels/tunnel_record.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "tunnels/tunnel_status.hpp"

namespace zarn {
namespace {

using json = Json;
using asio::ip::tcp;

// Checks the "tunnel" argument of save_tunnel by a trial parse: the parser's message is the
// refusal, nullopt lets the call through. The parsed value is dropped, so save_tunnel parses the
// argument again.
std::optional<std::string> tunnel_check(const nlohmann::json& v) {
  auto t = tunnel_from_json(v);
  if (!t) return t.error();
  return std::nullopt;
}

// The refusal of the user's team role for the host `host_id` is stored under, if any.
std::optional<std::string> denied_for_host(Database& db, std::string_view host_id) {
  // A host that cannot be read gives no team id, so it is judged like a host that belongs to no
  // team.
  auto host = host_get(db, host_id);
  return team_write_denied(db, host ? host->team_id : std::nullopt);
}

// The database is held only for reading the rows; the JSON is built after it is released. Starting
// from an array makes an empty list answer [] and not null.
Result<json> list_tunnels(Invocation& call) {
  auto& state = call.state<AppState>();
  auto list = state.db.with([](Database& db) { return tunnels_list(db); });
  if (!list) return std::unexpected(list.error());
  json out = json::array();
  for (const Tunnel& t : *list) out.push_back(tunnel_json(t));
  return out;
}

Result<json> save_tunnel(Invocation& call) {
  auto& state = call.state<AppState>();
  auto tunnel = tunnel_from_json(call.args.json("tunnel"));
  if (!tunnel) return std::unexpected(AppError::invalid_error(tunnel.error()));
  // One hold of the database: the checks and the write see one state of the tables.
  auto saved = state.db.with([&](Database& db) -> Result<Tunnel> {
    // A failed host lookup does not end the save here: the kind check is skipped and the role
    // check runs without a team.
    auto host = host_get(db, tunnel->host_id);
    if (host && (host->kind == HostKind::serial || host->kind == HostKind::telnet))
      return std::unexpected(AppError::invalid_error("Тунелі працюють лише через SSH"));
    if (auto denied = team_write_denied(db, host ? host->team_id : std::nullopt))
      return std::unexpected(AppError::invalid_error(*denied));
    // The tunnel may already be stored under another host. Moving it from host A to host B
    // therefore needs write rights for A as well as B; otherwise changing host_id would get round
    // A's team role. A new tunnel has no stored row and skips this.
    if (auto stored = tunnel_get(db, tunnel->id))
      if (auto denied = denied_for_host(db, stored->host_id))
        return std::unexpected(AppError::invalid_error(*denied));
    return tunnel_upsert(db, std::move(*tunnel));
  });
  if (!saved) return std::unexpected(saved.error());
  return tunnel_json(*saved);
}

Result<json> delete_tunnel(Invocation& call) {
  auto& state = call.state<AppState>();
  const std::string& id = call.args.text("id");
  auto denied = state.db.with([&](Database& db) -> std::optional<std::string> {
    // An id with no stored tunnel counts as not denied, so the stop and the row delete below still
    // run for it.
    auto stored = tunnel_get(db, id);
    return stored ? denied_for_host(db, stored->host_id) : std::nullopt;
  });
  // The role check stands before the stop, so a refused delete leaves a running tunnel running.
  if (denied) return std::unexpected(AppError::invalid_error(*denied));
  // Never with the database lock: the stop takes the registry's.
  tunnel_stop_by_id(call.state<TunnelRegistry>(), id);
  auto deleted = state.db.with([&](Database& db) { return tunnel_delete_row(db, id); });
  if (!deleted) return std::unexpected(deleted.error());
  return nullptr;
}

Result<json> tunnel_stop(Invocation& call) {
  tunnel_stop_by_id(call.state<TunnelRegistry>(), call.args.text("tunnelId"));
  return nullptr;
}

Result<json> tunnel_status(Invocation& call) {
  auto rows = tunnel_status_poll(call.state<TunnelRegistry>(), clock_of(call.states)->steady_now());
  json out = json::array();
  for (const auto& row : rows) out.push_back(tunnel_status_json(row));
  return out;
}

// Coroutine handlers take the Invocation by value: the frame then owns it across suspensions,
// while the synchronous handlers are done with their reference when they return.
asio::awaitable<Result<json>> links_probe(Invocation call) {
  co_await tunnel_links_probe(tunnel_supervision(call.states, call.runtime));
  co_return nullptr;
}

// 127.0.0.1:`port`, listening. SO_REUSEADDR only lets a port in TIME_WAIT be taken again: on
// Linux it never lets a second listener in beside a live one.
Result<tcp::acceptor> listen_on_loopback(asio::any_io_executor executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  // Bound to loopback, so only programs on this computer can connect. With port 0 the system picks
  // a free one, which the caller has to read back from the acceptor.
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  acceptor.open(at.protocol(), ec);
  // Each step runs only while ec is clear, so after the chain ec holds the first failure. The
  // options are set before bind, where address reuse has to be in place already. On an error
  // return the acceptor's destructor closes the socket.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use)
    return std::unexpected(AppError::connection_error("Порт " + std::to_string(port) +
                                                      " на цьому комп'ютері вже зайнятий — оберіть інший"));
  if (ec)
    return std::unexpected(
        AppError::connection_error("Не вдалося відкрити порт " + std::to_string(port) + ": " + ec.message()));
  return acceptor;
}

// Starts a saved tunnel: loads it and its host, makes sure the host has a link, opens the listener
// on the server or on this computer, and registers the running entry. If the tunnel already runs,
// the answer is its present status and not an error.
asio::awaitable<Result<json>> tunnel_start(Invocation call) {
  auto& state = call.state<AppState>();
  const std::string tunnel_id = call.args.text("tunnelId");
  auto tunnel = state.db.with([&](Database& db) { return tunnel_get(db, tunnel_id); });
  if (!tunnel) co_return std::unexpected(tunnel.error());
  // The two reads hold the database separately, and neither hold reaches into a co_await below.
  auto host = state.db.with([&](Database& db) { return host_get(db, tunnel->host_id); });
  if (!host) co_return std::unexpected(host.error());

  const TunnelSupervision supervision = tunnel_supervision(call.states, call.runtime);
  // Links are kept by host id, so tunnels of one host share a link. When one exists, the secret,
  // remember and onEvent arguments are not used.
  if (!tunnel_link_handle(call.state<TunnelRegistry>(), host->id)) {
    HostConnectOptions options;
    options.secret = call.args.optional_text("secret");
    options.remember = call.args.boolean("remember");
    // The prompt callback takes the cancel of these same options, so it has to be made before they
    // are moved into host_connect.
    options.prompt = std::make_shared<const PromptCallback>(
        prompt_callback_new(call.states.get<PendingPrompts>(), call.args.channel("onEvent"), options.cancel));
    std::optional<SecretText> keep;
    // A copy of the secret goes with the link only when it is non-empty and the user did not ask
    // to remember it; an empty secret or remember=true leaves keep empty. It is taken here because
    // the options are moved away below.
    if (!options.remember && options.secret && !options.secret->empty()) keep.emplace(*options.secret);
    options.transport_executor = call.runtime.connection_executor();  // as a reconnect's link has
    auto handle =
        co_await host_connect(call.runtime.connection_executor(), call.states, *host, std::move(options));
    if (!handle) co_return std::unexpected(handle.error());
    tunnel_link_install(supervision, host->id, std::move(*handle), std::move(keep));
  }

  // Shared, because the forwarding started below uses the spec after this command has answered.
  auto spec = std::make_shared<ForwardSpec>();
  spec->kind = tunnel->kind;
  spec->remote_host = tunnel->remote_host;
  spec->local_port = tunnel->local_port;
  spec->remote_port = tunnel->remote_port;
  spec->local_host = tunnel->local_host;

  // Looked up anew on both paths, so a link found earlier and one just installed are treated
  // alike, and a link that is gone by now ends in an error.
  auto handle = tunnel_link_handle(call.state<TunnelRegistry>(), host->id);
  if (!handle) co_return std::unexpected(AppError::connection_error("Немає з'єднання з хостом"));
  if (auto running = tunnel_status_for(call.state<TunnelRegistry>(), tunnel_id))
    co_return tunnel_status_json(*running);

  auto entry = std::make_shared<RunningTunnel>();
  entry->host_id = host->id;
  entry->conn = std::make_shared<Watch<TunnelConn>>(TunnelConn{TunnelConn::State::up, handle});
  entry->kind = tunnel->kind;
  if (tunnel->kind == TunnelKind::remote) {
    // The server listens before the tunnel is registered; a refusal leaves nothing behind.
    entry->local_port = tunnel->local_port;
    // The target is built while entry is still owned here, and is passed to the forward request
    // before the task takes it over.
    auto target = remote_forward_target(*spec, *entry);
    auto bound = co_await tunnel_remote_forward(*handle, spec->remote_host, spec->remote_port, target);
    if (!bound) {
      // The co_await above let other starts run. If one of them got this tunnel going, its status
      // answers this start too, instead of the server's refusal.
      if (auto running = tunnel_status_for(call.state<TunnelRegistry>(), tunnel_id))
        co_return tunnel_status_json(*running);
      co_return std::unexpected(AppError::connection_error(bound.error()));
    }
    // Stored before the entry enters the registry, so whoever finds it there does not see the
    // bound value missing.
    entry->remote_bound->with([&](auto& b) { b = *bound; });
    // Has to come before the insert: that call moves entry away, and *entry would then dereference
    // a null pointer. The accept loop of a local tunnel keeps the same order.
    remote_forward_task_start(supervision.executor, spec, *entry, std::move(target), handle, *bound);
    const TunnelStatus status =
        tunnel_insert_running(call.state<TunnelRegistry>(), tunnel_id, std::move(entry));
    // Reached only after the insert, so failed starts and early answers with a running status add
    // no audit record.
    audit_outbox_add(call.app, call.states, state, *host, "host.connect", "tunnel", std::nullopt);
    co_return tunnel_status_json(status);
  }
  auto acceptor = listen_on_loopback(supervision.executor, tunnel->local_port);
  if (!acceptor) {
    // A start of the same tunnel that ran alongside this one holds the port now: its status is
    // the answer to both.
    if (auto running = tunnel_status_for(call.state<TunnelRegistry>(), tunnel_id))
      co_return tunnel_status_json(*running);
    co_return std::unexpected(acceptor.error());
  }
  boost::system::error_code ec;
  const auto bound = acceptor->local_endpoint(ec);
  // Takes the port really bound: a saved 8080 stays 8080, while a saved 0 would become the number
  // the system picked. If the query fails, the saved port stands in.
  entry->local_port = ec ? tunnel->local_port : bound.port();
  tunnel_accept_loop_start(supervision.executor, std::move(*acceptor), spec, *entry, kLinkWait);

  // A start of the same tunnel that got here first wins; this one's listener goes again.
  const TunnelStatus status =
      tunnel_insert_running(call.state<TunnelRegistry>(), tunnel_id, std::move(entry));
  audit_outbox_add(call.app, call.states, state, *host, "host.connect", "tunnel", std::nullopt);
  co_return tunnel_status_json(status);
}

asio::awaitable<Result<json>> port_open(Invocation call) {
  // The port is forwarded over the client of an existing SSH session; no connection is made here,
  // and a failed lookup is passed on as it is.
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  auto opened = co_await agent_port_open(call.runtime.executor(), (*session)->handle.client,
                                         call.args.text("sessionId"), call.args.text("host"),
                                         static_cast<std::uint16_t>(call.args.unsigned_number("port")));
  if (!opened) co_return std::unexpected(AppError::connection_error(opened.error()));
  co_return json(*opened);
}

Result<json> port_close(Invocation& call) {
  // Closes by the session id and port that port_open passed on. The session is not looked up, so
  // one that has ended causes no error here.
  agent_port_close(call.args.text("sessionId"),
                   static_cast<std::uint16_t>(call.args.unsigned_number("port")));
  return nullptr;
}

}  // namespace

void register_tunnel_commands(CommandRegistry& r) {
  r.add_sync("list_tunnels", list_tunnels);
  // The check is bound to the argument by name: "tunnel" must match the key that save_tunnel
  // reads.
  r.add_sync("save_tunnel", save_tunnel, {{"tunnel", tunnel_check}});
  r.add_sync("delete_tunnel", delete_tunnel);
  r.add_sync("tunnel_stop", tunnel_stop);
  r.add_sync("tunnel_status", tunnel_status);
  r.add_async("tunnel_links_probe", links_probe);
  r.add_async("tunnel_start", tunnel_start);
  r.add_async("agent_port_open", port_open);
  r.add_sync("agent_port_close", port_close);
}

}  // namespace zarn
