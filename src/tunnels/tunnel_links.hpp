// The life of a host's shared tunnel link after it is made: installed as the host's link,
// watched every check interval, marked lost, reconnected after growing waits, and given up
// when waiting cannot help (the server's key changed, the host is gone, the user must sign in).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/managed_states.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

class Runtime;

enum class LinkFailureKind {
  login,  // the user must act: sign in again, trust a key, fix a refusal
  fatal,  // waiting cannot help: the host's tunnels stop
  retry,  // the network or the server: try again later
};

struct LinkFailure {
  LinkFailureKind kind = LinkFailureKind::retry;
  std::string message;
};

using LinkConnectResult = std::expected<SshHandle, LinkFailure>;
// Connects to a saved host without asking the user anything, with the kept password if any.
using TunnelConnector =
    std::function<asio::awaitable<LinkConnectResult>(std::string host_id, std::optional<SecretText> secret)>;

// What every supervision task holds its own copy of.
struct TunnelSupervision {
  std::shared_ptr<TunnelRegistry> registry;
  std::vector<std::chrono::milliseconds> backoff;
  std::chrono::milliseconds check_interval{1000};
  std::shared_ptr<Clock> clock;  // down_since and the expiry of tunnels down too long
  asio::any_io_executor executor;
  std::shared_ptr<const TunnelConnector> connector;
};

// The program's supervision: its registry, waits and clock, tasks on the runtime, and the
// connector that signs in through host_connect.
TunnelSupervision tunnel_supervision(ManagedStates& states, Runtime& runtime);

// How a failed connect of a link is taken: the kind and the text the host's tunnels show.
LinkFailure link_failure_of(const AppError& error);

// Makes `connection` the host's link (the next generation), keeps `keep` as its password for
// reconnects (none: the old link's carries over), switches every running tunnel of the host to
// it and starts its watcher.
void tunnel_link_install(const TunnelSupervision& supervision, const std::string& host_id,
                         SshHandle connection, std::optional<SecretText> keep);
// Starts the reconnect of the host's link when it is still this generation and up.
void tunnel_link_lost(const TunnelSupervision& supervision, const std::string& host_id,
                      std::uint64_t generation);
// Opens a session channel on every up link; one that does not open within 6 s is lost.
asio::awaitable<void> tunnel_links_probe(TunnelSupervision supervision);

}  // namespace zarn
