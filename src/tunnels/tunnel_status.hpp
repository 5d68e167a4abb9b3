// The status row of a running tunnel, as the page polls it, and the expiry of tunnels whose
// link has been down for longer than ten minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tunnels/tunnel_registry.hpp"

namespace zarn {

// A tunnel down for longer than this goes at the next poll, as if stopped.
inline constexpr std::chrono::seconds kTunnelDownLimit{600};

struct TunnelStatus {
  std::string tunnel_id;
  std::string host_id;
  std::uint16_t local_port = 0;
  LinkState link = LinkState::reconnecting;
  TunnelKind kind = TunnelKind::local;
  std::optional<std::uint32_t> remote_bound;
  bool waiting = true;
  std::uint64_t connections = 0;
  std::uint64_t total = 0;
  std::optional<std::string> last_error;
};

nlohmann::ordered_json tunnel_status_json(const TunnelStatus& status);

// One row, a snapshot. The caller holds the registry lock and looked the host's link up (no
// link: reconnecting, no error).
TunnelStatus tunnel_status_of(const RunningTunnel& tunnel, const std::string& tunnel_id, LinkState link,
                              const std::optional<std::string>& link_error);
// Stops the tunnels down for longer than kTunnelDownLimit at `now`, then the rows of the rest.
std::vector<TunnelStatus> tunnel_status_poll(TunnelRegistry& registry,
                                             std::chrono::steady_clock::time_point now);
// The row of one running tunnel; none when it does not run.
std::optional<TunnelStatus> tunnel_status_for(TunnelRegistry& registry, const std::string& tunnel_id);

// Inserts `entry` as the running tunnel `tunnel_id` unless one runs already, in which case
// `entry` is stopped; the row of the one that runs, from the same step.
TunnelStatus tunnel_insert_running(TunnelRegistry& registry, const std::string& tunnel_id,
                                   std::shared_ptr<RunningTunnel> entry);

}  // namespace zarn
