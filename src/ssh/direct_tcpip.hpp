// A TCP connection of this computer carried through the server: a direct-tcpip channel to the
// target, then the bytes copied both ways. Local tunnels and SOCKS are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

struct DirectTcpipRefusal {
  std::optional<std::uint32_t> reason;  // the server's reason code, when it refused
  std::string text;                     // the SSH layer's text
};

// What a proxy protocol owes its client once the open is decided (SOCKS replies); empty sends
// nothing. `opened` reaches the peer before any byte of the channel's, `refused` before the peer
// is dropped. Both are written at once, never waited for (a fresh socket takes a few bytes);
// a peer that does not take all of `opened` ends there: the channel is closed, `on_end` never
// runs and the open still counts as done.
struct OpenAnswers {
  std::string opened;
  std::string refused;
};

// Asks the server for a channel to host:port, naming the originator, and waits for its answer
// (no limit of its own; the connection's end also answers). Once open, `peer` and the channel
// are copied both ways through one `buffer`-byte buffer per direction, an end of either side
// passed on as a half-close; `on_end` runs once when the copy is over. A refusal drops `peer`.
// Awaited from any executor; the answer comes back there.
asio::awaitable<std::expected<void, DirectTcpipRefusal>> direct_tcpip_relay(
    std::shared_ptr<SshConnection> connection, asio::ip::tcp::socket peer, std::string host,
    std::uint16_t port, std::string originator, std::uint16_t originator_port, std::size_t buffer,
    std::function<void()> on_end, OpenAnswers answers = {});

// The reason code in libssh's text of a refused open ("... error (2) ..."), if it has one.
std::optional<std::uint32_t> open_refusal_reason(const std::string& text);

}  // namespace zarn
