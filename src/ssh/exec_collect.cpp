#include "ssh/exec_collect.hpp"

#include <algorithm>
#include <array>

namespace zarn {

asio::awaitable<std::optional<std::vector<unsigned char>>> ssh_exec_collect(
    std::chrono::nanoseconds limit, std::shared_ptr<SshConnection> connection, std::string command) {
  using Output = std::optional<std::vector<unsigned char>>;
  // The quoting below cannot carry a single quote.
  if (command.find('\'') != std::string::npos) co_return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };

  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());
  Output result;
  ssh_channel channel = connection->channel_new();
  if (channel) {
    const std::string line = "sh -c '" + command + "'";
    int rc = co_await connection->until_done(
        [channel](ssh_session) { return ssh_channel_open_session(channel); }, remaining());
    if (rc == SSH_OK)
      rc = co_await connection->until_done(
          [channel, &line](ssh_session) { return ssh_channel_request_exec(channel, line.c_str()); },
          remaining());
    if (rc == SSH_OK) {
      result.emplace();
      std::array<unsigned char, 32 * 1024> buffer;
      asio::steady_timer pause(connection->strand());
      auto wait = std::chrono::microseconds(200);
      while (connection->is_open() && std::chrono::steady_clock::now() < deadline) {
        // Judged before the reads: what came before the end is buffered by then.
        const bool ended = ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel);
        const int n = ssh_channel_read_nonblocking(channel, buffer.data(), buffer.size(), 0);
        if (n == SSH_ERROR) break;
        if (n > 0) {
          const std::size_t room = kExecCollectLimit - result->size();
          result->insert(result->end(), buffer.begin(), buffer.begin() + std::min<std::size_t>(n, room));
          if (result->size() >= kExecCollectLimit) break;
        }
        // Standard error is read only so that it cannot fill the window.
        const int e = ssh_channel_read_nonblocking(channel, buffer.data(), buffer.size(), 1);
        connection->drive();
        if (n > 0 || e > 0) {
          wait = std::chrono::microseconds(200);
          continue;
        }
        if (n == SSH_EOF || ended) break;
        pause.expires_after(
            std::min<std::chrono::steady_clock::duration>(wait, deadline - std::chrono::steady_clock::now()));
        co_await pause.async_wait(asio::use_awaitable);
        co_await resume_on(connection->strand());  // the wait resumes off it
        wait = std::min(wait * 2, std::chrono::microseconds(20000));
      }
    }
    // A closed connection has freed its channels already.
    if (connection->is_open()) {
      // Only a channel the server opened is closed: libssh would send the end of file and
      // the close of one it refused to the server's channel 0, someone else's.
      if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
      ssh_channel_free(channel);
      connection->drive();
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

}  // namespace zarn
