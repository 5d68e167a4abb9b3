// The one way the rest of the program gets an authenticated connection to a saved host: what
// the host needs is read here (its secret, its jump hosts with theirs, the outermost proxy),
// ssh/ connects what it is given, and a typed secret is remembered after it signed in.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/managed_states.hpp"
#include "hosts/host_row.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/hop.hpp"
#include "ssh/prompts.hpp"
#include "util/asio.hpp"

namespace zarn {

struct AppState;

struct HostConnectOptions {
  std::optional<std::string> secret;  // typed for this connect; empty counts as none
  std::shared_ptr<const PromptCallback> prompt;
  bool remember = false;
  bool agent_forward = false;
  std::stop_token cancel;
  HopSettings settings;
  // Where the hops' transports run; none: on the connection's own executor.
  asio::any_io_executor transport_executor;
};

// The host's saved password or passphrase from the credential store; none when it has none
// saved. Blocks: the keyring may take seconds.
Result<std::optional<SecretText>> host_saved_secret(const ManagedStates& states, const HostRow& host);

// The jump hosts of `host`, outermost first; empty without touching the database when it has
// none. The whole chain is read under one database lock, so an edit cannot land halfway.
Result<std::vector<HostRow>> resolve_jump_chain(AppState& state, const HostRow& host);

// What reaching `host` takes besides its own sign-in.
struct HostRoute {
  std::vector<JumpRecord> jumps;           // outermost first
  std::shared_ptr<const ProxyDial> proxy;  // the host's own; null when it has jump hosts
};

// The jump hops to connect, each with its sign-in (a password jump host without a saved
// password is asked for one through `prompt`), the outermost with its proxy, and the host's
// own proxy when it has no jump hosts. Blocks: the credential store and the user may take
// their time.
Result<HostRoute> host_route_gather(ManagedStates& states, const HostRow& host, const PromptCallback* prompt);

asio::awaitable<std::expected<SshHandle, AppError>> host_connect(asio::any_io_executor executor,
                                                                 ManagedStates& states, const HostRow& host,
                                                                 HostConnectOptions options);

}  // namespace zarn
