// What runs while a remote tunnel is up: the server's listening port kept across reconnects of
// the host's link (asked for again on every new connection, again every 5 s while refused) and
// given back when the tunnel stops.
#pragma once

#include <cstdint>
#include <memory>

#include "ssh/remote_forward.hpp"
#include "tunnels/local_forward.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {

// A refused or unanswered request is tried again after this long, or at once when the link changes.
inline constexpr std::chrono::seconds kForwardRetry{5};

// The target of a remote tunnel's handed-back connections, counting in the tunnel's cells.
std::shared_ptr<RemoteForwardTarget> remote_forward_target(const ForwardSpec& spec,
                                                           const RunningTunnel& tunnel);

// Starts the task that keeps the forward `spec` asks for on the tunnel's link, the first
// request already accepted on `active` with `bound`.
void remote_forward_task_start(asio::any_io_executor executor, std::shared_ptr<const ForwardSpec> spec,
                               const RunningTunnel& tunnel, std::shared_ptr<RemoteForwardTarget> target,
                               SharedHandle active, std::uint32_t bound);

}  // namespace zarn
