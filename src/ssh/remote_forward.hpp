// Ports the server listens on for us: the "tcpip-forward" request and its cancel, and the
// connections the server hands back on them ("forwarded-tcpip"), carried to a target on this
// computer.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ssh/connect_request.hpp"
#include "util/asio.hpp"
#include "util/guarded.hpp"

namespace zarn {

// Where the connections of one forward go, and the running tunnel's cells they count in.
struct RemoteForwardTarget {
  std::string local_host;
  std::uint16_t local_port = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> connections;
  std::shared_ptr<std::atomic<std::uint64_t>> total;
  std::shared_ptr<Guarded<std::optional<std::string>>> last_error;
};

inline constexpr std::chrono::seconds kForwardRequestLimit{15};
inline constexpr std::chrono::seconds kForwardCancelLimit{5};
inline constexpr std::chrono::seconds kForwardedConnectLimit{10};

// Asks the server to listen on address:port (0: a port of its choice) and, once it agrees,
// routes the connections it hands back on the bound port to `target`. The bound port, or the
// text the tunnel shows. Any executor.
asio::awaitable<std::expected<std::uint32_t, std::string>> tunnel_remote_forward(
    const SshHandle& handle, std::string address, std::uint16_t port,
    std::shared_ptr<RemoteForwardTarget> target, std::chrono::milliseconds limit = kForwardRequestLimit);

// Stops routing `port` and asks the server to stop listening, waiting at most `limit` for its
// answer, which changes nothing. Any executor.
asio::awaitable<void> remote_forward_cancel(const SshHandle& handle, std::string address, std::uint32_t port,
                                            std::chrono::milliseconds limit = kForwardCancelLimit);

// Serves one channel the server opened for a forward: connects to the target (at most
// kForwardedConnectLimit), then copies both ways. On the connection's strand, with the channel
// just accepted; from now on this owns it.
void forwarded_connection_start(const std::shared_ptr<SshConnection>& connection, ssh_channel channel,
                                std::shared_ptr<RemoteForwardTarget> target);

}  // namespace zarn
