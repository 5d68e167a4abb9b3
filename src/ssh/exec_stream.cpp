/*
 * Runs a shell command on its own exec channel and pushes its standard output to a callback
 * through libssh's channel callbacks. Starting moves to the connection's strand, opens the
 * channel, installs the callbacks, requests the command, then returns to the caller's executor.
 * End of file, a channel close, close() and the connection's end all lead to end(), which releases
 * the channel once and wakes ended().
 */
#include "ssh/exec_stream.hpp"

namespace zarn {

ExecStream::ExecStream(std::shared_ptr<SshConnection> connection, OnData on_data)
    : connection_(std::move(connection)), on_data_(std::move(on_data)) {}

asio::awaitable<std::shared_ptr<ExecStream>> ExecStream::start(std::shared_ptr<SshConnection> connection,
                                                               std::string command,
                                                               std::chrono::milliseconds limit,
                                                               OnData on_data) {
  if (command.find('\'') != std::string::npos) co_return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<ExecStream> s(new ExecStream(connection, std::move(on_data)));
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The open and the request share one deadline: with a limit of 5 s, an open that took 2 s leaves
  // 3 s. Past the deadline this is zero, not negative.
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  std::shared_ptr<ExecStream> result;
  if (ssh_channel ch = connection->channel_new()) {
    s->channel_ = ch;
    const std::string line = "sh -c '" + command + "'";
    int rc = co_await connection->until_done([ch](ssh_session) { return ssh_channel_open_session(ch); },
                                             remaining());
    if (rc == SSH_OK) {
      // Before the command starts: what it prints in the same read as the reply, or its end,
      // would otherwise wait unseen in libssh.
      s->callbacks_ = {};
      s->callbacks_.userdata = s.get();
      s->callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t len,
                                               int is_stderr, void* self) -> int {
        auto* me = static_cast<ExecStream*>(self);
        // Standard error is taken only so that it cannot fill the window.
        if (!is_stderr && me->on_data_) me->on_data_({static_cast<const unsigned char*>(data), len});
        return static_cast<int>(len);
      };
      auto finished = [](ssh_session, ssh_channel, void* self) {
        auto* me = static_cast<ExecStream*>(self);
        // Ending frees the channel, which libssh is still using in this call.
        if (auto keep = me->weak_from_this().lock())
          asio::post(me->connection_->strand(), [keep] { keep->end(); });
      };
      s->callbacks_.channel_eof_function = finished;
      s->callbacks_.channel_close_function = finished;
      ssh_callbacks_init(&s->callbacks_);
      ssh_set_channel_callbacks(ch, &s->callbacks_);
      rc = co_await connection->until_done(
          [ch, &line](ssh_session) { return ssh_channel_request_exec(ch, line.c_str()); }, remaining());
    }
    // Cleared before end() is called, which would otherwise only note the end again.
    s->starting_ = false;
    if (rc == SSH_OK && connection->is_open()) {
      // A command that finished during the start still yields a stream, whose ended() returns at
      // once.
      if (s->end_waits_) s->end();
      // Kept until the connection ends, since libssh may still hand the channel packets.
      connection->on_close([s](const std::string&) { s->end(); });
      connection->drive();
      result = s;
    } else {
      if (connection->is_open()) {
        // Callbacks come off before the free, since they point into a stream about to be dropped.
        ssh_remove_channel_callbacks(ch, &s->callbacks_);
        ssh_channel_free(ch);
      }
      s->channel_ = nullptr;
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

void ExecStream::end() {
  // Several endings can arrive for one stream; the channel must be released only once.
  if (ended_.get().first) return;
  if (starting_) {
    end_waits_ = true;
    return;
  }
  connection_->channel_release(channel_, &callbacks_);
  // Lets go of whatever the callback captured, even if the stream itself is kept longer.
  on_data_ = nullptr;
  ended_.set(true);
}

asio::awaitable<void> ExecStream::ended() {
  // The wait is bounded, so the flag is read again after each wake.
  for (;;) {
    auto [done, version] = ended_.get();
    if (done) co_return;
    co_await ended_.changed(version, std::chrono::hours(1));
  }
}

void ExecStream::close() {
  // The captured pointer keeps the stream alive until the strand runs this.
  asio::post(connection_->strand(), [self = shared_from_this()] { self->end(); });
}

}  // namespace zarn
