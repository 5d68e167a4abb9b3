/*
 * Stops running tunnels and drops the host links they share. The stop functions work inside one
 * registry call: they signal a tunnel, remove it from the running map, and then let
 * tunnel_link_release close the link if no tunnel of that host is left. That order matters,
 * because a tunnel still in the map keeps its link.
 */
#include "tunnels/tunnel_registry.hpp"

#include <vector>

namespace zarn {

std::string_view to_text(LinkState state) {
  switch (state) {
    case LinkState::up:
      return "up";
    case LinkState::reconnecting:
      return "reconnecting";
    case LinkState::needs_login:
      return "needs_login";
  }
  return "reconnecting";
}

void tunnel_handle_stop(RunningTunnel& tunnel) {
  // The state is set before the signal, so a task it wakes already sees stopped.
  tunnel.conn->set(TunnelConn{TunnelConn::State::stopped, nullptr});
  tunnel.stop->fire();
}

// Ownership passes to the caller, who must close the connection; null when the host has no link.
std::shared_ptr<TunnelLink> tunnel_link_take(TunnelMaps& maps, std::string_view host_id) {
  auto it = maps.links.find(std::string(host_id));
  if (it == maps.links.end()) return nullptr;
  auto link = std::move(it->second);
  maps.links.erase(it);
  return link;
}

void tunnel_link_release(TunnelMaps& maps, std::string_view host_id) {
  for (const auto& [id, tunnel] : maps.running)
    if (tunnel->host_id == host_id) return;
  auto link = tunnel_link_take(maps, host_id);
  if (!link) return;
  if (link->handle) tunnel_link_stop_task(link->handle);
  // SecretText wipes its whole buffer as it goes.
  link->kept_secret.reset();
  link->error.reset();
  link->handle.reset();
}

void tunnel_stop_by_id(TunnelRegistry& registry, std::string_view tunnel_id) {
  registry.with([&](TunnelMaps& maps) {
    auto it = maps.running.find(std::string(tunnel_id));
    if (it == maps.running.end()) return;
    // Moved out before the erase, because the tunnel and its host_id are still needed below.
    auto tunnel = std::move(it->second);
    maps.running.erase(it);
    tunnel_handle_stop(*tunnel);
    tunnel_link_release(maps, tunnel->host_id);
  });
}

void tunnels_stop_for_host(TunnelRegistry& registry, std::string_view host_id) {
  registry.with([&](TunnelMaps& maps) {
    std::erase_if(maps.running, [&](auto& entry) {
      if (entry.second->host_id != host_id) return false;
      tunnel_handle_stop(*entry.second);
      return true;
    });
    tunnel_link_release(maps, host_id);
  });
}

void tunnels_stop_all(TunnelRegistry& registry) {
  registry.with([&](TunnelMaps& maps) {
    for (auto& [id, tunnel] : maps.running) tunnel_handle_stop(*tunnel);
    maps.running.clear();
    // Names are copied first: a release erases from maps.links, which would break a loop over it.
    std::vector<std::string> hosts;
    for (const auto& [host, link] : maps.links) hosts.push_back(host);
    for (const auto& host : hosts) tunnel_link_release(maps, host);
  });
}

// Null unless the link is up; the caller shares ownership of the connection.
SharedHandle tunnel_link_handle(TunnelRegistry& registry, std::string_view host_id) {
  return registry.with([&](TunnelMaps& maps) -> SharedHandle {
    auto it = maps.links.find(std::string(host_id));
    if (it == maps.links.end() || it->second->state != LinkState::up) return nullptr;
    return it->second->handle;
  });
}

void tunnel_link_stop_task(const SharedHandle& handle) {
  if (handle) handle->close_saying("bye");
}

}  // namespace zarn
