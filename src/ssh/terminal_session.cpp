#include "ssh/terminal_session.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace zarn {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);

std::string library_error(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return e && *e ? std::string(e) : std::string("З'єднання закрито");
}

Json closed_event(std::optional<std::uint32_t> exit_status) {
  Json e;
  e["type"] = "closed";
  if (exit_status)
    e["exit_status"] = *exit_status;
  else
    e["exit_status"] = nullptr;
  return e;
}

}  // namespace

std::string session_marker_new() {
  std::string id = uuid_v4();
  std::erase(id, '-');
  return id;
}

TerminalChannel::TerminalChannel(std::shared_ptr<SshConnection> connection, Sinks sinks)
    : connection_(std::move(connection)), sinks_(std::move(sinks)) {}

asio::awaitable<std::expected<std::shared_ptr<TerminalChannel>, AppError>> TerminalChannel::open(
    std::shared_ptr<SshConnection> connection, TerminalOpen params, Sinks sinks) {
  std::shared_ptr<TerminalChannel> t(new TerminalChannel(connection, std::move(sinks)));
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(connection->strand(), asio::use_awaitable);

  auto fail = [&](ssh_session s) -> std::unexpected<AppError> {
    const auto text = library_error(s);
    if (t->channel_) {
      // A closed connection has freed its channels already.
      if (connection->is_open()) ssh_channel_free(t->channel_);
      t->channel_ = nullptr;
    }
    return std::unexpected(AppError::connection_error(text));
  };

  std::expected<std::shared_ptr<TerminalChannel>, AppError> result = t;
  ssh_session s = connection->is_open() ? connection->session_on_strand() : nullptr;
  if (!s || !(t->channel_ = ssh_channel_new(s))) {
    result = fail(s);
  } else {
    ssh_channel ch = t->channel_;
    int rc = co_await connection->until_done([ch](ssh_session) { return ssh_channel_open_session(ch); },
                                             kRequestLimit);
    const int cols = static_cast<int>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(params.cols, 0xFFFF)));
    const int rows = static_cast<int>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(params.rows, 0xFFFF)));
    if (rc == SSH_OK)
      rc = co_await connection->until_done(
          [ch, cols, rows](ssh_session) { return ssh_channel_request_pty_size(ch, "xterm-256color", cols, rows); },
          kRequestLimit);
    if (rc == SSH_OK) {
      // A server that refuses a variable is not an error (sshd takes only what AcceptEnv says).
      std::vector<std::pair<std::string, std::string>> env{{"COLORTERM", "truecolor"},
                                                           {"LC_ZARN_SESSION", params.session_marker}};
      for (const auto& e : params.env) env.emplace_back(e.name, e.value);
      for (const auto& [name, value] : env)
        co_await connection->until_done(
            [ch, &name, &value](ssh_session) { return ssh_channel_request_env(ch, name.c_str(), value.c_str()); },
            kRequestLimit);
      if (params.agent_forward)
        co_await connection->until_done([ch](ssh_session) { return ssh_channel_request_auth_agent(ch); },
                                        kRequestLimit);
      rc = co_await connection->until_done([ch](ssh_session) { return ssh_channel_request_shell(ch); },
                                           kRequestLimit);
    }
    if (rc != SSH_OK) {
      result = fail(connection->is_open() ? connection->session_on_strand() : nullptr);
    } else {
      t->install_callbacks();
      // Held until the connection ends: the channel and its callbacks must outlive every
      // packet libssh may still hand them, and the page must hear "closed".
      connection->on_close([t](const std::string&) { t->end(t->exit_status_); });
      // Output that came with the replies is waiting already.
      connection->drive();
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

void TerminalChannel::install_callbacks() {
  callbacks_ = {};
  callbacks_.userdata = this;
  callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t len, int,
                                        void* self) -> int {
    // Standard output and standard error both go to the terminal.
    static_cast<TerminalChannel*>(self)->on_output(data, len);
    return static_cast<int>(len);
  };
  callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
    static_cast<TerminalChannel*>(self)->exit_status_ = static_cast<std::uint32_t>(status);
  };
  callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
    auto* t = static_cast<TerminalChannel*>(self);
    // Ending frees the channel, which libssh is still using in this call.
    asio::post(t->connection_->strand(), [keep = t->shared_from_this()] { keep->end(keep->exit_status_); });
  };
  ssh_callbacks_init(&callbacks_);
  ssh_set_channel_callbacks(channel_, &callbacks_);
}

