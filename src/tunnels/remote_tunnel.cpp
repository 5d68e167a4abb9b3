/*
 * Keeps a remote tunnel's listening port on the server while the host's link drops and returns.
 * The task follows the tunnel's connection watch, compares the current handle with the one that
 * last accepted the forward, asks again on a new handle and publishes the bound port in
 * remote_bound. Once the state is stopped, it cancels the forward and clears that port.
 */
#include "tunnels/remote_tunnel.hpp"

namespace zarn {
namespace {

// Waits with no limit of their own end only by a change of the link.
constexpr std::chrono::hours kUntilChanged{24 * 365};

asio::awaitable<void> remote_forward_task(std::shared_ptr<const ForwardSpec> spec,
                                          std::shared_ptr<Watch<TunnelConn>> conn,
                                          std::shared_ptr<RemoteForwardTarget> target,
                                          std::shared_ptr<Guarded<std::optional<std::uint32_t>>> remote_bound,
                                          SharedHandle active, std::uint32_t bound) {
  auto set_bound = [&](std::optional<std::uint32_t> port) { remote_bound->with([&](auto& b) { b = port; }); };
  for (;;) {
    auto [value, version] = conn->get();
    if (value.state == TunnelConn::State::stopped) break;
    if (value.state == TunnelConn::State::waiting) {
      // The forward went with the lost connection.
      active.reset();
      set_bound(std::nullopt);
      co_await conn->changed(version, kUntilChanged);
      continue;
    }
    // The forward already stands on this handle. After a drop `active` is null, so the next live
    // handle differs and gets a new request.
    if (value.handle == active) {
      co_await conn->changed(version, kUntilChanged);
      continue;
    }
    // Cleared before asking, so remote_bound shows no stale port while the answer is pending.
    set_bound(std::nullopt);
    auto accepted =
        co_await tunnel_remote_forward(*value.handle, spec->remote_host, spec->remote_port, target);
    if (accepted) {
      set_bound(*accepted);
      target->last_error->with([](auto& e) { e.reset(); });
      active = value.handle;
      bound = *accepted;
      continue;
    }
    target->last_error->with([&](auto& e) { e = accepted.error(); });
    co_await conn->changed(version, kForwardRetry);
  }
  // Null after a drop, when nothing is left to give back. Uses the port the server reported, which
  // differs from the spec's when that is 0 and the server chose.
  if (active) co_await remote_forward_cancel(*active, spec->remote_host, bound);
  set_bound(std::nullopt);
}

}  // namespace

std::shared_ptr<RemoteForwardTarget> remote_forward_target(const ForwardSpec& spec,
                                                           const RunningTunnel& tunnel) {
  auto target = std::make_shared<RemoteForwardTarget>();
  target->local_host = spec.local_host;
  target->local_port = spec.local_port;
  target->connections = tunnel.connections;
  target->total = tunnel.total;
  target->last_error = tunnel.last_error;
  return target;
}

// The task takes shared pointers to the cells, so `tunnel` itself need only last for this call.
void remote_forward_task_start(asio::any_io_executor executor, std::shared_ptr<const ForwardSpec> spec,
                               const RunningTunnel& tunnel, std::shared_ptr<RemoteForwardTarget> target,
                               SharedHandle active, std::uint32_t bound) {
  asio::co_spawn(executor,
                 remote_forward_task(std::move(spec), tunnel.conn, std::move(target), tunnel.remote_bound,
                                     std::move(active), bound),
                 asio::detached);
}

}  // namespace zarn
