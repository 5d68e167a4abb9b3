// The one owner of an SSH connection after sign-in. It alone calls libssh for its session
// and that session's channels, on its own strand: terminals, file transfers, commands and
// tunnels post their work here and never touch the session from another thread.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_pump.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

struct ClientHandler;

// Frees a session, then gives back the descriptor it was lent, unless libssh closed it.
struct SessionFree {
  LentDescriptor lent;
  void operator()(ssh_session s) {
    ssh_free(s);
    lent.release();
  }
  // ssh_disconnect lets go of a lent descriptor without closing it: closed now, the
  // transport sees the end right behind the goodbye.
  void release_if_let_go(ssh_session s) {
    if (ssh_get_fd(s) != lent.fd()) lent.release();
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct KeepaliveSettings {
  // A keepalive goes out after this long without a byte from the server...
  std::chrono::milliseconds interval{15000};
  // ...and the connection is dropped once this many in a row went unanswered and one more
  // interval has passed in silence.
  int limit = 3;
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  // Takes over a connected, authenticated session (blocking mode, used by one thread until
  // now), switches it to non-blocking and serves it from now on.
  static std::shared_ptr<SshConnection> start(asio::any_io_executor executor, SessionPtr session,
                                              std::shared_ptr<SocketPump> pump,
                                              std::unique_ptr<ClientHandler> handler,
                                              KeepaliveSettings keepalive, std::shared_ptr<Clock> clock);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  Strand strand() const { return strand_; }

  // Runs `work` on the strand with the session (skipped once closed), then moves whatever
  // it queued. Any thread.
  void post(std::function<void(ssh_session)> work);

  // The same, awaited: the result comes back to the caller's executor. Throws
  // std::runtime_error when the connection is closed.
  template <typename Fn>
  auto call(Fn fn) -> asio::awaitable<decltype(fn(std::declval<ssh_session>()))>;

  // Called once on the strand when the connection ends, with the reason, while the session
  // still exists: a listener frees its channels then (the disconnect frees what is left).
  void on_close(std::function<void(const std::string&)> listener);
  // Ends the connection (disconnect, then the pump). Any thread; idempotent.
  void close();
  bool is_open() const { return open_.load(); }

  ClientHandler& handler() { return *handler_; }
  const std::shared_ptr<SocketPump>& pump() const { return pump_; }

  // Only for code already running on the strand (channel callbacks): lets queued output go.
  void drive();
  // Runs `fn` once on the strand, posted, after the next drive: the server's input read then
  // may have widened a channel's window, which libssh tells nobody. Dropped when the
  // connection ends. Strand only.
  void after_next_drive(std::function<void()> fn);
  // A new channel of this session, not yet opened; null once closed. Strand only.
  ssh_channel channel_new();
  // Takes `callbacks` off `channel`, closes it while the connection is open and frees it,
  // leaving `channel` null. Strand only.
  void channel_release(ssh_channel& channel, ssh_channel_callbacks callbacks);
  // libssh's text for the last failure; once closed, why it closed. Strand only.
  std::string error_text() const;

  // Whether the server still answers: a new session channel must open (or be refused) within
  // `limit`. Any executor; the answer comes back there.
  asio::awaitable<bool> probe(std::chrono::milliseconds limit);

  // Repeats a non-blocking libssh call on the strand until it stops answering SSH_AGAIN,
  // letting the connection move between tries. SSH_AGAIN back means `limit` ran out;
  // SSH_ERROR when the connection closed. Must be awaited on the strand.
  asio::awaitable<int> until_done(std::function<int(ssh_session)> step, std::chrono::milliseconds limit);

  // The same for a global request (a forward or its cancel): libssh keeps the state of one
  // pending global request per session, so this first waits for the session's other one (the
  // keepalive's included). SSH_AGAIN back means `limit` ran out; the late answer is then
  // collected by the keepalive. Must be awaited on the strand.
  asio::awaitable<int> global_request(std::function<int(ssh_session)> step, std::chrono::milliseconds limit);

 private:
  SshConnection(asio::any_io_executor executor, SessionPtr session, std::shared_ptr<SocketPump> pump,
                std::unique_ptr<ClientHandler> handler, KeepaliveSettings keepalive,
                std::shared_ptr<Clock> clock);
  void begin();
  void arm_read();
  void arm_write();
  void arm_keepalive();
  void keepalive_tick();
  void finish(const std::string& reason);
  void flush_before_goodbye();

  Strand strand_;
  std::unique_ptr<ClientHandler> handler_;  // outlives the session: libssh calls into it
  SessionPtr session_;
  ssh_event event_ = nullptr;
  std::shared_ptr<SocketPump> pump_;
  asio::posix::stream_descriptor watch_;
  asio::steady_timer keepalive_timer_;
  KeepaliveSettings keepalive_;
  std::shared_ptr<Clock> clock_;  // deadlines and keepalive: the pump stamps by the same one
  bool keepalive_in_flight_ = false;
  bool global_request_busy_ = false;
  bool read_armed_ = false;
  bool write_armed_ = false;
  std::atomic<bool> open_{true};
  std::string end_reason_;  // strand only; set once the connection has ended
  std::vector<std::function<void(const std::string&)>> close_listeners_;
  std::vector<std::function<void()>> drive_waiters_;
};

template <typename Fn>
auto SshConnection::call(Fn fn) -> asio::awaitable<decltype(fn(std::declval<ssh_session>()))> {
  using R = decltype(fn(std::declval<ssh_session>()));
  auto self = shared_from_this();
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(strand_);
  if (!open_) {
    co_await asio::post(home, asio::use_awaitable);
    throw std::runtime_error("З'єднання закрито");
  }
  if constexpr (std::is_void_v<R>) {
    fn(session_.get());
    drive();
    co_await asio::post(home, asio::use_awaitable);
  } else {
    R result = fn(session_.get());
    drive();
    co_await asio::post(home, asio::use_awaitable);
    co_return result;
  }
}

}  // namespace zarn
