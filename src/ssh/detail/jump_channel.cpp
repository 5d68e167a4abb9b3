/*
 * Opens a forwarding channel through an already connected hop and turns it into a byte stream for
 * the next one. The coroutine moves to the previous connection's strand for its libssh calls,
 * waits there for the open, then gives the channel and one socketpair end to the relay. The other
 * end becomes the returned transport. Success and failure alike leave through the switch back to
 * the starting executor.
 */
#include "ssh/detail/jump_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "ssh/detail/channel_relay.hpp"

namespace zarn {
asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> jump_channel_open(
    std::shared_ptr<SshConnection> previous, Strand strand, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit) {
  using Result = std::expected<std::unique_ptr<Transport>, std::string>;
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(previous->strand());

  auto refused = [&](const std::string& why) {
    return std::unexpected("Проміжний сервер не зміг відкрити з'єднання до " + host + ":" +
                           std::to_string(port) + " (" + why + ")");
  };
  // Stands unless replaced: when the open ends with SSH_AGAIN, this timeout text is what the
  // caller gets.
  Result result = std::unexpected(std::string("Таймаут підключення"));
  ssh_channel channel = previous->channel_new();
  if (!channel) {
    result = refused(previous->error_text());
  } else {
    const int rc = co_await previous->until_done(
        [channel, &host, port](ssh_session) {
          return ssh_channel_open_forward(channel, host.c_str(), port, "127.0.0.1", 0);
        },
        limit);
    if (rc == SSH_OK) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ssh_channel_free(channel);
        result = refused("socketpair");
      } else {
        boost::system::error_code ec;
        LocalSocket relay_end(previous->strand());
        relay_end.assign(asio::local::stream_protocol(), fds[0], ec);
        LocalSocket hop_end(strand);
        if (!ec) hop_end.assign(asio::local::stream_protocol(), fds[1], ec);
        if (ec) {
          // A socket owns its descriptor only once assign succeeds. If the second assign fails,
          // relay_end closes fds[0] itself and only fds[1] is closed by hand; if the first fails,
          // both are.
          if (!relay_end.is_open()) ::close(fds[0]);
          if (!hop_end.is_open()) ::close(fds[1]);
          ssh_channel_free(channel);
          result = refused(ec.message());
        } else {
          // The relay frees the channel from here on, so this branch must not.
          channel_socket_relay(previous, channel, std::move(relay_end), kJumpRelayBuffer);
          result = std::make_unique<SocketTransport<LocalSocket>>(std::move(hop_end));
        }
      }
    } else {
      // A closed connection has freed its channels already.
      const std::string why = previous->error_text();
      if (previous->is_open()) ssh_channel_free(channel);
      if (rc != SSH_AGAIN) result = refused(why);
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

}  // namespace zarn
