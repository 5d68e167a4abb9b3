#include "ssh/detail/channel_relay.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zarn {
namespace {

using boost::system::error_code;

// The longest a write towards the server waits while the channel's window is full, should no
// read of the server's input come first (libssh tells nothing when the server widens it).
constexpr std::chrono::milliseconds kWindowRetry{10};

// The channel's window towards the server. libssh 0.10 opens with 64,000 bytes and tops up to
// 1,280,000 only once half of that has come; whenever a wake-up on this side or the server's
// comes late, the server then sits with nothing it may send. Topped up after every turn that
// took bytes, the server keeps about this much it may send at any time: bytes pass three
// threads here (pump, connection, writer), so it is more than one client thread would need.
constexpr std::uint32_t kWindow = std::uint32_t{4} << 20;

// The most read from libssh at once towards the peer: above the most it may hold (the window
// above, or libssh's own 1,280,000 and one packet), so one read always empties it.
constexpr std::size_t kMaxDrain = std::size_t{8} << 20;

// What waits for the write to the peer under way before libssh has to keep the rest.
constexpr std::size_t kWriteBatch = 256 * 1024;

// How many buffers a direction passes on in one turn on the strand before it lets the
// connection's other work go first.
constexpr int kChunksPerTurn = 16;

// Leaves what a resize adds unset: a drain sizes its buffer up front and libssh fills it, so
// clearing megabytes first would only cost the connection's thread a pass over them.
template <class T>
struct UnsetOnResize : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetOnResize<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using RelayBytes = std::vector<unsigned char, UnsetOnResize<unsigned char>>;

bool would_block(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Everything here runs on the connection's strand: libssh's channel callbacks (inside the
// connection's polling) and the socket's completions. Callbacks only note what happened
// and start or post work; the channel is freed only from posted work, never from inside
// libssh.
class ChannelRelay : public std::enable_shared_from_this<ChannelRelay> {
 public:
  ChannelRelay(const std::shared_ptr<SshConnection>& connection, ssh_channel channel, RelaySocket peer,
               std::size_t buffer, std::function<void()> on_end)
      : on_end_(std::move(on_end)),
        connection_(connection),
        strand_(connection->strand()),
        channel_(channel),
        peer_(std::move(peer)),
        writer_strand_(asio::make_strand(peer_.get_executor())),
        writer_(writer_strand_),
        retry_(strand_),
        to_channel_(buffer) {}

  void start() {
    keep_ = shared_from_this();
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &ChannelRelay::on_data;
    callbacks_.channel_eof_function = &ChannelRelay::on_eof;
    callbacks_.channel_close_function = &ChannelRelay::on_close;
    ssh_callbacks_init(&callbacks_);
    if (ssh_set_channel_callbacks(channel_, &callbacks_) != SSH_OK) {
      finish_later();
      return;
    }
    // When the connection ends, libssh frees its channels: the relay must not touch this one
    // again.
    auto connection = connection_.lock();
    if (!connection) {
      channel_ = nullptr;
      finish_later();
      return;
    }
    connection->on_close([weak = weak_from_this()](const std::string&) {
      if (auto self = weak.lock()) self->connection_ended();
    });
    // The socket is read without waiting while it can be, so bytes pass on the strand with no
    // hop through the socket's own threads; only an empty socket waits. It is written through
    // a second descriptor of its own, on the writer's strand.
    error_code ec;
    peer_.non_blocking(true, ec);
    const auto protocol = peer_.local_endpoint(ec).protocol();
    const int fd = ec ? -1 : ::fcntl(peer_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || (writer_.assign(protocol, fd, ec), ec)) {
      if (fd >= 0 && ec) ::close(fd);
      finish_later();
      return;
    }
    read_peer();
    // What arrived with the open's reply waits in libssh's buffer: the callbacks were not
    // there yet (a server's banner comes that early). Drained as if a write had just ended, so
    // the data callback holds back meanwhile.
    writing_peer_ = true;
    drain_held();
  }

 private:
  static ChannelRelay& of(void* userdata) { return *static_cast<ChannelRelay*>(userdata); }

  // ---- server to peer ----

  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* userdata) {
    auto& self = of(userdata);
    // Extended data has no place in a byte stream; it is dropped so it can't stall.
    if (self.ended_ || is_stderr) return static_cast<int>(len);
    // While both buffers are taken, libssh keeps the rest and holds back the window.
    if (self.writing_peer_) return 0;
    const std::size_t room = kWriteBatch > self.filling_.size() ? kWriteBatch - self.filling_.size() : 0;
    const std::size_t n = std::min<std::size_t>(len, room);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Sized, then copied at once: an insert would copy byte by byte through the allocator.
    const std::size_t at = self.filling_.size();
    self.filling_.resize(at + n);
    std::memcpy(self.filling_.data() + at, bytes, n);
    if (!self.in_flight_) self.hand_off();
    if (n < len)
      self.writing_peer_ = true;  // drained when the write under way ends
    else
      self.widen_later();
    return static_cast<int>(n);
  }

  static void on_eof(ssh_session, ssh_channel, void* userdata) {
    auto& self = of(userdata);
    self.server_eof_ = true;
    // Everything before the EOF has reached the peer unless some is still on its way.
    if (!self.writing_peer_ && self.writer_idle()) self.pass_eof_to_peer();
  }

  static void on_close(ssh_session, ssh_channel, void* userdata) {
    auto& self = of(userdata);
    self.server_closed_ = true;
    // libssh still holds what came before the close while both buffers are taken (the data
    // callback left it there); the drain passes it on first and ends the relay.
    if (!self.writing_peer_ && self.writer_idle()) self.finish_later();
  }

  bool writer_idle() const { return !in_flight_ && filling_.empty(); }

  // The socket is written on the writer's strand, off the connection's thread: that thread
  // runs libssh, which bulk downloads are bound by. One buffer is written while the next fills.
  void hand_off() {
    std::swap(filling_, sending_);
    filling_.clear();
    in_flight_ = true;
    asio::post(writer_strand_, [self = shared_from_this()] { self->write_sending(0); });
  }

  // Writer strand only, as are `writer_` and `sending_` while a write is in flight.
  void write_sending(std::size_t at) {
    writer_.async_write_some(
        asio::buffer(sending_.data() + at, sending_.size() - at),
        asio::bind_executor(writer_strand_, [self = shared_from_this(), at](error_code ec, std::size_t n) {
          if (!ec && at + n < self->sending_.size()) {
            self->write_sending(at + n);
            return;
          }
          asio::post(self->strand_, [self, ec] { self->written(ec); });
        }));
  }

  void written(error_code ec) {
    in_flight_ = false;
    if (ended_) return;
    if (ec || !channel_) {
      end();
      return;
    }
    if (!filling_.empty()) hand_off();
    if (writing_peer_) {
      drain_held();
      return;
    }
    if (writer_idle()) all_written();
  }

  // Nothing is on its way to the peer any more: the server's end follows.
  void all_written() {
    if (server_eof_ || server_closed_) pass_eof_to_peer();
    if (server_closed_) finish_later();
  }

  // What libssh kept meanwhile, all of it: each read widens the window again whatever libssh
  // still holds, so reading less than it holds lets its buffer grow without bound (and past
  // libssh's own limit it drops data). Drained every time, it holds at most one window. The
  // data callback hands out nothing during these calls.
  void drain_held() {
    if (!filling_.empty()) return;  // the write under way ends first
    const int held = ssh_channel_poll(channel_, 0);
    if (ended_ || !channel_) return;
    if (held == SSH_ERROR) {
      end();
      return;
    }
    filling_.resize(std::max(kWriteBatch, std::min(static_cast<std::size_t>(std::max(held, 0)), kMaxDrain)));
    const int n = ssh_channel_read_nonblocking(channel_, filling_.data(),
                                               static_cast<std::uint32_t>(filling_.size()), 0);
    filling_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (ended_ || !channel_) return;
    if (n == SSH_ERROR) {
      end();
      return;
    }
    if (n > 0) {
      if (!in_flight_) hand_off();
    } else {
      // Nothing is kept: the data callback passes bytes on again as they come.
      writing_peer_ = false;
      if (n == SSH_EOF) server_eof_ = true;
      if (writer_idle()) all_written();
      if (ended_) return;
    }
    // The read took all libssh held, so the server may send a whole window again.
    if (n >= 0 && n == held) widen();
    if (ended_ || !channel_) return;
    drive();  // the read may have widened the window
  }

  // Once per turn on the strand, never from inside libssh's callbacks; while the data
  // callback takes every byte, libssh keeps none.
  void widen_later() {
    if (widen_posted_ || ended_) return;
    widen_posted_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->widen_posted_ = false;
      if (!self->writing_peer_) self->widen();
    });
  }

