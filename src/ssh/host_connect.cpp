#include "ssh/host_connect.hpp"

#include "app/secret_store.hpp"
#include "app/state.hpp"
#include "hosts/team_rules.hpp"

namespace zarn {

asio::awaitable<std::expected<SshHandle, AppError>> host_connect(asio::any_io_executor executor,
                                                                 ManagedStates& states, const HostRow& host,
                                                                 HostConnectOptions options) {
  auto& state = *states.get<AppState>();
  if (host.kind != HostKind::ssh)
    co_return std::unexpected(AppError::invalid_error("Це не SSH-хост (serial-порт або Telnet)"));

  // The typed secret wins; the store is read only without one.
  std::optional<SecretText> secret;
  std::optional<SecretText> to_remember;
  if (options.secret && !options.secret->empty()) {
    secret.emplace(*options.secret);
    to_remember.emplace(*options.secret);
  } else if (host.has_secret) {
    auto key = host_secret_key(host.id);
    if (!key) co_return std::unexpected(key.error());
    // The keyring may take seconds; it waits on a thread of its own, not a runtime worker.
    // (A named job: g++ 12 copies temporaries of a co_await expression into the frame byte
    // by byte, which strings do not survive.)
    auto read_job = [&states, k = *key] { return secret_store_get(states, k); };
    auto stored = co_await run_on_own_thread(std::move(read_job));
    if (!stored) co_return std::unexpected(stored.error());
    if (*stored) secret.emplace(std::move(**stored));
  }

  ConnectRequest request;
  request.hostname = host.hostname;
  request.username = host.username;
  request.port = host.port;
  request.compress = host.compress;
  request.agent_forward = options.agent_forward;
  request.forwards = std::make_shared<RemoteForwardMap>();
  request.conn_info = std::make_shared<Guarded<ConnInfo>>();
  switch (host.auth_type) {
    case AuthType::password:
      if (secret)
        request.auth.method = HopAuth::Password{*secret};
      else
        request.auth.method = HopAuth::NoPassword{};
      break;
    case AuthType::key:
      request.auth.method = HopAuth::Key{host.key_path.value_or(""), secret, host.cert_path};
      break;
    case AuthType::agent:
      request.auth.method = HopAuth::Agent{};
      break;
  }

  // Jump hosts and proxies arrive with their own transports; until then such a host is
  // refused plainly rather than reached some other way.
  if (host.jump_host_id || host.proxy)
    co_return std::unexpected(AppError::connection_error("Підключення через посередника ще не підтримується"));

  HopContext context;
  context.executor = executor;
  context.known_hosts = state.known_hosts_path;
  context.prompt = options.prompt;
  context.cancel = options.cancel;
  context.settings = options.settings;
  auto connect_job = [context, request]() { return ssh_connect_hop(context, request, nullptr); };
  auto connected = co_await run_on_own_thread(std::move(connect_job));
  if (!connected)
    co_return std::unexpected(connect_error_to_app_error(state, host.hostname, host.port, connected.error()));

  SshHandle handle;
  handle.client = std::move(*connected);
  handle.forwards = request.forwards;
  handle.conn_info = request.conn_info;

  if (options.remember && to_remember) {
    const auto denied = state.db.with([&](Database& db) { return team_write_denied(db, host.team_id); });
    if (!denied) {
      auto key = host_secret_key(host.id);
      if (!key) co_return std::unexpected(key.error());
      auto store_job = [&states, k = *key, s = *to_remember] { return secret_store_set(states, k, s.str()); };
      auto stored = co_await run_on_own_thread(std::move(store_job));
      if (!stored)
        co_return std::unexpected(stored.error());  // the handle closes the connection
      if (auto marked = state.db.with([&](Database& db) { return host_set_has_secret(db, host.id, true); });
          !marked)
        co_return std::unexpected(marked.error());
    }
  }
  co_return handle;
}

}  // namespace zarn
