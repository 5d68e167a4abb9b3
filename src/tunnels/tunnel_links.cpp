/*
 * Keeps a shared SSH connection per host alive for that host's tunnels. tunnel_link_install puts a
 * connection into the registry and spawns link_watcher; when the watcher or tunnel_links_probe
 * finds it dead, tunnel_link_lost parks the tunnels and spawns reconnect_loop, which waits, calls
 * the connector and ends in a new install, a request to sign in or stopped tunnels. These tasks
 * share the registry's maps and carry a host id with a generation number, checked before they
 * change a link, because it may have been replaced or taken while they were suspended.
 */
#include "tunnels/tunnel_links.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "connect/host_connect.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "ssh/connection.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using Kind = AppError::Kind;

constexpr auto kProbeLimit = std::chrono::seconds(6);

// The number rises by one when a link is replaced: a task started for generation 3 gets false once
// 4 is installed, or once the link is gone, and must then leave the host alone.
bool is_generation(TunnelMaps& maps, const std::string& host_id, std::uint64_t generation) {
  auto it = maps.links.find(host_id);
  return it != maps.links.end() && it->second->generation == generation;
}

// The pointer is borrowed from the map, so it must not outlive the registry call that looked it
// up. The check comes first because operator[] would insert an empty entry for an unknown host.
TunnelLink* link_of(TunnelMaps& maps, const std::string& host_id, std::uint64_t generation) {
  return is_generation(maps, host_id, generation) ? maps.links[host_id].get() : nullptr;
}

// `fn` must not add or erase running tunnels: the loop is walking that map.
template <typename Fn>
void for_host(TunnelMaps& maps, const std::string& host_id, Fn fn) {
  for (auto& [id, tunnel] : maps.running)
    if (tunnel->host_id == host_id) fn(*tunnel);
}

// Reads the host row on each call, so an edit made while the link was down applies to the next
// attempt. The id and the secret come by value because the coroutine may outlive the caller's
// arguments.
asio::awaitable<LinkConnectResult> tunnel_link_connect(ManagedStates* states, Runtime* runtime,
                                                       std::string host_id,
                                                       std::optional<SecretText> secret) {
  auto state = states->get<AppState>();
  if (!state) co_return std::unexpected(LinkFailure{LinkFailureKind::fatal, "Zarn завершує роботу"});
  auto host = state->db.with([&](Database& db) { return host_get(db, host_id); });
  if (!host)
    co_return std::unexpected(LinkFailure{LinkFailureKind::fatal, "Хост видалено — тунель зупинено"});
  // No prompt: a question that no saved or kept secret answers fails and waits for the user.
  HostConnectOptions options;
  if (secret) options.secret = secret->str();
  options.remember = false;
  // Tunnels carry bulk data: the transport gets a thread of its own beside libssh's.
  options.transport_executor = runtime->connection_executor();
  auto handle = co_await host_connect(runtime->connection_executor(), *states, *host, std::move(options));
  if (!handle) co_return std::unexpected(link_failure_of(handle.error()));
  co_return std::move(*handle);
}

// Holds the connection weakly: a link let go is not kept open by its watcher's next tick.
asio::awaitable<void> link_watcher(TunnelSupervision supervision, std::string host_id,
                                   std::uint64_t generation, std::weak_ptr<SshHandle> watched) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(supervision.check_interval);
    // A wait cut short counts as a tick: the checks below decide, not the timer's error.
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const bool current = supervision.registry->with(
        [&](TunnelMaps& maps) { return is_generation(maps, host_id, generation); });
    if (!current) co_return;
    // The lock fails once nobody owns the handle any more; that is reported like a closed
    // connection, and tunnel_link_lost ignores it unless the link is still up.
    auto handle = watched.lock();
    if (!handle || !handle->client || !handle->client->is_open()) {
      tunnel_link_lost(supervision, host_id, generation);
      co_return;
    }
  }
}

