// One hop: from a ConnectRequest to a connected, verified and authenticated connection.
// Connect and sign-in run blocking on the caller's own thread (a question to the user may
// wait minutes); the connection is then handed to its owner on the async runtime.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "ssh/connect_error.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/connection.hpp"
#include "ssh/prompts.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

struct HopSettings {
  // TCP connect plus handshake of a direct hop; also a jump channel's open and handshake,
  // and the handshake through a SOCKS5 or HTTP proxy.
  std::chrono::milliseconds deadline{10000};
  // The handshake through a proxy command.
  std::chrono::milliseconds proxy_command_deadline{90000};
  KeepaliveSettings keepalive;
};

class SkSigner;

struct HopContext {
  asio::any_io_executor executor;
  // Where each hop's transport and its pump run; none: on `executor`. Another thread takes
  // the pump's copying off the thread that runs libssh, which bulk transfers are bound by.
  asio::any_io_executor transport_executor;
  std::filesystem::path known_hosts;
  std::shared_ptr<const PromptCallback> prompt;  // none: nobody can be asked
  std::stop_token cancel;
  HopSettings settings;
  std::shared_ptr<SkSigner> sk_signer;            // signs for security keys; none: libfido2's
  std::shared_ptr<Clock> clock = system_clock();  // every now of the hop and its connection
};

// The algorithm lists offered to the server.
struct ClientAlgorithms {
  std::string key_exchange;
  std::string host_keys;
  std::string ciphers;
  std::string macs;
  std::string compression;
};
ClientAlgorithms client_algorithms(bool compress, bool with_host_certificates);

// Blocks; never call it on an async runtime thread.
std::expected<std::shared_ptr<SshConnection>, ConnectError> ssh_connect_hop(
    const HopContext& context, const ConnectRequest& request, std::shared_ptr<SshConnection> previous);

struct ChainConnection {
  std::shared_ptr<SshConnection> client;
  std::vector<std::shared_ptr<SshConnection>> jump_hops;  // outermost first
};

// Connects hop by hop, each later hop inside a channel of the one before. A jump hop's
// failure comes back wrapped with that hop's name, host and port. Blocks.
std::expected<ChainConnection, ConnectError> connect_via_chain(const HopContext& context,
                                                               const std::vector<JumpRecord>& jumps,
                                                               const ConnectRequest& final_request);

}  // namespace zarn
