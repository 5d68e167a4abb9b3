/*
 * Works out which proxy a host uses and opens a stream through it. host_proxy_resolve turns the
 * stored settings into a ProxyDial, with the credentials loaded or the command expanded and its
 * confirmation checked; proxy_dial then runs that value on a ProxyDialer. For SOCKS5 and HTTP the
 * dialer connects, performs the handshake and hands the socket over as a Transport, while a
 * command is simply started. Timer, resolver and socket share one strand, and the flags expired_
 * and cancelled_ tell the running coroutine why its operation was cut short.
 */
#include "proxy/proxy_dial.hpp"

#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "net/dial_guard.hpp"
#include "proxy/detail/exchange.hpp"
#include "proxy/proxy_command.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using Dialed = std::expected<std::unique_ptr<Transport>, std::string>;

// For messages only, so an IPv6 address gets no brackets; proxy_target_authority builds the form
// that goes on the wire.
std::string proxy_name(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

// Holds the dialer and the dial by value in the coroutine frame. An awaitable does not start until
// it is awaited, so until then this frame is what keeps the dialer alive, and shared_from_this()
// needs such an owner.
asio::awaitable<Dialed> dial_on(std::shared_ptr<ProxyDialer> dialer, ProxyDial dial, std::string host,
                                std::uint16_t port) {
  co_return co_await dialer->dial(std::move(dial), std::move(host), port);
}

asio::awaitable<std::expected<tcp::socket, std::string>> connect_on(std::shared_ptr<ProxyDialer> dialer,
                                                                    std::string host, std::uint16_t port) {
  co_return co_await dialer->connect(std::move(host), port);
}

}  // namespace

namespace proxy_detail {

Outcome target_check(std::string_view host) {
  if (host.empty() || has_white_space(host) || has_control(host))
    return std::unexpected(std::string("Некоректна адреса хоста"));
  return {};
}

std::unique_ptr<Transport> socket_transport(tcp::socket socket) {
  return std::make_unique<SocketTransport<tcp::socket>>(std::move(socket));
}

}  // namespace proxy_detail

// Brackets keep the colons of an IPv6 address apart from the port: "::1" and 22 give "[::1]:22".
// An address that already starts with "[" is not wrapped twice, and a name passes through
// unchanged.
std::string proxy_target_authority(std::string_view host, std::uint16_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos && !host.starts_with('['))
    out.append("[").append(host).append("]");
  else
    out.append(host);
  return out + ":" + std::to_string(port);
}

Result<std::optional<ProxyCredentials>> proxy_config_with_secret(
    const ManagedStates& states, const HostRow& host, std::string_view username,
    std::optional<std::string_view> supplied_password) {
  std::string user = trim(username);
  // Without a user name there are no credentials at all, even when a password was supplied.
  if (user.empty()) return std::optional<ProxyCredentials>{};
  ProxyCredentials credentials;
  credentials.username = std::move(user);
  // A supplied password wins over the stored one, even when it is empty, and the store is then not
  // read.
  if (supplied_password) {
    credentials.password = SecretText(std::string(*supplied_password));
  } else if (host.has_proxy_secret) {
    auto key = proxy_secret_key(host.id);
    if (!key) return std::unexpected(key.error());
    auto stored = secret_store_get(states, *key);
    if (!stored) return std::unexpected(stored.error());
    // A missing entry is not an error: the user name goes out with an empty password.
    if (*stored) {
      credentials.password = SecretText(**stored);
      secret_wipe(**stored);
    }
  }
  return std::optional<ProxyCredentials>(std::move(credentials));
}

