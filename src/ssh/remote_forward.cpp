/*
 * Asks an SSH server to listen on a port and carries each connection it hands back to a target
 * host and port. tunnel_remote_forward sends the request and, once the server agrees, stores the
 * target in the handle's map under the bound port; remote_forward_cancel erases that entry before
 * asking the server to stop. forwarded_connection_start runs one coroutine per channel, which
 * resolves, connects and passes the channel to the relay. The libssh calls run on the connection's
 * strand, so the two request functions move there and post back to the caller's executor
 * afterwards.
 */
#include "ssh/remote_forward.hpp"

#include "net/dial_guard.hpp"
#include "ssh/connection.hpp"
#include "ssh/detail/channel_relay.hpp"
#include "util/open_count.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kRemoteCopyBuffer = 65536;

std::string port_text(std::uint32_t port) { return std::to_string(port); }

asio::awaitable<void> forwarded_connection(std::shared_ptr<SshConnection> connection, ssh_channel channel,
                                           std::shared_ptr<RemoteForwardTarget> target) {
  // Counted before the connect, so failed attempts are in the total too.
  ++*target->total;
  // Shared because the relay's callback holds it after this coroutine has returned.
  auto counted = std::make_shared<OpenCount>(target->connections);
  const Strand strand = connection->strand();

  tcp::socket socket(strand);
  bool connected = false;
  {
    tcp::resolver resolver(strand);
    asio::steady_timer limit(strand, kForwardedConnectLimit);
    bool timed_out = false;
    limit.async_wait([&](error_code ec) {
      // Cancelling the timer also runs this handler, with an error, when the captured locals may
      // be gone: return before touching them.
      if (ec) return;
      timed_out = true;
      // One limit covers both steps: this ends a running lookup, closing the socket ends a running
      // connect.
      resolver.cancel();
      error_code ignored;
      socket.close(ignored);
    });
    error_code ec;
    if (dial_refusal(target->local_host)) ec = asio::error::access_denied;
    tcp::resolver::results_type found;
    if (!ec)
      found = co_await resolver.async_resolve(target->local_host, port_text(target->local_port),
                                              asio::redirect_error(asio::use_awaitable, ec));
    co_await resume_on(strand);
    // A permitted name can still resolve to a refused address, so the results are checked too, and
    // the connect uses these same results.
    if (!ec && endpoints_refusal(found)) ec = asio::error::access_denied;
    // The timer may fire just as the lookup succeeds, leaving ec clear. Connecting then would
    // reopen the closed socket with no limit left to stop it.
    if (!ec && !timed_out) {
      co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, ec));
      co_await resume_on(strand);
    }
    connected = !ec && !timed_out && socket.is_open();
    limit.cancel();
  }
  // libssh frees the channel with the connection: once closed it is not ours to touch.
  if (!connection->is_open()) co_return;
  if (!connected) {
    target->last_error->with([&](auto& e) {
      e = "Сервер передав з'єднання, але " + target->local_host + ":" + port_text(target->local_port) +
          " на цьому ПК не відповідає — сервіс запущено?";
    });
    // No relay takes the channel over on this path, so it is closed and freed here.
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    connection->drive();
    co_return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  channel_socket_relay(
      connection, channel, RelaySocket(std::move(socket)), kRemoteCopyBuffer,
      [counted, last_error = target->last_error] { last_error->with([](auto& e) { e.reset(); }); });
}

}  // namespace

asio::awaitable<std::expected<std::uint32_t, std::string>> tunnel_remote_forward(
    const SshHandle& handle, std::string address, std::uint16_t port,
    std::shared_ptr<RemoteForwardTarget> target, std::chrono::milliseconds limit) {
  auto connection = handle.client;
  auto forwards = handle.forwards;
  std::expected<std::uint32_t, std::string> result;
  if (!connection || !forwards || !connection->is_open()) {
    co_return std::unexpected("Сервер не відкрив порт " + port_text(port) + ": З'єднання закрито");
  }
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());
  int bound = 0;
  const int rc = co_await connection->global_request(
      [&address, port, &bound](ssh_session s) {
        return ssh_channel_listen_forward(s, address.c_str(), port, &bound);
      },
      limit);
  if (rc == SSH_OK) {
    // Asked for 8080, the key is 8080; asked for 0 with the server choosing 40123, bound gives
    // 40123.
    const std::uint32_t at = port != 0 ? port : static_cast<std::uint32_t>(bound);
    forwards->with([&](auto& map) { map[at] = std::move(target); });
    result = at;
  } else if (rc == SSH_AGAIN) {
    // No answer came within the limit, so the target is not registered.
    result = std::unexpected(std::string("Сервер не відповів на запит відкрити порт"));
  } else if (connection->is_open()) {
    result = std::unexpected("Сервер не відкрив порт " + port_text(port) +
                             ": він зайнятий, менший за 1024 або тунелі заборонено (AllowTcpForwarding у "
                             "sshd_config)");
  } else {
    result = std::unexpected("Сервер не відкрив порт " + port_text(port) + ": " + connection->error_text());
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

asio::awaitable<void> remote_forward_cancel(const SshHandle& handle, std::string address, std::uint32_t port,
                                            std::chrono::milliseconds limit) {
  // Done even when the connection is already closed; a port that is not in the map changes
  // nothing.
  if (handle.forwards) handle.forwards->with([&](auto& map) { map.erase(port); });
  auto connection = handle.client;
  if (!connection || !connection->is_open()) co_return;
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());
  const int wanted = static_cast<int>(port);
  (void)co_await connection->global_request(
      [&address, wanted](ssh_session s) { return ssh_channel_cancel_forward(s, address.c_str(), wanted); },
      limit);
  co_await asio::post(home, asio::use_awaitable);
}

void forwarded_connection_start(const std::shared_ptr<SshConnection>& connection, ssh_channel channel,
                                std::shared_ptr<RemoteForwardTarget> target) {
  // The coroutine holds its own copy of the connection pointer, so the caller's reference need not
  // outlive this call.
  asio::co_spawn(connection->strand(), forwarded_connection(connection, channel, std::move(target)),
                 asio::detached);
}

}  // namespace zarn
