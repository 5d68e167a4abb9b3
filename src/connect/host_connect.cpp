/*
 * Gathers what signing in to a saved host takes and drives the connection through its jump hosts.
 * host_connect picks the secret and fills the request, then a job on a separate thread has
 * host_route_gather resolve the chain and each jump's sign-in before connect_via_chain gets both.
 * Only after that succeeds is a typed secret stored, and the host's has_secret mark is set last.
 * Blocking work on the credential store goes through run_on_own_thread, so the coroutine itself
 * does not sit waiting for it.
 */
#include "connect/host_connect.hpp"

#include <algorithm>
#include <set>

#include "core/state.hpp"
#include "hosts/team_rules.hpp"
#include "keys/sk_signer.hpp"
#include "proxy/proxy_dial.hpp"
#include "secrets/secret_store.hpp"
#include "trust/pending_host_key.hpp"

namespace zarn {
namespace {

// The error text in resolve_jump_chain repeats this number, so the two have to change together.
constexpr std::size_t kMaxJumpHosts = 3;

}  // namespace

// An empty optional covers two cases: the row's flag is off, or the flag is on but the store has
// no entry. Only a failure to form the key or to read the store is an error.
Result<std::optional<SecretText>> host_saved_secret(const ManagedStates& states, const HostRow& host) {
  if (!host.has_secret) return std::optional<SecretText>{};
  auto key = host_secret_key(host.id);
  if (!key) return std::unexpected(key.error());
  auto stored = secret_store_get(states, *key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<SecretText>{};
  return std::optional<SecretText>{SecretText(std::move(**stored))};
}

// Follows jump_host_id from the target outwards. For a host reached through B, which is itself
// reached through C, the walk collects B, C and returns C, B.
Result<std::vector<HostRow>> resolve_jump_chain(AppState& state, const HostRow& host) {
  if (!host.jump_host_id) return std::vector<HostRow>{};
  return state.db.with([&](Database& db) -> Result<std::vector<HostRow>> {
    std::vector<HostRow> chain;
    // The target counts as visited from the start, so a chain that leads back to it is caught as a
    // loop as well.
    std::set<std::string> visited{host.id};
    auto next = host.jump_host_id;
    while (next) {
      // The loop test first: a fourth link back into the chain is a loop, not one too many.
      if (!visited.insert(*next).second)
        return std::unexpected(AppError::invalid_error("Ланцюжок хостів-посередників замкнений у коло"));
      // Tested before the next row is read: with three jumps collected, a further link fails here,
      // while a third jump without a link ends the loop normally.
      if (chain.size() >= kMaxJumpHosts)
        return std::unexpected(AppError::invalid_error("Забагато хостів-посередників (максимум 3)"));
      // A link to a row that cannot be read fails the whole chain; the host is not tried by a
      // shorter route.
      auto row = host_get(db, *next);
      if (!row) return std::unexpected(AppError::invalid_error("Хост-посередник не знайдено"));
      // Copied out before the row is moved into the chain on the next line.
      next = row->jump_host_id;
      chain.push_back(std::move(*row));
    }
    // The walk starts next to the target, but connecting starts at the far end.
    std::reverse(chain.begin(), chain.end());
    return chain;
  });
}

// Fills one JumpRecord per jump, in chain order. The first failure abandons the whole route, so
// the caller never gets a chain with some of its sign-ins missing.
Result<HostRoute> host_route_gather(ManagedStates& states, const HostRow& host,
                                    const PromptCallback* prompt) {
  auto& state = *states.get<AppState>();
  auto chain = resolve_jump_chain(state, host);
  if (!chain) return std::unexpected(chain.error());
  HostRoute route;
  auto& records = route.jumps;
  for (std::size_t i = 0; i < chain->size(); ++i) {
    const HostRow& jump = (*chain)[i];
    JumpRecord record;
    record.name = jump.name;
    auto& request = record.request;
    if (i == 0) {
      // Only the outermost is reached directly; the rest come through a channel.
      auto proxy = host_proxy_resolve(states, state, jump);
      if (!proxy) return std::unexpected(proxy.error());
      request.proxy = std::move(*proxy);
    }
    // Read for every auth type: it serves as a passphrase for a key and as the password for a
    // password jump, and the agent case leaves it unused.
    auto secret = host_saved_secret(states, jump);
    if (!secret) return std::unexpected(secret.error());
    switch (jump.auth_type) {
      case AuthType::key:
        // A missing passphrase is not an error here; the empty optional is passed along with the
        // key.
        request.auth.method = HopAuth::Key{jump.key_path.value_or(""), std::move(*secret), jump.cert_path};
        break;
      case AuthType::agent:
        request.auth.method = HopAuth::Agent{};
        break;
      case AuthType::password:
        if (*secret) {
          request.auth.method = HopAuth::Password{std::move(**secret)};
          break;
        }
        // Without a callback there is nobody to ask, so a password jump with nothing saved ends
        // the gathering.
        if (!prompt)
          return std::unexpected(
              AppError::invalid_error("Збережіть пароль хоста-посередника або використайте ключ"));
        {
          // Asked before any connection is made; the answer serves this connect only.
          AuthPrompt question{
              jump.name, "", {{"Password for " + jump.username + "@" + jump.hostname, false}}};
          auto answers = (*prompt)(question);
          // No answers and an empty list both count as the user backing out, which cancels the
          // whole connect and not just this jump.
          if (!answers || answers->empty()) return std::unexpected(AppError::of(AppError::Kind::cancelled));
          request.auth.method = HopAuth::Password{SecretText(answers->back())};
          // Has to follow the line above: wiping first would hand on a password of zeros.
          for (auto& a : *answers) std::fill(a.begin(), a.end(), '\0');
        }
        break;
    }
    request.hostname = jump.hostname;
    request.username = jump.username;
    request.port = jump.port;
    request.compress = jump.compress;
    records.push_back(std::move(record));
  }
  // With jumps present route.proxy stays null, because the target is then reached through the last
  // jump and the proxy already went to jump 0.
  if (records.empty()) {
    auto proxy = host_proxy_resolve(states, state, host);
    if (!proxy) return std::unexpected(proxy.error());
    route.proxy = std::move(*proxy);
  }
  return route;
}

// `states` and `host` are references used after suspension points and from other threads, so the
// caller keeps both alive until the coroutine has finished. `options` is taken by value and lives
// in the frame.
asio::awaitable<std::expected<SshHandle, AppError>> host_connect(asio::any_io_executor executor,
                                                                 ManagedStates& states, const HostRow& host,
                                                                 HostConnectOptions options) {
  auto& state = *states.get<AppState>();
  if (host.kind != HostKind::ssh)
    co_return std::unexpected(AppError::invalid_error("Це не SSH-хост (serial-порт або Telnet)"));

  // The typed secret wins; the store is read only without one.
  std::optional<SecretText> secret;
  // Filled only from a typed secret, so one that was just read from the store is not written back.
  std::optional<SecretText> to_remember;
  if (options.secret && !options.secret->empty()) {
    secret.emplace(*options.secret);
    to_remember.emplace(*options.secret);
  } else if (host.has_secret) {
    // The keyring may take seconds; it waits on a thread of its own, not a runtime worker.
    // (A named job: g++ 12 copies temporaries of a co_await expression into the frame byte
    // by byte, which strings do not survive.)
    auto read_job = [&states, &host] { return host_saved_secret(states, host); };
    auto stored = co_await run_on_own_thread(std::move(read_job));
    // A store that fails ends the connect, unlike a store without an entry, which leaves `secret`
    // empty and goes on.
    if (!stored) co_return std::unexpected(stored.error());
    secret = std::move(*stored);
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
      // Having no password is not an error at this point; the request goes out marked NoPassword.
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

  HopContext context;
  context.executor = executor;
  context.transport_executor = options.transport_executor;
  context.known_hosts = state.known_hosts_path;
  context.prompt = options.prompt;
  context.cancel = options.cancel;
  context.settings = options.settings;
  context.clock = clock_of(states);
  // The signer is optional: without a placed one the context keeps its default.
  if (auto placed = states.get<SkSignerPlaced>()) context.sk_signer = placed->signer;
  SshHandle handle;
  // Taken before `request` is moved into the job below. Handle and request then share the same map
  // and connection info.
  handle.forwards = request.forwards;
  handle.conn_info = request.conn_info;
  // The chain's questions and every hop block: all of it runs on a thread of its own.
  auto connect_job = [&states, &state, &host, context,
                      request = std::move(request)]() mutable -> std::expected<ChainConnection, AppError> {
    auto route = host_route_gather(states, host, context.prompt.get());
    if (!route) return std::unexpected(route.error());
    request.proxy = std::move(route->proxy);
    auto chain = connect_via_chain(context, route->jumps, request);
    // A jump hop's error carries its own name and port inside; the conversion uses those.
    if (!chain)
      return std::unexpected(connect_error_to_app_error(*states.get<PendingHostKeys>(), host.hostname,
                                                        host.port, chain.error()));
    return std::move(*chain);
  };
  auto connected = co_await run_on_own_thread(std::move(connect_job));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  handle.client = std::move(connected->client);
  handle.jump_hops = std::move(connected->jump_hops);

  if (options.remember && to_remember) {
    // When team rules deny the write, remembering is skipped without an error and the connection
    // is still returned.
    const auto denied = state.db.with([&](Database& db) { return team_write_denied(db, host.team_id); });
    if (!denied) {
      auto key = host_secret_key(host.id);
      if (!key) co_return std::unexpected(key.error());
      auto store_job = [&states, k = *key, s = *to_remember] { return secret_store_set(states, k, s.str()); };
      auto stored = co_await run_on_own_thread(std::move(store_job));
      if (!stored) co_return std::unexpected(stored.error());  // the handle closes the connection
      // The mark follows the store because host_saved_secret relies on it: set first, it would
      // claim a saved secret even if storing then failed.
      if (auto marked = state.db.with([&](Database& db) { return host_set_has_secret(db, host.id, true); });
          !marked)
        co_return std::unexpected(marked.error());
    }
  }
  co_return handle;
}

}  // namespace zarn
