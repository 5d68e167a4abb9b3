// How the first hop of a connection reaches its server through the host's proxy: the resolved
// proxy (`ProxyDial`), made when the connect request is built, and the dialer that opens the
// byte stream through it (SOCKS5, HTTP CONNECT or a proxy command) when the hop connects.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "net/transport.hpp"
#include "util/asio.hpp"
#include "util/secret_text.hpp"

namespace zarn {

struct AppState;
struct HostRow;
class ManagedStates;

struct ProxyCredentials {
  std::string username;  // trimmed, never empty
  SecretText password;   // may be empty
};

// The three forms of a resolved proxy (outside ProxyDial only so that their default member
// values work inside its variant).
struct ProxyDialSocks5 {
  std::string host;  // as stored
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;
};
struct ProxyDialHttp {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;
};
struct ProxyDialCommand {
  std::string command;  // the expanded line
};

struct ProxyDial {
  using Socks5 = ProxyDialSocks5;
  using Http = ProxyDialHttp;
  using Command = ProxyDialCommand;
  std::variant<Socks5, Http, Command> via;

  // A proxy command gets the long handshake deadline; SOCKS5 and HTTP the short one.
  bool runs_command() const { return std::holds_alternative<Command>(via); }
};

// The credentials of a SOCKS5 or HTTP proxy: none when the trimmed user name is empty; else
// the supplied password, or the stored one when the host has it (a missing entry reads as
// empty), or empty. Store failures are returned.
Result<std::optional<ProxyCredentials>> proxy_config_with_secret(
    const ManagedStates& states, const HostRow& host, std::string_view username,
    std::optional<std::string_view> supplied_password);

// The proxy of a host's first hop, or null (no proxy, or the host has a jump host). Runs
// wholly under the database mutex, the credential store read included. A bad placeholder
// value is "invalid"; a team host's line, or one from elsewhere, not yet confirmed here is
// "proxy_command_untrusted".
Result<std::shared_ptr<const ProxyDial>> host_proxy_resolve(
    const ManagedStates& states, AppState& app, const HostRow& host,
    std::optional<std::string_view> supplied_password = std::nullopt);

// "[host]:port" for an IPv6 literal not yet in brackets, else "host:port".
std::string proxy_target_authority(std::string_view host, std::uint16_t port);

struct ProxyTimeouts {
  std::chrono::milliseconds connect{15000};   // the TCP connect to the proxy
  std::chrono::milliseconds exchange{15000};  // the SOCKS5 or CONNECT exchange after it
};

// Opens streams through proxies. One dial at a time; runs on its strand, and the stream it
// returns is used from that strand too.
class ProxyDialer : public std::enable_shared_from_this<ProxyDialer> {
 public:
  explicit ProxyDialer(Strand strand, ProxyTimeouts timeouts = {});

  // The stream to host:port through the proxy, positioned right after the proxy's reply (for
  // a command: its standard output and input), or the text the hop fails with.
  asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> dial(ProxyDial dial,
                                                                               std::string host,
                                                                               std::uint16_t port);
  // A TCP connection to the proxy within the connect limit, no-delay on.
  asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect(std::string host,
                                                                             std::uint16_t port);
  // Stops the dial in progress, which then fails with "cancelled". Any thread.
  void cancel();

 private:
  void arm(std::chrono::milliseconds limit);
  void disarm();

  Strand strand_;
  ProxyTimeouts timeouts_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  unsigned generation_ = 0;
  bool expired_ = false;
  bool cancelled_ = false;
};

// One dial on a dialer of its own. The dial is copied, so it need not outlive the call.
asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> proxy_dial(
    Strand strand, const ProxyDial& dial, std::string host, std::uint16_t port, ProxyTimeouts timeouts = {});

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> proxy_connect_timeout(
    Strand strand, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace zarn
