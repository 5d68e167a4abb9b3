// Every transport of an SSH hop (direct TCP, a proxy stream, a proxy command, a channel of
// the previous hop) ends in one socketpair pump: libssh reads and writes its end as a plain
// socket, the pump copies bytes between the other end and the transport. So deadlines close
// one thing, and the liveness clock is the time of the last byte the server sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/detail/kex_sniffer.hpp"
#include "net/transport.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

// The library's end of a pump once it is lent to libssh (SSH_OPTIONS_FD). libssh 0.10 closes
// such a descriptor itself on some failures (a write that fails, a hang-up while connecting)
// and when it frees a session that still holds it, but ssh_disconnect only forgets it; which
// of these happened shows only afterwards. A second descriptor of the same socket, kept here,
// tells: the lent number is closed here only while it still names that socket.
class LentDescriptor {
 public:
  LentDescriptor() = default;
  // Takes `fd` over; on failure it is closed and nothing is lent.
  static std::expected<LentDescriptor, std::string> of(int fd);
  LentDescriptor(LentDescriptor&& other) noexcept;
  LentDescriptor& operator=(LentDescriptor&& other) noexcept;
  ~LentDescriptor() { release(); }

  int fd() const { return fd_; }
  // Closes the lent number unless libssh has closed it already. Call it only once libssh no
  // longer holds it: its session freed, or ssh_get_fd no longer naming it.
  void release();

 private:
  int fd_ = -1;
  int keep_ = -1;
};

class SocketPump : public std::enable_shared_from_this<SocketPump> {
 public:
  // A new socketpair; the library's end waits here until it is lent.
  static std::expected<std::shared_ptr<SocketPump>, std::string> create(
      asio::any_io_executor executor, std::shared_ptr<Clock> clock = system_clock());
  ~SocketPump();

  Strand strand() const { return strand_; }
  // The library's end of the pair, to lend to libssh; the caller owns it from now on.
  std::expected<LentDescriptor, std::string> lend_library_fd();

  // Starts copying both ways. Once the transport ends either way, the other direction is
  // half-closed; when both ended, the pump closes. After the library's end has closed, what
  // the server sends is dropped until it hangs up.
  void start(std::unique_ptr<Transport> transport);
  // Closes the transport and the pump's end; the library then reads end of stream. Any thread.
  void close();
  // Lets what the library wrote last (its goodbye) reach the server, then closes: at the
  // end of both directions, or after `grace` at the latest. Any thread.
  void close_after(std::chrono::milliseconds grace);
  bool closed() const { return closed_.load(); }
  // Runs `fn` on the pump's strand once it has closed (posted at once if it has). Any thread.
  void when_closed(std::function<void()> fn);

  // The last time the server sent a byte (the start time until it has), by the pump's clock.
  std::chrono::steady_clock::time_point last_received() const;
  std::uint64_t bytes_received() const { return received_.load(); }
  std::uint64_t bytes_sent() const { return sent_.load(); }
  std::optional<std::vector<unsigned char>> sniffed_server_kexinit() const;
  std::optional<std::vector<unsigned char>> sniffed_client_kexinit() const;

 private:
  SocketPump(asio::any_io_executor executor, std::shared_ptr<Clock> clock, int library_fd, int pump_fd);
  asio::awaitable<void> down();  // server → library
  asio::awaitable<void> up();    // library → server
  void close_on_strand();
  void one_direction_done();

  Strand strand_;
  std::shared_ptr<Clock> clock_;
  asio::local::stream_protocol::socket local_;
  std::unique_ptr<asio::steady_timer> grace_timer_;
  std::vector<std::function<void()>> closed_listeners_;  // strand only
  std::unique_ptr<Transport> transport_;
  int library_fd_ = -1;
  int directions_done_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> last_rx_ns_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex sniff_mutex_;
  KexSniffer sniffer_;
  KexSniffer client_sniffer_;         // the library's side, for what both sides agreed on
  bool client_sniffer_done_ = false;  // strand only
};

}  // namespace zarn