Result<std::shared_ptr<const ProxyDial>> host_proxy_resolve(
    const ManagedStates& states, AppState& app, const HostRow& host,
    std::optional<std::string_view> supplied_password) {
  using Resolved = Result<std::shared_ptr<const ProxyDial>>;
  // The whole resolution, including the read from the secret store, runs inside the database
  // callback, so the callback must not enter app.db again.
  return app.db.with([&](Database& db) -> Resolved {
    // A null result is not an error: it means no proxy applies, and a jump host takes precedence
    // over a configured proxy.
    if (!host.proxy || host.jump_host_id) return nullptr;
    const HostProxy& proxy = *host.proxy;
    auto dial = std::make_shared<ProxyDial>();
    if (proxy.type == "socks5" || proxy.type == "http") {
      auto credentials = proxy_config_with_secret(states, host, proxy.username, supplied_password);
      if (!credentials) return std::unexpected(credentials.error());
      if (proxy.type == "socks5")
        dial->via = ProxyDial::Socks5{proxy.host, proxy.port, std::move(*credentials)};
      else
        dial->via = ProxyDial::Http{proxy.host, proxy.port, std::move(*credentials)};
      return dial;
    }
    if (proxy.type != "command") return nullptr;
    // Expanded before the confirmation is looked up, because the key covers the finished line. If
    // the line uses %h and the address changes, the key changes too and the user is asked again.
    auto expanded = proxy_command_expand(proxy.command, host.hostname, host.port, host.username);
    if (!expanded) return std::unexpected(AppError::invalid_error(expanded.error()));
    // A team's line arrives from other people's edits, and a marked one from another
    // program's files, a backup or another device, so it runs here only once this computer's
    // user has seen this exact expansion.
    auto imported = device_setting_get(db, proxy_command_imported_key(host.id));
    if (!imported) return std::unexpected(imported.error());
    if (host.team_id || *imported) {
      auto confirmed = device_setting_get(db, proxy_command_trust_key(host.id, *expanded));
      if (!confirmed) return std::unexpected(confirmed.error());
      // Only the presence of the setting counts, not its value. The error carries the exact line,
      // so what the user is shown is the text that the key was computed from.
      if (!*confirmed) {
        AppError e = AppError::of(AppError::Kind::proxy_command_untrusted);
        e.host_id = host.id;
        e.name = host.name;
        e.command = *expanded;
        // `**imported` is read only for a host without a team, and the condition above then
        // guarantees that the mark is present.
        e.origin = host.team_id ? "team" : **imported == kProxyCommandFromImport ? "import" : "backup";
        return std::unexpected(std::move(e));
      }
    }
    dial->via = ProxyDial::Command{std::move(*expanded)};
    return dial;
  });
}

ProxyDialer::ProxyDialer(Strand strand, ProxyTimeouts timeouts)
    : strand_(strand), timeouts_(timeouts), resolver_(strand), socket_(strand), timer_(strand) {}

