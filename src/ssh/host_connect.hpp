// The one way the rest of the program gets an authenticated connection to a saved host:
// the secret, the hops, the connect, the error the page sees, and remembering the secret.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_error.hpp"
#include "app/asio.hpp"
#include "app/managed_states.hpp"
#include "hosts/host_row.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/hop.hpp"
#include "ssh/prompts.hpp"

namespace zarn {

struct AppState;

struct HostConnectOptions {
  std::optional<std::string> secret;  // typed for this connect; empty counts as none
  std::shared_ptr<const PromptCallback> prompt;
  bool remember = false;
  bool agent_forward = false;
  std::stop_token cancel;
  HopSettings settings;
};

asio::awaitable<std::expected<SshHandle, AppError>> host_connect(asio::any_io_executor executor,
                                                                 ManagedStates& states, const HostRow& host,
                                                                 HostConnectOptions options);

}  // namespace zarn
