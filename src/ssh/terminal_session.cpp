#include "ssh/terminal_session.hpp"

#include <algorithm>
#include <array>

#include "sessions/session_event.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr std::uint32_t kBreakMillis = 300;
// libssh's channel window (WINDOWBASE in 0.10): taking this much out at a time frees as much
// as one read lets the server send.
constexpr std::size_t kRefill = 1280000;

const std::string kChannelClosedText = "З'єднання закрито";

}  // namespace

AttachMarker attach_marker_scan(std::span<const unsigned char> chunk) {
  static constexpr std::string_view kNew = "\x1b]6973;new\x07";
  static constexpr std::string_view kAttach = "\x1b]6973;attach\x07";
  const std::string_view text(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  if (text.find(kNew) != std::string_view::npos) return AttachMarker::created;
  if (text.find(kAttach) != std::string_view::npos) return AttachMarker::joined;
  return AttachMarker::none;
}

std::vector<EnvVar> locale_env_of(const platform::Environment& env) {
  std::vector<EnvVar> out;
  for (const auto& [name, value] : env) {
    const bool locale = name == "LANG" || (name.starts_with("LC_") && name != "LC_ZARN_SESSION");
    if (locale) out.push_back({name, value});
  }
  return out;
}

std::string session_marker_new() {
  std::string id = uuid_v4();
  std::erase(id, '-');
  return id;
}

TerminalChannel::TerminalChannel(std::shared_ptr<SshConnection> connection, Sinks sinks, FlowControl flow)
    : connection_(std::move(connection)),
      sinks_(std::move(sinks)),
      output_(TerminalOutput::create(connection_->strand(), {sinks_.on_data, sinks_.log, {}}, flow)) {}

asio::awaitable<std::expected<std::shared_ptr<TerminalChannel>, AppError>> TerminalChannel::open(
    std::shared_ptr<SshConnection> connection, TerminalOpen params, Sinks sinks, FlowControl flow) {
  std::shared_ptr<TerminalChannel> t(new TerminalChannel(connection, std::move(sinks), flow));
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());

  auto fail = [&]() -> std::unexpected<AppError> {
    const auto text = connection->error_text();
    if (t->channel_) {
      // A closed connection has freed its channels already.
      if (connection->is_open()) {
        ssh_remove_channel_callbacks(t->channel_, &t->callbacks_);
        ssh_channel_free(t->channel_);
      }
      t->channel_ = nullptr;
    }
    return std::unexpected(AppError::connection_error(text));
  };

  std::expected<std::shared_ptr<TerminalChannel>, AppError> result = t;
  if (!(t->channel_ = connection->channel_new())) {
    result = fail();
  } else {
    ssh_channel ch = t->channel_;
    int rc = co_await connection->until_done([ch](ssh_session) { return ssh_channel_open_session(ch); },
                                             kRequestLimit);
    const int cols =
        static_cast<int>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(params.cols, 0xFFFF)));
    const int rows =
        static_cast<int>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(params.rows, 0xFFFF)));
    if (rc == SSH_OK)
      rc = co_await connection->until_done(
          [ch, cols, rows](ssh_session) {
            return ssh_channel_request_pty_size(ch, "xterm-256color", cols, rows);
          },
          kRequestLimit);
    if (rc == SSH_OK) {
      // A server that refuses a variable is not an error (sshd takes only what AcceptEnv says).
      std::vector<std::pair<std::string, std::string>> env{{"COLORTERM", "truecolor"},
                                                           {"LC_ZARN_SESSION", params.session_marker}};
      for (const auto& e : params.env) env.emplace_back(e.name, e.value);
      for (const auto& [name, value] : env)
        co_await connection->until_done(
            [ch, &name, &value](ssh_session) {
              return ssh_channel_request_env(ch, name.c_str(), value.c_str());
            },
            kRequestLimit);
      if (params.agent_forward)
        co_await connection->until_done([ch](ssh_session) { return ssh_channel_request_auth_agent(ch); },
                                        kRequestLimit);
      // Before the shell starts: output that comes in the same read as the reply would sit
      // in libssh's buffer, unseen until more came, and a close with it would be missed.
      t->attach_scan_ = params.attach_scan;
      t->install_callbacks();
      if (params.exec_command) {
        const std::string& command = *params.exec_command;
        rc = co_await connection->until_done(
            [ch, &command](ssh_session) { return ssh_channel_request_exec(ch, command.c_str()); },
            kRequestLimit);
      } else {
        rc = co_await connection->until_done([ch](ssh_session) { return ssh_channel_request_shell(ch); },
                                             kRequestLimit);
      }
    }
    if (rc != SSH_OK) {
      result = fail();
    } else {
      std::weak_ptr<TerminalChannel> weak = t;
      t->output_->set_reader({
          .resume =
              [weak] {
                if (auto self = weak.lock()) self->drain();
              },
          // The page could not show the output: the session ends here, cleanly, rather
          // than running on with nobody reading it.
          .failed =
              [weak](const std::string&) {
                if (auto self = weak.lock()) self->end(std::nullopt);
              },
      });
      // Held until the connection ends: the channel and its callbacks must outlive every
      // packet libssh may still hand them, and the page must hear "closed".
      connection->on_close([t](const std::string&) { t->end(t->exit_status_); });
      // What the page could not take yet waits in libssh: take it as far as there is room. A
      // close that came with the answer ends the tab only after the caller has it.
      t->opening_ = false;
      if (t->remote_closed_)
        asio::post(connection->strand(), [t] { t->drain(); });
      else
        t->drain();
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

void TerminalChannel::install_callbacks() {
  callbacks_ = {};
  callbacks_.userdata = this;
  callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t len,
                                        int is_stderr, void* self) -> int {
    // Standard output and standard error both go to the terminal.
    return static_cast<TerminalChannel*>(self)->on_output(data, len, is_stderr != 0);
  };
  callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
    static_cast<TerminalChannel*>(self)->exit_status_ = static_cast<std::uint32_t>(status);
  };
  callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
    auto* t = static_cast<TerminalChannel*>(self);
    // Ending frees the channel, which libssh is still using in this call.
    if (auto keep = t->weak_from_this().lock())
      asio::post(t->connection_->strand(), [keep] { keep->on_remote_close(); });
  };
  ssh_callbacks_init(&callbacks_);
  ssh_set_channel_callbacks(channel_, &callbacks_);
}