  // libssh 0.10 has no call to set the window; a read that asks for more than it holds and the
  // window allows widens the window to the size asked. The read asks on the extended-data
  // stream, which the data callback always empties, so it copies nothing. Called only while
  // libssh keeps nothing of the data, so what it may keep stays one window.
  void widen() {
    if (ended_ || !channel_ || server_eof_ || server_closed_) return;
    // Extended data that came before the callbacks were set would be copied below: dropped.
    unsigned char dropped[4096];
    for (int held; (held = ssh_channel_poll(channel_, 1)) > 0;)
      if (ssh_channel_read_nonblocking(channel_, dropped, sizeof dropped, 1) < 0 || ended_ || !channel_)
        break;
    if (ended_ || !channel_ || server_eof_ || server_closed_) return;
    const int rc = ssh_channel_read_timeout(channel_, dropped, kWindow, 1, 0);
    if (ended_ || !channel_) return;
    if (rc == SSH_ERROR && !server_closed_) {
      end();
      return;
    }
    drive();  // sends the adjust
  }

  void pass_eof_to_peer() {
    if (peer_shut_) return;
    peer_shut_ = true;
    error_code ec;
    peer_.shutdown(asio::socket_base::shutdown_send, ec);
    if (ec || channel_eof_sent_) finish_later();
  }

