/*
 * Copies bytes between one end of a socketpair and a transport, with one coroutine for each
 * direction, while the library uses the other end as a plain socket. The pair is created first,
 * the library's end is lent out, and starting hands over the transport and launches both
 * directions. A direction that ends half-closes the side it wrote to, and the second to end closes
 * the pump. Public calls that start or close it post to one strand, so that state needs no lock;
 * counters and times are atomic, and a mutex covers the sniffers.
 */
#include "net/socket_pump.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/text.hpp"

namespace zarn {
namespace {

using tcp = asio::ip::tcp;
constexpr std::size_t kChunk = 64 * 1024;
// How long a server the library has left may take to hang up, unless a close gave a grace.
constexpr auto kHangUpGrace = std::chrono::seconds(2);

// Turns a time into a plain integer that fits an atomic, so other threads can read it;
// last_received turns it back.
std::int64_t steady_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Returns a copy, because a reference into the sniffer would be used after the lock is gone.
std::optional<std::vector<unsigned char>> SocketPump::sniffed_server_kexinit() const {
  std::lock_guard lock(sniff_mutex_);
  return sniffer_.server_kexinit();
}

std::optional<std::vector<unsigned char>> SocketPump::sniffed_client_kexinit() const {
  std::lock_guard lock(sniff_mutex_);
  return client_sniffer_.kexinit();
}

std::expected<std::shared_ptr<SocketPump>, std::string> SocketPump::create(asio::any_io_executor executor,
                                                                           std::shared_ptr<Clock> clock) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  // Big buffers on both ends, so bursts of terminal output do not stall on the pair.
  for (int fd : fds) {
    // Asks for 1 MiB. The system may grant less, and the result is ignored because the pair works
    // with smaller buffers too.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return std::shared_ptr<SocketPump>(new SocketPump(std::move(executor), std::move(clock), fds[0], fds[1]));
}

SocketPump::SocketPump(asio::any_io_executor executor, std::shared_ptr<Clock> clock, int library_fd,
                       int pump_fd)
    : strand_(asio::make_strand(executor)),
      clock_(std::move(clock)),
      local_(strand_),
      library_fd_(library_fd),
      last_rx_ns_(steady_ns(clock_->steady_now())) {
  // From here local_ owns this end and closes it. The library's end stays a bare number, which the
  // destructor closes unless it was lent.
  local_.assign(asio::local::stream_protocol(), pump_fd);
}

SocketPump::~SocketPump() {
  if (library_fd_ >= 0) ::close(library_fd_);
}

std::expected<LentDescriptor, std::string> SocketPump::lend_library_fd() {
  // The -1 left behind keeps the destructor from closing a lent descriptor. A second call passes
  // on that -1, fcntl fails on it, and the caller gets an error.
  return LentDescriptor::of(std::exchange(library_fd_, -1));
}

std::expected<LentDescriptor, std::string> LentDescriptor::of(int fd) {
  const int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) {
    // The text is taken before the close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  LentDescriptor d;
  d.fd_ = fd;
  d.keep_ = keep;
  return d;
}

LentDescriptor::LentDescriptor(LentDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), keep_(std::exchange(other.keep_, -1)) {}

LentDescriptor& LentDescriptor::operator=(LentDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would release the descriptors it is about to
  // take.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    keep_ = std::exchange(other.keep_, -1);
  }
  return *this;
}

void LentDescriptor::release() {
  // Empty, moved from or already released: calling again does nothing.
  if (keep_ < 0) return;
  // While `keep_` is open the socket exists, so no other file can have its identity: a number
  // that names something else was closed by libssh and handed out again since.
  struct stat lent {
  }, kept{};
  // If libssh closed number 7 and the system gave 7 to another file, device or inode differ and 7
  // is left open. If 7 is not open at all, fstat fails and there is nothing to close. The kept
  // descriptor goes last, as the comparison depends on it.
  if (::fstat(fd_, &lent) == 0 && ::fstat(keep_, &kept) == 0 && lent.st_dev == kept.st_dev &&
      lent.st_ino == kept.st_ino)
    ::close(fd_);
  ::close(keep_);
  fd_ = keep_ = -1;
}

std::chrono::steady_clock::time_point SocketPump::last_received() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_rx_ns_.load()));
}

void SocketPump::start(std::unique_ptr<Transport> transport) {
  asio::post(strand_, [self = shared_from_this(), t = std::move(transport)]() mutable {
    // A close that ran earlier found no transport, so one arriving late is closed here and no
    // copying starts.
    if (self->closed_) {
      t->close();
      return;
    }
    self->transport_ = std::move(t);
    asio::co_spawn(self->strand_, self->down(), asio::detached);
    asio::co_spawn(self->strand_, self->up(), asio::detached);
  });
}