void TerminalChannel::note_stdout(std::span<const unsigned char> chunk) {
  // Only standard output counts: the shell's prompt, not a warning on standard error, says
  // it has settled; the scan stops for good once a mark was seen.
  if (attach_scan_ && marker_.load() == AttachMarker::none) {
    const auto seen = attach_marker_scan(chunk);
    if (seen != AttachMarker::none) marker_ = seen;
  }
  last_output_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

int TerminalChannel::on_output(const void* data, std::uint32_t length, bool is_stderr) {
  // What was taken out of libssh earlier goes first.
  if (held_at_ < held_.size()) return 0;
  // While the page is behind, the bytes stay in libssh's channel buffer, which keeps the
  // channel's window from growing: the server then waits instead of the page dropping output.
  // libssh hands over all it holds, so only what fits under the high mark is taken.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, output_->room()));
  if (n == 0) return 0;
  const std::span<const unsigned char> chunk(static_cast<const unsigned char*>(data), n);
  if (!is_stderr) note_stdout(chunk);
  output_->accept(chunk);
  set_state();
  return static_cast<int>(n);
}

void TerminalChannel::drain() {
  if (ended_ || !channel_ || !connection_->is_open()) return;
  bool libssh_empty = false;
  for (;;) {
    // What is held goes to the page first, as far as it has room.
    while (held_at_ < held_.size() && output_->room() > 0) {
      const auto n =
          std::min<std::uint64_t>({held_.size() - held_at_, output_->room(), TerminalOutput::kBatchBytes});
      output_->accept({held_.data() + held_at_, static_cast<std::size_t>(n)});
      held_at_ += static_cast<std::size_t>(n);
    }
    if (held_at_ < held_.size() || output_->room() == 0) break;
    held_.clear();
    held_at_ = 0;
    // Nothing held and room left: what libssh keeps comes out now, one window at most. A read
    // reopens the channel's window whatever libssh still holds, so reads happen only once all
    // that was held is gone; what waits on this side then stays within about two windows.
    std::array<unsigned char, TerminalOutput::kBatchBytes> buffer;
    std::size_t got = 0;
    for (bool more = true; more && got < kRefill;) {
      more = false;
      for (int is_stderr : {0, 1}) {
        const auto want = static_cast<std::uint32_t>(std::min(buffer.size(), kRefill - got));
        const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), want, is_stderr);
        if (ended_ || !channel_) return;
        if (n > 0) {
          if (!is_stderr) note_stdout({buffer.data(), static_cast<std::size_t>(n)});
          held_.insert(held_.end(), buffer.data(), buffer.data() + n);
          got += static_cast<std::size_t>(n);
          more = true;
        }
      }
    }
    if (got == 0) {
      libssh_empty = true;
      break;
    }
  }
  set_state();
  // The reads may have opened the window: let the adjustment go out.
  connection_->drive();
  if (remote_closed_ && libssh_empty && held_.empty()) end(exit_status_);
}