void TerminalChannel::on_output(const void* data, std::uint32_t length) {
  const bool first = pending_.empty();
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (sinks_.log) sinks_.log->tee(std::span<const unsigned char>(bytes, length));
  pending_.insert(pending_.end(), bytes, bytes + length);
  // Everything one wake-up brings goes to the page as one message.
  if (first) asio::post(connection_->strand(), [keep = shared_from_this()] { keep->flush(); });
}

void TerminalChannel::flush() {
  if (pending_.empty()) return;
  if (sinks_.on_data) sinks_.on_data->send_bytes(pending_);
  pending_.clear();
}

void TerminalChannel::end(std::optional<std::uint32_t> exit_status) {
  if (ended_) return;
  ended_ = true;
  flush();
  if (channel_) {
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    if (connection_->is_open()) {
      ssh_channel_close(channel_);
      connection_->drive();
    }
    ssh_channel_free(channel_);
    channel_ = nullptr;
  }
  if (sinks_.log) sinks_.log->end();
  if (sinks_.on_event) sinks_.on_event->send(closed_event(exit_status));
  if (sinks_.on_end) {
    auto on_end = std::move(sinks_.on_end);
    on_end();
  }
}

asio::awaitable<std::expected<void, std::string>> TerminalChannel::write(std::string bytes) {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(connection_->strand(), asio::use_awaitable);
  std::expected<void, std::string> result;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (ended_ || !channel_ || !connection_->is_open()) {
      result = std::unexpected(std::string("З'єднання закрито"));
      break;
    }
    int written = 0;
    const int rc = co_await connection_->until_done(
        [&](ssh_session) {
          const auto n = ssh_channel_write(channel_, bytes.data() + sent,
                                           static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
          if (n > 0) written = n;
          return n == 0 ? SSH_AGAIN : (n > 0 ? SSH_OK : n);
        },
        kRequestLimit);
    if (rc == SSH_OK) {
      sent += static_cast<std::size_t>(written);
      continue;
    }
    result = std::unexpected(rc == SSH_AGAIN ? std::string("Сервер не приймає введення")
                                             : library_error(connection_->is_open() ? connection_->session_on_strand() : nullptr));
    break;
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

asio::awaitable<std::expected<void, std::string>> TerminalChannel::resize(std::uint32_t cols, std::uint32_t rows) {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(connection_->strand(), asio::use_awaitable);
  std::expected<void, std::string> result;
  if (ended_ || !channel_ || !connection_->is_open()) {
    result = std::unexpected(std::string("З'єднання закрито"));
  } else {
    const int c = static_cast<int>(std::clamp<std::uint32_t>(cols, 1, 0xFFFF));
    const int r = static_cast<int>(std::clamp<std::uint32_t>(rows, 1, 0xFFFF));
    if (ssh_channel_change_pty_size(channel_, c, r) == SSH_ERROR)
      result = std::unexpected(library_error(connection_->session_on_strand()));
    connection_->drive();
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

void TerminalChannel::stop() {
  asio::post(connection_->strand(), [self = shared_from_this()] { self->end(std::nullopt); });
}

void TerminalChannel::close() {
  asio::post(connection_->strand(), [self = shared_from_this()] {
    if (self->ended_ || !self->channel_ || !self->connection_->is_open()) return;
    ssh_channel_send_eof(self->channel_);
    ssh_channel_close(self->channel_);
    self->connection_->drive();
  });
}

void ssh_session_close(SshSession& session) {
  if (session.terminal && session.terminal->channel) session.terminal->channel->close();
  if (session.handle.client) session.handle.client->close();
  for (auto it = session.handle.jump_hops.rbegin(); it != session.handle.jump_hops.rend(); ++it)
    if (*it) (*it)->close();
}

}  // namespace zarn