asio::awaitable<void> SocketPump::down() {
  // The coroutine is detached, so this reference keeps the pump alive until the direction ends.
  auto self = shared_from_this();
  std::array<unsigned char, kChunk> buffer;
  // Once the library has said its last and gone, what the server still sends is dropped
  // until it hangs up: so the pump closes when the server has heard the goodbye (or at the
  // grace), and a hop outside this one knows when it may go too.
  bool library_gone = false;
  try {
    for (;;) {
      const std::size_t n = co_await transport_->read_some(asio::buffer(buffer));
      // Tested again after each wait, since the pump may have closed while the read was pending.
      if (n == 0 || closed_) break;
      // Dropped bytes are not counted and do not move the time of the last byte received.
      if (library_gone) continue;
      last_rx_ns_ = steady_ns(clock_->steady_now());
      received_ += n;
      {
        // Guards against readers on other threads. The two directions share a strand and never run
        // at the same moment; the lock ends before the next wait.
        std::lock_guard lock(sniff_mutex_);
        if (!sniffer_.done()) sniffer_.feed(std::span<const unsigned char>(buffer.data(), n));
      }
      boost::system::error_code ec;
      co_await asio::async_write(local_, asio::buffer(buffer.data(), n),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) continue;
      library_gone = true;
      // A timer already set by close_after stands, and its grace is used in place of the two
      // seconds.
      if (!grace_timer_) {
        grace_timer_ = std::make_unique<asio::steady_timer>(strand_, kHangUpGrace);
        grace_timer_->async_wait([self](boost::system::error_code) { self->close_on_strand(); });
      }
    }
  } catch (const boost::system::system_error&) {
  }
  // A transport error ends up here just like an end of stream. Only sending is shut down, so the
  // library reads the end while its last bytes can still go up.
  if (!closed_) {
    boost::system::error_code ignored;
    local_.shutdown(asio::socket_base::shutdown_send, ignored);
  }
  one_direction_done();
}

asio::awaitable<void> SocketPump::up() {
  auto self = shared_from_this();
  std::array<unsigned char, kChunk> buffer;
  try {
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await local_.async_read_some(asio::buffer(buffer),
                                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0 || closed_) break;
      // The flag spares every later chunk the lock once the sniffer is done.
      if (!client_sniffer_done_) {
        std::lock_guard lock(sniff_mutex_);
        client_sniffer_.feed(std::span<const unsigned char>(buffer.data(), n));
        client_sniffer_done_ = client_sniffer_.done();
      }
      co_await transport_->write_all(asio::buffer(buffer.data(), n));
      // Added only after the write has completed, so bytes of a failed write are not counted.
      sent_ += n;
    }
  } catch (const boost::system::system_error&) {
  }
  // Tells the server that no more will come, while the other direction goes on reading its answer.
  if (!closed_ && transport_) transport_->shutdown_send();
  one_direction_done();
}

void SocketPump::one_direction_done() {
  if (++directions_done_ == 2) close_on_strand();
}

void SocketPump::close() {
  asio::post(strand_, [self = shared_from_this()] { self->close_on_strand(); });
}

void SocketPump::close_after(std::chrono::milliseconds grace) {
  asio::post(strand_, [self = shared_from_this(), grace] {
    // The first grace counts: a later call neither extends nor shortens it.
    if (self->closed_ || self->grace_timer_) return;
    // Before the start no direction is running that could end and close the pump, so waiting would
    // gain nothing.
    if (!self->transport_) {
      self->close_on_strand();
      return;
    }
    self->grace_timer_ = std::make_unique<asio::steady_timer>(self->strand_, grace);
    self->grace_timer_->async_wait([self](boost::system::error_code) { self->close_on_strand(); });
  });
}

void SocketPump::when_closed(std::function<void()> fn) {
  asio::post(strand_, [self = shared_from_this(), fn = std::move(fn)]() mutable {
    // Closing runs on this strand too, so it cannot slip in between the test and the push, and no
    // listener is missed.
    if (self->closed_)
      fn();
    else
      self->closed_listeners_.push_back(std::move(fn));
  });
}

void SocketPump::close_on_strand() {
  // The timer, a direct close and the second direction can all arrive here; only the first goes
  // on. The flag is set before the sockets close, so coroutines woken by that see it and leave.
  if (closed_.exchange(true)) return;
  boost::system::error_code ignored;
  local_.shutdown(asio::socket_base::shutdown_both, ignored);
  local_.close(ignored);
  if (transport_) transport_->close();
  // Cancelling still runs the timer's handler, which comes back here and returns at the first
  // line.
  if (grace_timer_) grace_timer_->cancel();
  // Moving the list out lets go of the functions, and whatever they hold, once they have run.
  for (auto& fn : std::exchange(closed_listeners_, {})) fn();
}

}  // namespace zarn
