// The one way the rest of the program gets an authenticated connection to a saved host:
// the secret, the hops, the connect, the error the page sees, and remembering the secret.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/managed_states.hpp"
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

// The jump hosts of `host`, outermost first; empty without touching the database when it has
// none. Each is read under the database lock, one at a time.
Result<std::vector<HostRow>> resolve_jump_chain(AppState& state, const HostRow& host);

// The jump hops to connect, each with its sign-in (a password jump host without a saved
// password is asked for one through `prompt`) and the outermost with its proxy. Blocks: the
// credential store and the user may take their time.
Result<std::vector<JumpRecord>> connect_chain_build(ManagedStates& states, const HostRow& host,
                                                    const PromptCallback* prompt);

struct ChainConnection {
  std::shared_ptr<SshConnection> client;
  std::vector<std::shared_ptr<SshConnection>> jump_hops;  // outermost first
};

// Connects hop by hop, each later hop inside a channel of the one before. A jump hop's
// failure comes back wrapped with that hop's name, host and port. Blocks.
std::expected<ChainConnection, ConnectError> connect_via_chain(const HopContext& context,
                                                               const std::vector<JumpRecord>& jumps,
                                                               const ConnectRequest& final_request);

asio::awaitable<std::expected<SshHandle, AppError>> host_connect(asio::any_io_executor executor,
                                                                 ManagedStates& states, const HostRow& host,
                                                                 HostConnectOptions options);

}  // namespace zarn