  // ---- peer to server ----

  // Reads the socket without waiting, a few buffers a turn; only an empty socket is waited for.
  void read_peer() {
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
      if (ended_ || server_closed_) return;
      error_code ec;
      const std::size_t n = peer_.read_some(asio::buffer(to_channel_), ec);
      if (would_block(ec)) {
        drive();
        peer_.async_wait(asio::socket_base::wait_read,
                         asio::bind_executor(strand_, [self = shared_from_this()](error_code e) {
                           if (self->ended_) return;
                           if (e) {
                             self->end();
                             return;
                           }
                           self->read_peer();
                         }));
        return;
      }
      if (!peer_read(ec, n)) return;
    }
    drive();
    asio::post(strand_, [self = shared_from_this()] { self->read_peer(); });
  }

  // Passes on what was read; false when reading stops for now (or for good).
  bool peer_read(error_code ec, std::size_t n) {
    // A closed channel takes nothing more; the relay ends once the server's bytes are out.
    if (ended_ || server_closed_) return false;
    if (!channel_) {
      end();
      return false;
    }
    if (ec == asio::error::eof) {
      // SSH_AGAIN: the EOF is queued behind output the socket has not taken yet, not lost.
      if (ssh_channel_send_eof(channel_) == SSH_ERROR) {
        end();
        return false;
      }
      channel_eof_sent_ = true;
      drive();
      if (peer_shut_) finish_later();
      return false;
    }
    if (ec || n == 0) {
      end();
      return false;
    }
    pending_ = n;
    sent_ = 0;
    return flush_channel();
  }

  // Hands the buffer to libssh; false while the channel's window is full (a retry then
  // finishes it and reads on) or the relay ended.
  bool flush_channel() {
    if (ended_) return false;
    if (!channel_) {
      end();
      return false;
    }
    bool driven = false;
    while (sent_ < pending_) {
      const int rc = ssh_channel_write(channel_, to_channel_.data() + sent_,
                                       static_cast<std::uint32_t>(pending_ - sent_));
      if (ended_ || !channel_) return false;
      if (rc < 0) {
        end();
        return false;
      }
      if (rc == 0) {
        // The server's answer may already wait on the socket: read it once before waiting.
        if (!driven) {
          driven = true;
          drive();
          if (ended_ || !channel_) return false;
          if (ssh_channel_window_size(channel_) > 0) continue;
        }
        wait_window();
        return false;
      }
      sent_ += static_cast<std::size_t>(rc);
    }
    return true;
  }

  // Tried again after the connection's next read of the server's input, or a while at most.
  void wait_window() {
    waiting_window_ = true;
    if (auto connection = connection_.lock())
      connection->after_next_drive([self = shared_from_this()] { self->window_maybe_open(); });
    retry_.expires_after(kWindowRetry);
    retry_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](error_code e) {
      if (!e) self->window_maybe_open();
    }));
  }

  void window_maybe_open() {
    if (!waiting_window_ || ended_) return;
    waiting_window_ = false;
    retry_.cancel();
    if (flush_channel()) read_peer();
  }

  // ---- ending ----

  void drive() {
    if (!channel_) return;
    if (auto connection = connection_.lock(); connection && connection->is_open()) connection->drive();
  }

  void finish_later() {
    asio::post(strand_, [self = shared_from_this()] { self->end(); });
  }

  void connection_ended() {
    channel_ = nullptr;
    end();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    retry_.cancel();
    error_code ignored;
    peer_.close(ignored);
    asio::post(writer_strand_, [self = shared_from_this()] {
      error_code ignored;
      self->writer_.close(ignored);
    });
    if (channel_) {
      ssh_remove_channel_callbacks(channel_, &callbacks_);
      // Sends the channel's close first when it is still open.
      ssh_channel_free(channel_);
      channel_ = nullptr;
      if (auto connection = connection_.lock(); connection && connection->is_open()) connection->drive();
    }
    if (auto on_end = std::move(on_end_)) on_end();
    auto keep = std::move(keep_);
  }

  std::function<void()> on_end_;
  std::weak_ptr<SshConnection> connection_;
  Strand strand_;
  ssh_channel channel_;
  RelaySocket peer_;
  Strand writer_strand_;
  RelaySocket writer_;  // the peer's socket again, for writing
  asio::steady_timer retry_;
  ssh_channel_callbacks_struct callbacks_{};
  RelayBytes filling_;  // from libssh, for the peer after the write under way
  RelayBytes sending_;  // being written to the peer
  bool in_flight_ = false;
  bool widen_posted_ = false;
  std::vector<unsigned char> to_channel_;
  std::size_t pending_ = 0;      // bytes of to_channel_ read from the peer
  std::size_t sent_ = 0;         // ... of which libssh took so far
  bool writing_peer_ = false;    // libssh keeps what comes until a write to the peer ends
  bool waiting_window_ = false;  // for the server to widen the channel's window
  bool server_eof_ = false;
  bool server_closed_ = false;     // the server closed the channel
  bool peer_shut_ = false;         // the server's EOF was passed on to the peer
  bool channel_eof_sent_ = false;  // the peer's end was passed on to the server
  bool ended_ = false;
  std::shared_ptr<ChannelRelay> keep_;  // the relay keeps itself alive until it ends
};

}  // namespace

void channel_socket_relay(const std::shared_ptr<SshConnection>& connection, ssh_channel channel,
                          RelaySocket peer, std::size_t buffer, std::function<void()> on_end) {
  std::make_shared<ChannelRelay>(connection, channel, std::move(peer), buffer, std::move(on_end))->start();
}

}  // namespace zarn
