#include "ssh/connection.hpp"

#include <libssh/server.h>
#include <unistd.h>

#include "ssh/conn_info.hpp"
#include "ssh/detail/client_handler.hpp"
#include "ssh/detail/library_error.hpp"

namespace zarn {
namespace {

constexpr int kPollsPerDrive = 64;
constexpr std::string_view kClosed = "З'єднання закрито";
// How long the disconnect may take to reach the transport, and the transport to pass it on.
constexpr auto kGoodbyeFlush = std::chrono::milliseconds(500);
constexpr auto kGoodbyeGrace = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<SshConnection> SshConnection::start(asio::any_io_executor executor, SessionPtr session,
                                                    std::shared_ptr<SocketPump> pump,
                                                    std::unique_ptr<ClientHandler> handler,
                                                    KeepaliveSettings keepalive,
                                                    std::shared_ptr<Clock> clock) {
  std::shared_ptr<SshConnection> c(new SshConnection(std::move(executor), std::move(session), std::move(pump),
                                                     std::move(handler), keepalive, std::move(clock)));
  if (c->handler_) c->handler_->connection = c;
  asio::post(c->strand_, [c] { c->begin(); });
  return c;
}

SshConnection::SshConnection(asio::any_io_executor executor, SessionPtr session,
                             std::shared_ptr<SocketPump> pump, std::unique_ptr<ClientHandler> handler,
                             KeepaliveSettings keepalive, std::shared_ptr<Clock> clock)
    : strand_(asio::make_strand(executor)),
      handler_(std::move(handler)),
      session_(std::move(session)),
      pump_(std::move(pump)),
      watch_(strand_),
      keepalive_timer_(strand_),
      keepalive_(keepalive),
      clock_(std::move(clock)) {}

SshConnection::~SshConnection() {
  if (event_) {
    ssh_event_remove_session(event_, session_.get());
    ssh_event_free(event_);
  }
  session_.reset();
  // A goodbye may still be on its way through the pump; it closes once both directions
  // have ended, or after the grace.
  if (pump_) pump_->close_after(kGoodbyeGrace);
}

void SshConnection::begin() {
  // The first key exchange went past the pump in plaintext; what both sides offered there
  // is all that tells the host-key algorithm, compression and strict kex.
  if (handler_ && handler_->conn_info && pump_) {
    auto client = pump_->sniffed_client_kexinit();
    auto server = pump_->sniffed_server_kexinit();
    if (client && server)
      if (auto chosen = kex_choice(*client, *server))
        handler_->conn_info->with([&](ConnInfo& info) {
          info.host_key = chosen->host_key;
          info.compression = chosen->compression;
          info.strict_kex = chosen->strict_kex;
        });
  }
  ssh_set_blocking(session_.get(), 0);
  event_ = ssh_event_new();
  const int fd = ssh_get_fd(session_.get());
  if (!event_ || fd < 0 || ssh_event_add_session(event_, session_.get()) != SSH_OK) {
    finish("libssh не зміг почати обслуговувати з'єднання");
    return;
  }
  // A second descriptor of the library's socket, only to learn when it is readable.
  const int watch_fd = ::dup(fd);
  if (watch_fd < 0) {
    finish("libssh не зміг почати обслуговувати з'єднання");
    return;
  }
  watch_.assign(watch_fd);
  drive();
  arm_keepalive();
}

void SshConnection::post(std::function<void(ssh_session)> work) {
  asio::post(strand_, [self = shared_from_this(), work = std::move(work)] {
    if (!self->open_) return;
    work(self->session_.get());
    self->drive();
  });
}

void SshConnection::on_close(std::function<void(const std::string&)> listener) {
  asio::post(strand_, [self = shared_from_this(), listener = std::move(listener)]() mutable {
    if (!self->open_) {
      listener(self->end_reason_);
      return;
    }
    self->close_listeners_.push_back(std::move(listener));
  });
}

void SshConnection::close() {
  asio::post(strand_, [self = shared_from_this()] { self->finish(std::string(kClosed)); });
}

void SshConnection::channel_release(ssh_channel& channel, ssh_channel_callbacks callbacks) {
  if (!channel) return;
  ssh_remove_channel_callbacks(channel, callbacks);
  if (is_open()) {
    ssh_channel_close(channel);
    drive();
  }
  // Before the session goes: the connection's close listeners run while it is still there.
  ssh_channel_free(channel);
  channel = nullptr;
}

void SshConnection::drive() {
  if (!open_ || !event_) return;
  // Reads what arrived (running channel callbacks and the message hook) and flushes what is
  // queued; never waits. libssh reads at most 4 KiB of the socket per poll, so a burst is
  // taken in a run of polls (bounded, so other work on the strand gets its turn) instead of
  // one wake-up per 4 KiB.
  for (int i = 0; i < kPollsPerDrive; ++i) {
    if (ssh_event_dopoll(event_, 0) != SSH_OK || !open_) break;
  }
  if (!open_) return;
  if (!ssh_is_connected(session_.get()) ||
      (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
    finish(library_error(session_.get(), "Сервер закрив з'єднання"));
    return;
  }
  arm_read();
  if (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) arm_write();
  // Posted, so a waiter that drives again does not run itself over and over.
  for (auto& waiter : std::exchange(drive_waiters_, {})) asio::post(strand_, std::move(waiter));
}

void SshConnection::after_next_drive(std::function<void()> fn) {
  if (open_) drive_waiters_.push_back(std::move(fn));
}

ssh_channel SshConnection::channel_new() {
  return open_ && session_ ? ssh_channel_new(session_.get()) : nullptr;
}

std::string SshConnection::error_text() const {
  // A connection that ended says why (the server went silent, say), not just that it is closed.
  if (!open_) return end_reason_.empty() ? std::string(kClosed) : end_reason_;
  return library_error(session_.get(), kClosed);
}

asio::awaitable<bool> SshConnection::probe(std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(strand_);
  bool alive = false;
  if (ssh_channel probe = channel_new()) {
    const int rc =
        co_await until_done([probe](ssh_session) { return ssh_channel_open_session(probe); }, limit);
    // A refusal (the server's session limit, say) is an answer: only silence until the
    // deadline or a lost transport mean the connection is dead.
    alive = rc == SSH_OK || (rc == SSH_ERROR && open_ && ssh_is_connected(session_.get()));
    // A closed connection has freed its channels already.
    if (open_) {
      // Only an opened channel is closed: a refused one has no remote id yet, and a close
      // would name the server's channel 0 (the terminal's, often).
      if (rc == SSH_OK) ssh_channel_close(probe);
      ssh_channel_free(probe);
      drive();
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return alive;
}

asio::awaitable<int> SshConnection::until_done(std::function<int(ssh_session)> step,
                                               std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  const auto deadline = clock_->steady_now() + limit;
  asio::steady_timer pause(strand_);
  auto wait = std::chrono::microseconds(200);
  for (;;) {
    if (!open_) co_return SSH_ERROR;
    const int rc = step(session_.get());
    drive();
    if (rc != SSH_AGAIN) co_return rc;
    if (clock_->steady_now() >= deadline) co_return SSH_AGAIN;
    // The answer needs a round trip; back off gently so a slow server costs no CPU.
    pause.expires_after(wait);
    co_await pause.async_wait(asio::use_awaitable);
    // The wait resumes on the awaiting task's own executor, not the strand: back onto it,
    // or the next step would touch the session beside the strand's own work.
    co_await resume_on(strand_);
    wait = std::min(wait * 2, std::chrono::microseconds(20000));
  }
}

asio::awaitable<int> SshConnection::global_request(std::function<int(ssh_session)> step,
                                                   std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  const auto deadline = clock_->steady_now() + limit;
  asio::steady_timer pause(strand_);
  for (;;) {
    if (!open_) co_return SSH_ERROR;
    // A keepalive still pending is collected first (the call only takes its answer).
    if (keepalive_in_flight_ && ssh_send_keepalive(session_.get()) != SSH_AGAIN) keepalive_in_flight_ = false;
    if (!global_request_busy_ && !keepalive_in_flight_) break;
    if (clock_->steady_now() >= deadline) co_return SSH_AGAIN;
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::use_awaitable);
    co_await resume_on(strand_);
  }
  global_request_busy_ = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_->steady_now());
  const int rc = co_await until_done(std::move(step), std::max(left, std::chrono::milliseconds(0)));
  global_request_busy_ = false;
  // Unanswered: the request stays pending in libssh, and the keepalive's next call takes its
  // answer before anything else is asked.
  if (rc == SSH_AGAIN) keepalive_in_flight_ = true;
  co_return rc;
}

void SshConnection::arm_read() {
  if (read_armed_ || !open_) return;
  read_armed_ = true;
  watch_.async_wait(asio::posix::descriptor_base::wait_read,
                    asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
                      self->read_armed_ = false;
                      if (ec || !self->open_) return;
                      self->drive();
                    }));
}

void SshConnection::arm_write() {
  if (write_armed_ || !open_) return;
  write_armed_ = true;
  watch_.async_wait(asio::posix::descriptor_base::wait_write,
                    asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
                      self->write_armed_ = false;
                      if (ec || !self->open_) return;
                      self->drive();
                    }));
}

