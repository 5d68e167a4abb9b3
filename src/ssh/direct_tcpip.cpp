#include "ssh/direct_tcpip.hpp"

#include <charconv>

#include "ssh/detail/channel_relay.hpp"

namespace zarn {

// The open waits for the server however long it takes; only the connection's end cuts it short.
constexpr std::chrono::hours kNoLimit{24 * 365};

namespace {

// Writes `bytes` without waiting: the connection's strand never blocks on a local socket.
bool answer_now(asio::ip::tcp::socket& peer, const std::string& bytes) {
  if (bytes.empty()) return true;
  boost::system::error_code ec;
  peer.non_blocking(true, ec);
  std::size_t n = 0;
  if (!ec) n = peer.write_some(asio::buffer(bytes), ec);
  return !ec && n == bytes.size();
}

}  // namespace

std::optional<std::uint32_t> open_refusal_reason(const std::string& text) {
  constexpr std::string_view kMark = "error (";
  const auto at = text.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const char* first = text.data() + at + kMark.size();
  const char* last = text.data() + text.size();
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(first, last, code);
  if (ec != std::errc() || end == last || *end != ')') return std::nullopt;
  return code;
}

asio::awaitable<std::expected<void, DirectTcpipRefusal>> direct_tcpip_relay(
    std::shared_ptr<SshConnection> connection, asio::ip::tcp::socket peer, std::string host,
    std::uint16_t port, std::string originator, std::uint16_t originator_port, std::size_t buffer,
    std::function<void()> on_end, OpenAnswers answers) {
  auto home = co_await asio::this_coro::executor;
  std::expected<void, DirectTcpipRefusal> result;
  co_await resume_on(connection->strand());
  ssh_channel channel = connection->channel_new();
  if (!channel) {
    result = std::unexpected(DirectTcpipRefusal{std::nullopt, connection->error_text()});
  } else {
    const int rc = co_await connection->until_done(
        [channel, &host, port, &originator, originator_port](ssh_session) {
          return ssh_channel_open_forward(channel, host.c_str(), port, originator.c_str(), originator_port);
        },
        kNoLimit);
    if (rc == SSH_OK) {
      // The answer goes out here, on the strand, before the relay can pass on what the server
      // sent with its reply (a banner).
      if (answer_now(peer, answers.opened)) {
        channel_socket_relay(connection, channel, RelaySocket(std::move(peer)), buffer, std::move(on_end));
      } else {
        ssh_channel_free(channel);  // sends the close
        connection->drive();
      }
    } else {
      const std::string why = connection->error_text();
      // A closed connection has freed its channels already.
      if (connection->is_open()) ssh_channel_free(channel);
      result = std::unexpected(DirectTcpipRefusal{open_refusal_reason(why), why});
    }
  }
  if (!result) answer_now(peer, answers.refused);
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

}  // namespace zarn
