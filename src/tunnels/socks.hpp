// The SOCKS side of a dynamic tunnel: the handshake that names each connection's target
// (SOCKS5 CONNECT without authentication, SOCKS4 and its 4a host names) and the replies the
// client gets once the outcome is known. Nothing here knows SSH.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/asio.hpp"

namespace zarn {

// Where the client wants to go, unresolved: the server resolves names when it opens the channel.
struct SocksTarget {
  std::string host;  // a name as sent, an IPv4 address in dotted decimal, or IPv6 text (RFC 5952)
  std::uint16_t port = 0;
  int version = 5;  // of the request, 4 or 5: the form of every later reply
};

// A handshake that ended without a target; its text becomes the tunnel's last error.
struct SocksRefusal {
  std::string text;
};

using SocksResult = std::expected<SocksTarget, SocksRefusal>;

// How long a client has for its whole greeting and request.
inline constexpr std::chrono::seconds kSocksHandshakeLimit{15};

// Reads the greeting and the request, exactly their bytes (what the client sends behind them
// stays on the socket for the copy), and writes the replies the handshake itself owes: the
// method choice, and the refusals that have one. A reply that fails to go out before a refusal
// is ignored; any other read or write failure is a refusal with its own text.
asio::awaitable<SocksResult> socks_serve(asio::ip::tcp::socket& socket);

// socks_serve cut off after `limit` for the whole handshake: none then, and the socket is
// closed with nothing more written. The awaiting task's executor must run one handler at a time
// (a strand): the limit closes the socket from it.
asio::awaitable<std::optional<SocksResult>> socks_serve_within(asio::ip::tcp::socket& socket,
                                                               std::chrono::steady_clock::duration limit);

// What became of a connection after its handshake.
enum class SocksOutcome {
  opened,       // the channel to the target is open
  no_link,      // the host's link did not come (stopped, or the wait ran out)
  open_failed,  // the server did not open the channel, for whatever reason
};

// The reply for `outcome` in the form of a request of `version` (4 or 5).
std::string socks_reply(int version, SocksOutcome outcome);

// A SOCKS4a host name's bytes as text, or "SOCKS4a: ім'я хоста не UTF-8".
std::expected<std::string, SocksRefusal> socks4a_host_text(std::string_view bytes);

}  // namespace zarn