// Starts a deadline for one phase. Cancelling a timer cannot recall a handler that is already
// queued, so each handler remembers its generation: connect arms with 1, disarm moves to 2, the
// exchange arms with 3, and a late handler from the first phase sees 1 against 3 and does nothing.
void ProxyDialer::arm(std::chrono::milliseconds limit) {
  expired_ = false;
  const unsigned generation = ++generation_;
  timer_.expires_after(limit);
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (ec || generation != self->generation_) return;
    self->expired_ = true;
    self->resolver_.cancel();
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

void ProxyDialer::disarm() {
  ++generation_;
  timer_.cancel();
}

// The dispatch brings the work onto the strand, so the flag and the socket are touched in turn
// with the coroutine. cancelled_ is not reset by arm(), so it ends the later phases too.
void ProxyDialer::cancel() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->cancelled_ = true;
    self->resolver_.cancel();
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

asio::awaitable<std::expected<tcp::socket, std::string>> ProxyDialer::connect(std::string host,
                                                                              std::uint16_t port) {
  auto self = shared_from_this();
  const std::string name = proxy_name(host, port);
  // getaddrinfo stops at a NUL and would reach another host than the one named.
  if (has_control(host))
    co_return std::unexpected("Проксі " + name + " недоступний (Некоректна адреса хоста)");
  if (cancelled_) co_return std::unexpected(std::string("cancelled"));
  // The host is judged twice: here as written, and after resolution by the addresses it gave. The
  // connect uses that same checked list, with no second lookup in between.
  if (auto refused = dial_refusal(host))
    co_return std::unexpected("Проксі " + name + " недоступний (" + *refused + ")");
  arm(timeouts_.connect);
  boost::system::error_code ec;
  auto endpoints = co_await resolver_.async_resolve(host, std::to_string(port),
                                                    asio::redirect_error(asio::use_awaitable, ec));
  std::optional<std::string> refused;
  if (!ec) refused = endpoints_refusal(endpoints);
  // Both flags are tested again because a socket closed before it was opened stops nothing:
  // async_connect would open it anew and carry on.
  if (!ec && !refused && !expired_ && !cancelled_)
    co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  disarm();
  // The order decides which reason is reported. A cancel or a deadline also leaves an error code
  // or a closed socket behind, so both are tested before the plain error.
  if (refused) co_return std::unexpected("Проксі " + name + " недоступний (" + *refused + ")");
  if (cancelled_) co_return std::unexpected(std::string("cancelled"));
  if (expired_) co_return std::unexpected("Проксі " + name + " не відповідає");
  if (ec) co_return std::unexpected("Проксі " + name + " недоступний (" + ec.message() + ")");
  boost::system::error_code ignored;
  // Small packets should go out at once; if the option cannot be set, the connection still works,
  // so the error is dropped.
  socket_.set_option(tcp::no_delay(true), ignored);
  co_return std::move(socket_);
}

asio::awaitable<Dialed> ProxyDialer::dial(ProxyDial dial, std::string host, std::uint16_t port) {
  auto self = shared_from_this();
  // A command was expanded during resolution, so host and port are not used here and neither
  // deadline applies to it.
  if (const auto* command = std::get_if<ProxyDial::Command>(&dial.via))
    co_return proxy_command_start(strand_, command->command);

  if (auto checked = proxy_detail::target_check(host); !checked) co_return std::unexpected(checked.error());
  const std::string authority = proxy_target_authority(host, port);
  const auto* socks = std::get_if<ProxyDial::Socks5>(&dial.via);
  const auto* http = std::get_if<ProxyDial::Http>(&dial.via);
  // The whole SOCKS5 request is known before the proxy is reached, so a target it cannot
  // carry is refused without any traffic.
  std::vector<unsigned char> address;
  if (socks) {
    auto encoded = proxy_detail::socks5_address(host);
    if (!encoded) co_return std::unexpected(encoded.error());
    address = std::move(*encoded);
  }

  // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
  std::expected<tcp::socket, std::string> connected = std::unexpected(std::string());
  // From here on a null `socks` is taken to mean that `http` is set; another kind of proxy would
  // need its own branch before this point.
  if (socks)
    connected = co_await connect(socks->host, socks->port);
  else
    connected = co_await connect(http->host, http->port);
  if (!connected) co_return std::unexpected(connected.error());
  // Back into the member, because the timer handler and cancel() close socket_; a socket held in a
  // local would be out of their reach during the handshake.
  socket_ = std::move(*connected);

  // The handshake gets a limit of its own, and arming clears expired_, which the exchange watches
  // by reference.
  arm(timeouts_.exchange);
  proxy_detail::Outcome done;
  if (socks)
    done = co_await proxy_detail::socks5_exchange(socket_, socks->credentials, address, port, authority,
                                                  expired_);
  else
    done = co_await proxy_detail::http_connect_exchange(socket_, authority, http->credentials, expired_);
  disarm();
  // The flags override even a successful exchange, since the deadline or a cancel may have closed
  // the socket just as the last reply arrived.
  if (cancelled_)
    done = std::unexpected(std::string("cancelled"));
  else if (expired_)
    done = std::unexpected(
        std::string(socks ? "SOCKS-проксі не відповідає" : "Проксі не відповів на запит CONNECT"));
  if (!done) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    co_return std::unexpected(done.error());
  }
  co_return proxy_detail::socket_transport(std::move(socket_));
}

// Not a coroutine itself: the arguments are copied into the frame of dial_on during this call, so
// the caller's `dial` need not outlive it.
asio::awaitable<Dialed> proxy_dial(Strand strand, const ProxyDial& dial, std::string host, std::uint16_t port,
                                   ProxyTimeouts timeouts) {
  return dial_on(std::make_shared<ProxyDialer>(strand, timeouts), dial, std::move(host), port);
}

// Connects without a handshake, so only the connect limit is set; the caller receives the bare
// socket.
asio::awaitable<std::expected<tcp::socket, std::string>> proxy_connect_timeout(
    Strand strand, std::string host, std::uint16_t port, std::chrono::milliseconds limit) {
  ProxyTimeouts timeouts;
  timeouts.connect = limit;
  return connect_on(std::make_shared<ProxyDialer>(strand, timeouts), std::move(host), port);
}

}  // namespace zarn