// One pass is a wait, a check that the link is still needed, a connect and a decision. Only a
// retry failure leads to another pass; any other result ends the task.
asio::awaitable<void> reconnect_loop(TunnelSupervision supervision, std::string host_id,
                                     std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::size_t attempt = 0;; ++attempt) {
    // The last wait repeats for good: with three entries, attempts 0, 1 and 2 take entries 0, 1
    // and 2, and attempt 7 takes entry 2 again. An empty list needs its own branch, since size() -
    // 1 would wrap around.
    if (!supervision.backoff.empty())
      timer.expires_after(supervision.backoff[std::min(attempt, supervision.backoff.size() - 1)]);
    else
      timer.expires_after(std::chrono::seconds(30));
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));

    std::optional<SecretText> secret;
    // During the wait the user may have signed in or stopped the host's last tunnel; then no
    // connect is made. The secret is copied, not moved, because a later attempt needs it again.
    const bool go = supervision.registry->with([&](TunnelMaps& maps) {
      TunnelLink* link = link_of(maps, host_id, generation);
      if (!link || link->state != LinkState::reconnecting) return false;
      bool used = false;
      for_host(maps, host_id, [&](RunningTunnel&) { used = true; });
      if (used) secret = link->kept_secret;
      return used;
    });
    if (!go) co_return;

    auto connected = co_await (*supervision.connector)(host_id, std::move(secret));
    if (connected) {
      // The connect ran outside the registry, so the link is looked up afresh: another connection
      // may have been installed meanwhile, and this one must not displace it.
      const bool wanted = supervision.registry->with([&](TunnelMaps& maps) {
        TunnelLink* link = link_of(maps, host_id, generation);
        return link && link->state == LinkState::reconnecting;
      });
      if (wanted) {
        // No password is passed, so the install carries over the one the old link kept.
        tunnel_link_install(supervision, host_id, std::move(*connected), std::nullopt);
      } else {
        // Nobody will use this connection, so it is closed here instead of joining the registry.
        tunnel_link_stop_task(std::make_shared<SshHandle>(std::move(*connected)));
      }
      co_return;
    }
    const LinkFailure& failure = connected.error();
    switch (failure.kind) {
      // The state stays reconnecting, which the check after the next wait requires; only the shown
      // text changes.
      case LinkFailureKind::retry:
        supervision.registry->with([&](TunnelMaps& maps) {
          if (TunnelLink* link = link_of(maps, host_id, generation)) link->error = failure.message;
        });
        continue;
      // The link stays in the map without a connection, and its tunnels keep waiting. A later
      // install replaces it and switches them over.
      case LinkFailureKind::login:
        supervision.registry->with([&](TunnelMaps& maps) {
          if (TunnelLink* link = link_of(maps, host_id, generation)) {
            link->state = LinkState::needs_login;
            link->error = failure.message;
          }
        });
        co_return;
      case LinkFailureKind::fatal:
        supervision.registry->with([&](TunnelMaps& maps) {
          // A stale loop must not stop tunnels that now run over a newer link.
          if (!is_generation(maps, host_id, generation)) return;
          std::erase_if(maps.running, [&](auto& entry) {
            if (entry.second->host_id != host_id) return false;
            // The text is set before the stop fires, so whatever the stop wakes finds the reason
            // in place.
            entry.second->last_error->with([&](auto& e) { e = failure.message; });
            tunnel_handle_stop(*entry.second);
            return true;
          });
          auto link = tunnel_link_take(maps, host_id);
          if (link && link->handle) tunnel_link_stop_task(link->handle);
        });
        co_return;
    }
  }
}

}  // namespace

// The states must already hold a TunnelRegistry. Waits and the check interval are copied from it,
// so a later change there does not reach tasks already running.
TunnelSupervision tunnel_supervision(ManagedStates& states, Runtime& runtime) {
  auto registry = states.get<TunnelRegistry>();
  TunnelSupervision s;
  s.registry = registry;
  s.backoff = registry->link_backoff;
  s.check_interval = registry->link_check_interval;
  s.clock = clock_of(states);
  s.executor = runtime.executor();
  // The states and the runtime live as long as every task of the runtime.
  s.connector = std::make_shared<const TunnelConnector>(
      [states = &states, runtime = &runtime](std::string host_id, std::optional<SecretText> secret) {
        return tunnel_link_connect(states, runtime, std::move(host_id), std::move(secret));
      });
  return s;
}

