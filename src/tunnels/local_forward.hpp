// What runs while a local or dynamic tunnel is up: the accept loop on its 127.0.0.1 port, and one
// task per accepted connection that learns its target (the spec's, or a SOCKS request's), waits
// for the host's link and carries the connection through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tunnels/tunnel_registry.hpp"
#include "util/asio.hpp"

namespace zarn {

// What a tunnel forwards, taken from the saved tunnel when it starts.
struct ForwardSpec {
  TunnelKind kind = TunnelKind::local;
  std::string remote_host;  // local: the target as the server resolves it
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::string local_host;  // remote: the target on this computer
};

// How long one new connection waits for a lost link to come back.
inline constexpr std::chrono::seconds kLinkWait{30};

// Serves `acceptor` (already listening) until the tunnel's stop: each accepted connection is
// counted and carried to the spec's target, or for a dynamic tunnel to the one its SOCKS request
// names, and the port is closed once the loop ends. The connections already carried are not cut
// by the stop. `tunnel`'s cells are shared, not held.
void tunnel_accept_loop_start(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor,
                              std::shared_ptr<const ForwardSpec> spec, const RunningTunnel& tunnel,
                              std::chrono::steady_clock::duration link_wait);

}  // namespace zarn
