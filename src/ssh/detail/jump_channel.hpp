// A later hop of a jump chain travels inside a direct-tcpip channel of the hop before it:
// the channel is joined to one end of a socketpair, and the other end is the new hop's
// transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "net/transport.hpp"
#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

// Bytes each direction of a jump relay copies at a time.
inline constexpr std::size_t kJumpRelayBuffer = 64 * 1024;

// Opens the channel on `previous` to host:port (originator 127.0.0.1, port 0) within
// `limit` and gives the stream over it, bound to `strand`. Errors are the texts the hop
// fails with. Awaited from any executor.
asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> jump_channel_open(
    std::shared_ptr<SshConnection> previous, Strand strand, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit);

}  // namespace zarn