void SshConnection::arm_keepalive() {
  if (!open_) return;
  const auto now = clock_->steady_now();
  auto next = pump_->last_received() + keepalive_.interval;
  if (next <= now) next = now + keepalive_.interval;
  keepalive_timer_.expires_after(next - now);
  keepalive_timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec || !self->open_) return;
        self->keepalive_tick();
      }));
}

void SshConnection::keepalive_tick() {
  const auto idle = clock_->steady_now() - pump_->last_received();
  if (idle >= keepalive_.interval * (keepalive_.limit + 1)) {
    finish("Сервер не відповідає");
    return;
  }
  if (idle >= keepalive_.interval && !global_request_busy_) {
    // One global request at a time: a call while one is pending only collects its answer,
    // so a finished one is collected first and the next is sent after.
    if (keepalive_in_flight_ && ssh_send_keepalive(session_.get()) != SSH_AGAIN) keepalive_in_flight_ = false;
    if (!keepalive_in_flight_) keepalive_in_flight_ = ssh_send_keepalive(session_.get()) == SSH_AGAIN;
    drive();
  }
  arm_keepalive();
}

void SshConnection::finish(const std::string& reason) {
  if (!open_.exchange(false)) return;
  end_reason_ = reason;
  boost::system::error_code ignored;
  keepalive_timer_.cancel();
  watch_.close(ignored);
  drive_waiters_.clear();
  // Listeners first: they free their channels, which the disconnect below frees too.
  auto listeners = std::move(close_listeners_);
  for (auto& l : listeners) l(reason);
  if (session_ && ssh_is_connected(session_.get())) {
    flush_before_goodbye();
    ssh_disconnect(session_.get());
    session_.get_deleter().release_if_let_go(session_.get());
    pump_->close_after(kGoodbyeGrace);
  } else {
    pump_->close();
  }
}

// libssh 0.10 writes a packet at once only when it has seen the socket writable since its
// last write, else it queues it; and ssh_disconnect throws the queue away. So what is queued
// (the listeners' channel closes, say) goes out first and the socket is seen writable again:
// a poll or two, since the pump's end has room.
void SshConnection::flush_before_goodbye() {
  if (!event_) return;
  ssh_session s = session_.get();
  const auto until = std::chrono::steady_clock::now() + kGoodbyeFlush;
  while (((ssh_get_poll_flags(s) | ssh_get_status(s)) & SSH_WRITE_PENDING) &&
         std::chrono::steady_clock::now() < until) {
    if (ssh_event_dopoll(event_, 50) == SSH_ERROR) break;
  }
}

}  // namespace zarn
