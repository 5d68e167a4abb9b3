/*
 * Turns live registry entries into plain status rows and rows into JSON, and drops tunnels whose
 * link has been down past the limit. Polling, lookup and insertion each do their work in one step
 * under the registry lock, so a row shows a tunnel and its host's link as both stood at that
 * moment. The rows are copies and stay usable once the lock is released.
 */
#include "tunnels/tunnel_status.hpp"

#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

TunnelStatus row_of(TunnelMaps& maps, const std::string& tunnel_id, const RunningTunnel& tunnel) {
  auto it = maps.links.find(tunnel.host_id);
  if (it == maps.links.end())
    return tunnel_status_of(tunnel, tunnel_id, LinkState::reconnecting, std::nullopt);
  return tunnel_status_of(tunnel, tunnel_id, it->second->state, it->second->error);
}

}  // namespace

nlohmann::ordered_json tunnel_status_json(const TunnelStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tunnel_id"] = s.tunnel_id;
  j["host_id"] = s.host_id;
  j["local_port"] = s.local_port;
  j["link"] = to_text(s.link);
  j["kind"] = to_text(s.kind);
  // An unset value is written as null rather than left out, so the row keeps the same keys.
  j["remote_bound"] =
      s.remote_bound ? nlohmann::ordered_json(*s.remote_bound) : nlohmann::ordered_json(nullptr);
  j["waiting"] = s.waiting;
  j["connections"] = s.connections;
  j["total"] = s.total;
  j["last_error"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nlohmann::ordered_json(nullptr);
  return j;
}

TunnelStatus tunnel_status_of(const RunningTunnel& tunnel, const std::string& tunnel_id, LinkState link,
                              const std::optional<std::string>& link_error) {
  TunnelStatus s;
  s.tunnel_id = tunnel_id;
  s.host_id = tunnel.host_id;
  s.local_port = tunnel.local_port;
  s.link = link;
  s.kind = tunnel.kind;
  s.remote_bound = tunnel.remote_bound->with([](auto& b) { return b; });
  const bool up = tunnel.conn->get().first.state == TunnelConn::State::up;
  // With the link up, a local tunnel is ready, while a remote one still counts as waiting until
  // remote_bound is set.
  s.waiting = !up || (tunnel.kind == TunnelKind::remote && !s.remote_bound);
  s.connections = tunnel.connections->load();
  s.total = tunnel.total->load();
  // A link error hides the tunnel's own last error, which shows again once the link has none.
  s.last_error = link_error ? link_error : tunnel.last_error->with([](auto& e) { return e; });
  return s;
}

std::vector<TunnelStatus> tunnel_status_poll(TunnelRegistry& registry,
                                             std::chrono::steady_clock::time_point now) {
  return registry.with([&](TunnelMaps& maps) {
    // Ids are collected first, because erasing inside the range loop would invalidate its
    // iterator. Exactly 600 s down is still kept.
    std::vector<std::string> expired;
    for (auto& [id, tunnel] : maps.running) {
      auto since = tunnel->down_since.with([](auto& d) { return d; });
      // An instant ahead of now counts as no time down.
      if (since && now > *since && now - *since > kTunnelDownLimit) expired.push_back(id);
    }
    for (const auto& id : expired) {
      auto it = maps.running.find(id);
      if (it == maps.running.end()) continue;
      // Moving the entry out keeps it alive after the erase for the two calls below. The release
      // must follow the erase, since it lets the link go only when no running tunnel of the host
      // is left.
      auto tunnel = std::move(it->second);
      maps.running.erase(it);
      tunnel_handle_stop(*tunnel);
      tunnel_link_release(maps, tunnel->host_id);
    }
    std::vector<TunnelStatus> rows;
    for (auto& [id, tunnel] : maps.running) rows.push_back(row_of(maps, id, *tunnel));
    return rows;
  });
}

std::optional<TunnelStatus> tunnel_status_for(TunnelRegistry& registry, const std::string& tunnel_id) {
  return registry.with([&](TunnelMaps& maps) -> std::optional<TunnelStatus> {
    auto it = maps.running.find(tunnel_id);
    if (it == maps.running.end()) return std::nullopt;
    return row_of(maps, tunnel_id, *it->second);
  });
}

TunnelStatus tunnel_insert_running(TunnelRegistry& registry, const std::string& tunnel_id,
                                   std::shared_ptr<RunningTunnel> entry) {
  return registry.with([&](TunnelMaps& maps) {
    // On a duplicate id emplace changes nothing and `it` points at the tunnel already there, so
    // the row describes that one and not `entry`.
    auto [it, inserted] = maps.running.emplace(tunnel_id, entry);
    if (!inserted) tunnel_handle_stop(*entry);
    return row_of(maps, tunnel_id, *it->second);
  });
}

}  // namespace zarn