// The kind decides what reconnect_loop does next: need_password ends it with the link in
// needs_login, host_key_changed removes the host's tunnels, and a kind not listed here is tried
// again after the next wait.
LinkFailure link_failure_of(const AppError& error) {
  switch (error.kind) {
    case Kind::unknown_host_key:
    case Kind::need_password:
    case Kind::need_passphrase:
    case Kind::wrong_passphrase:
    case Kind::auth_failed:
    case Kind::cancelled:
      return {LinkFailureKind::login, "Потрібен вхід (пароль або код 2FA) — натисніть «Увійти»"};
    case Kind::host_key_changed:
      return {LinkFailureKind::fatal,
              "Ключ сервера змінився — тунель зупинено. Підключіться у вкладці, щоб перевірити"};
    case Kind::invalid:
      return {LinkFailureKind::login, error.message};
    case Kind::proxy_command_untrusted:
      return {LinkFailureKind::login, error.display_text()};
    default:
      return {LinkFailureKind::retry, error.display_text()};
  }
}

void tunnel_link_install(const TunnelSupervision& supervision, const std::string& host_id,
                         SshHandle connection, std::optional<SecretText> keep) {
  auto handle = std::make_shared<SshHandle>(std::move(connection));
  std::uint64_t generation = 1;
  supervision.registry->with([&](TunnelMaps& maps) {
    // The old link is taken out first so that its number and password can pass to the new one:
    // after generation 3 comes 4, and a host without a link starts at 1.
    auto old = tunnel_link_take(maps, host_id);
    auto link = std::make_shared<TunnelLink>();
    link->generation = generation = old ? old->generation + 1 : 1;
    if (keep)
      link->kept_secret = std::move(keep);
    else if (old)
      link->kept_secret = std::move(old->kept_secret);
    link->handle = handle;
    link->state = LinkState::up;
    maps.links[host_id] = std::move(link);
    for_host(maps, host_id, [&](RunningTunnel& tunnel) {
      tunnel.conn->set(TunnelConn{TunnelConn::State::up, handle});
      tunnel.down_since.with([](auto& d) { d.reset(); });
      tunnel.last_error->with([](auto& e) { e.reset(); });
    });
  });
  // The handle turns into a weak pointer here, leaving ownership with the link and the tunnels.
  asio::co_spawn(supervision.executor, link_watcher(supervision, host_id, generation, handle),
                 asio::detached);
}

// The watcher and the probe may both report the same loss. The first call turns the state from up
// to reconnecting and the second then returns early, so a loss starts one reconnect_loop.
void tunnel_link_lost(const TunnelSupervision& supervision, const std::string& host_id,
                      std::uint64_t generation) {
  SharedHandle old;
  const bool lost = supervision.registry->with([&](TunnelMaps& maps) {
    TunnelLink* link = link_of(maps, host_id, generation);
    if (!link || link->state != LinkState::up) return false;
    link->state = LinkState::reconnecting;
    link->error.reset();
    // Moved out so that the connection is closed after the registry call, not inside it.
    old = std::move(link->handle);
    const auto now = supervision.clock->steady_now();
    for_host(maps, host_id, [&](RunningTunnel& tunnel) {
      tunnel.conn->set(TunnelConn{TunnelConn::State::waiting, nullptr});
      tunnel.down_since.with([&](auto& d) {
        // A time already set stays, so the outage counts from its start.
        if (!d) d = now;
      });
    });
    return true;
  });
  if (!lost) return;
  if (old) tunnel_link_stop_task(old);
  asio::co_spawn(supervision.executor, reconnect_loop(supervision, host_id, generation), asio::detached);
}

// The up links are copied first because the probes suspend and cannot run inside the registry
// call; the copied handles keep the connections alive meanwhile. Probes run one after another, so
// three dead links may take about 18 s. The saved generation keeps a link replaced in the meantime
// from being marked lost.
asio::awaitable<void> tunnel_links_probe(TunnelSupervision supervision) {
  std::vector<std::tuple<std::string, std::uint64_t, SharedHandle>> up;
  supervision.registry->with([&](TunnelMaps& maps) {
    for (const auto& [host_id, link] : maps.links)
      if (link->state == LinkState::up && link->handle && link->handle->client)
        up.emplace_back(host_id, link->generation, link->handle);
  });
  for (auto& [host_id, generation, handle] : up) {
    const bool alive = co_await handle->client->probe(kProbeLimit);
    if (!alive) tunnel_link_lost(supervision, host_id, generation);
  }
}

}  // namespace zarn