void TerminalChannel::on_remote_close() {
  if (ended_) return;
  remote_closed_ = true;
  // The request still waits on the channel; open takes it on from here.
  if (opening_) return;
  // What the server sent before it closed is shown first; a page that is behind gets it as
  // it catches up.
  drain();
}

void TerminalChannel::set_state() {
  if (!ended_) state_ = output_->waiting() ? TerminalState::waiting : TerminalState::open;
}

void TerminalChannel::end(std::optional<std::uint32_t> exit_status) {
  if (ended_) return;
  ended_ = true;
  state_ = TerminalState::ended;
  output_->close();
  connection_->channel_release(channel_, &callbacks_);
  if (sinks_.on_event) sinks_.on_event->send(session_closed_event(exit_status));
  if (sinks_.on_end) {
    auto on_end = std::move(sinks_.on_end);
    on_end();
  }
}

template <typename Fn>
auto TerminalChannel::on_strand(Fn fn) -> asio::awaitable<std::expected<void, std::string>> {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection_->strand());
  std::expected<void, std::string> result;
  if (ended_ || !channel_ || !connection_->is_open())
    result = std::unexpected(kChannelClosedText);
  else
    result = co_await fn();
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

asio::awaitable<std::expected<void, std::string>> TerminalChannel::write(std::string bytes) {
  auto step = [this, &bytes]() -> asio::awaitable<std::expected<void, std::string>> {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (ended_ || !channel_ || !connection_->is_open()) co_return std::unexpected(kChannelClosedText);
      int written = 0;
      const int rc = co_await connection_->until_done(
          [&](ssh_session) {
            const auto n = ssh_channel_write(
                channel_, bytes.data() + sent,
                static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
            if (n > 0) written = n;
            return n == 0 ? SSH_AGAIN : (n > 0 ? SSH_OK : n);
          },
          kRequestLimit);
      if (rc != SSH_OK)
        co_return std::unexpected(rc == SSH_AGAIN ? std::string("Сервер не приймає введення")
                                                  : connection_->error_text());
      sent += static_cast<std::size_t>(written);
    }
    co_return std::expected<void, std::string>{};
  };
  co_return co_await on_strand(step);
}

asio::awaitable<std::expected<void, std::string>> TerminalChannel::resize(std::uint32_t cols,
                                                                          std::uint32_t rows) {
  auto step = [this, cols, rows]() -> asio::awaitable<std::expected<void, std::string>> {
    const int c = static_cast<int>(std::clamp<std::uint32_t>(cols, 1, 0xFFFF));
    const int r = static_cast<int>(std::clamp<std::uint32_t>(rows, 1, 0xFFFF));
    const bool failed = ssh_channel_change_pty_size(channel_, c, r) == SSH_ERROR;
    std::expected<void, std::string> result;
    if (failed) result = std::unexpected(connection_->error_text());
    connection_->drive();
    co_return result;
  };
  co_return co_await on_strand(step);
}

asio::awaitable<std::expected<void, std::string>> TerminalChannel::special(TerminalSpecial what) {
  auto step = [this, what]() -> asio::awaitable<std::expected<void, std::string>> {
    std::expected<void, std::string> result;
    if (what == TerminalSpecial::brk) {
      ssh_channel ch = channel_;
      const int rc = co_await connection_->until_done(
          [ch](ssh_session) { return ssh_channel_request_send_break(ch, kBreakMillis); }, kRequestLimit);
      if (rc != SSH_OK) result = std::unexpected(connection_->error_text());
    }
    co_return result;
  };
  co_return co_await on_strand(step);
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

asio::awaitable<void> startup_typer(std::shared_ptr<TerminalChannel> channel, std::string keystrokes,
                                    bool attach) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    tick.expires_after(milliseconds(100));
    co_await tick.async_wait(asio::use_awaitable);
    const auto now = steady_clock::now();
    const auto last = channel->last_output_at();
    const bool quiet =
        last != 0 && now - steady_clock::time_point(steady_clock::duration(last)) >= milliseconds(400);
    if (quiet || now - start >= seconds(5)) break;
  }
  if (attach && channel->attach_marker() != AttachMarker::created) co_return;
  co_await channel->write(std::move(keystrokes));
}

void SshSession::close() {
  if (terminal && terminal->channel) terminal->channel->close();
  handle.close();
}

}  // namespace zarn
