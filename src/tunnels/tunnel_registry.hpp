// The running tunnels and the one shared SSH link per host they ride on (a managed state),
// and the ways they stop. The registry's lock is held only for short steps that never wait;
// inside it the small locks of one entry are taken one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_states.hpp"
#include "ssh/connect_request.hpp"
#include "tunnels/tunnel_record.hpp"
#include "util/guarded.hpp"
#include "util/secret_text.hpp"
#include "util/watch.hpp"

namespace zarn {

using SharedHandle = std::shared_ptr<SshHandle>;
struct RunningTunnel;
struct TunnelLink;

// The running tunnels and the shared SSH links they ride on, under one lock.
struct TunnelMaps {
  ById<RunningTunnel> running;
  ById<TunnelLink> links;
};

// The tunnel registry; the tasks that watch and reconnect links hold it too.
struct TunnelRegistry : Guarded<TunnelMaps> {
  // Waits before each reconnect of a lost link (the last one repeats), and how often a link
  // is looked at. Set at start-up; tests shorten them before any tunnel starts.
  std::vector<std::chrono::milliseconds> link_backoff{std::chrono::seconds(2), std::chrono::seconds(5),
                                                      std::chrono::seconds(10), std::chrono::seconds(20),
                                                      std::chrono::seconds(30)};
  std::chrono::milliseconds link_check_interval{std::chrono::seconds(1)};
};

// A tunnel's view of its host's link: waiting for it, up on `handle`, or stopped for good.
struct TunnelConn {
  enum class State { waiting, up, stopped };
  State state = State::waiting;
  SharedHandle handle;  // only while up
};

enum class LinkState { up, reconnecting, needs_login };
// "up", "reconnecting", "needs_login".
std::string_view to_text(LinkState state);

// One running tunnel. Its cells are shared: every forwarding task holds its own references and
// may outlive the entry.
struct RunningTunnel {
  std::string host_id;
  std::shared_ptr<Watch<TunnelConn>> conn;
  std::shared_ptr<std::atomic<std::uint64_t>> connections = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> total = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Guarded<std::optional<std::string>>> last_error =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::optional<std::uint32_t>>> remote_bound =
      std::make_shared<Guarded<std::optional<std::uint32_t>>>();
  std::shared_ptr<Notify> stop = std::make_shared<Notify>();
  Guarded<std::optional<std::chrono::steady_clock::time_point>> down_since;
  std::uint16_t local_port = 0;  // what the listener holds; a remote tunnel's target port
  TunnelKind kind = TunnelKind::local;
};

// The shared connection of one host.
struct TunnelLink {
  std::optional<SecretText> kept_secret;  // the start's password, for reconnects; wiped when it goes
  std::optional<std::string> error;
  SharedHandle handle;  // exactly while up
  std::uint64_t generation = 1;
  LinkState state = LinkState::up;
};

// Sets the tunnel's view to stopped and fires its stop. The caller holds the registry lock and
// takes the entry out.
void tunnel_handle_stop(RunningTunnel& tunnel);
// Stops one running tunnel and lets its host's link go when no other tunnel uses it; nothing
// for an id that is not running.
void tunnel_stop_by_id(TunnelRegistry& registry, std::string_view tunnel_id);
// Stops every tunnel of the host and lets its link go. Called without the database lock.
void tunnels_stop_for_host(TunnelRegistry& registry, std::string_view host_id);
// Stops every tunnel and lets every link go (the wipe of the local data).
void tunnels_stop_all(TunnelRegistry& registry);
// Under the registry lock: lets the host's link go when no running tunnel of it is left; its
// connection is told "bye" in the background and the kept secret wiped.
void tunnel_link_release(TunnelMaps& maps, std::string_view host_id);
// Plain removal by key, under the registry lock.
std::shared_ptr<TunnelLink> tunnel_link_take(TunnelMaps& maps, std::string_view host_id);
// The host's connection when its link is up; else none.
SharedHandle tunnel_link_handle(TunnelRegistry& registry, std::string_view host_id);
// Disconnects with reason 11 "bye": the host's connection first, then its jump hops from the
// innermost out. Returns at once; each connection's own thread sends its goodbye.
void tunnel_link_stop_task(const SharedHandle& handle);

}  // namespace zarn
