// The two proxy handshakes after the TCP connect, and the stream they leave behind. Each runs
// on the socket's strand; `expired` turns true when the dialer's deadline closed the socket,
// and the failure is then reported as the deadline's text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/transport.hpp"
#include "proxy/proxy_dial.hpp"
#include "util/asio.hpp"

namespace zarn::proxy_detail {

using asio::ip::tcp;
using Outcome = std::expected<void, std::string>;

// A target that may go out to a proxy: not empty, no white space or control characters (so
// nothing can be smuggled into a request line or header). Checked before any traffic.
Outcome target_check(std::string_view host);

// The address field of a SOCKS5 request: IPv4, IPv6 (brackets dropped) or a domain name.
std::expected<std::vector<unsigned char>, std::string> socks5_address(std::string_view host);

asio::awaitable<Outcome> socks5_exchange(tcp::socket& socket,
                                         const std::optional<ProxyCredentials>& credentials,
                                         const std::vector<unsigned char>& address, std::uint16_t port,
                                         const std::string& authority, const bool& expired);

asio::awaitable<Outcome> http_connect_exchange(tcp::socket& socket, const std::string& authority,
                                               const std::optional<ProxyCredentials>& credentials,
                                               const bool& expired);

// Zeroes its bytes when it goes; for buffers that carry a proxy password.
struct WipedBytes {
  std::vector<unsigned char> bytes;
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes();
};

std::unique_ptr<Transport> socket_transport(tcp::socket socket);

}  // namespace zarn::proxy_detail
