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
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/asio.hpp"

namespace zarn {

// A byte stream to the server. Used only from the pump's strand.
class Transport {
 public:
  virtual ~Transport() = default;
  // Some bytes, or 0 at the end of the stream. Errors come as asio's system_error.
  virtual asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) = 0;
  virtual asio::awaitable<void> write_all(asio::const_buffer buffer) = 0;
  // No more bytes will be written towards the server.
  virtual void shutdown_send() = 0;
  virtual void close() = 0;
};

using Strand = asio::strand<asio::any_io_executor>;

// A Transport over any connected stream socket (TCP, a Unix socketpair end).
template <typename Socket>
class SocketTransport : public Transport {
 public:
  explicit SocketTransport(Socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) throw boost::system::system_error(ec);
    co_return n;
  }
  asio::awaitable<void> write_all(asio::const_buffer buffer) override {
    co_await asio::async_write(socket_, buffer, asio::use_awaitable);
  }
  void shutdown_send() override {
    boost::system::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  }
  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 protected:
  Socket socket_;
};

// A TCP connection to host:port: the resolved addresses in turn until one accepts, TCP
// no-delay on (its failure ignored). Errors as text.
class TcpConnector : public std::enable_shared_from_this<TcpConnector> {
 public:
  explicit TcpConnector(Strand strand);
  // Runs on the strand.
  asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> connect(std::string host,
                                                                                  std::uint16_t port);
  // Stops the resolve or connect in progress, which then fails. Any thread.
  void cancel();

 private:
  Strand strand_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  bool cancelled_ = false;
};

// Reads one side's KEXINIT of the first, still unencrypted key exchange as it passes, for
// the names of what both sides agreed on. Never a source of keys: the peer writes these bytes.
class KexSniffer {
 public:
  void feed(std::span<const unsigned char> bytes);
  bool done() const { return done_; }
  const std::optional<std::vector<unsigned char>>& server_kexinit() const { return kexinit_; }
  // The KEXINIT of whichever side was fed (the pump also feeds it the client's bytes).
  const std::optional<std::vector<unsigned char>>& kexinit() const { return kexinit_; }

 private:
  void parse();
  std::vector<unsigned char> buffer_;
  std::size_t seen_ = 0;
  bool banner_done_ = false;
  bool done_ = false;
  std::optional<std::vector<unsigned char>> kexinit_;
};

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
  static std::expected<std::shared_ptr<SocketPump>, std::string> create(asio::any_io_executor executor);
  ~SocketPump();

  Strand strand() const { return strand_; }
  // The library's end of the pair, to lend to libssh; the caller owns it from now on.
  std::expected<LentDescriptor, std::string> lend_library_fd();

  // Starts copying both ways. Once the transport ends either way, the other direction is
  // half-closed; when both ended, the pump closes.
  void start(std::unique_ptr<Transport> transport);
  // Closes the transport and the pump's end; the library then reads end of stream. Any thread.
  void close();
  // Lets what the library wrote last (its goodbye) reach the server, then closes: at the
  // end of both directions, or after `grace` at the latest. Any thread.
  void close_after(std::chrono::milliseconds grace);
  bool closed() const { return closed_.load(); }

  // The last time the server sent a byte (the start time until it has).
  std::chrono::steady_clock::time_point last_received() const;
  std::uint64_t bytes_received() const { return received_.load(); }
  std::uint64_t bytes_sent() const { return sent_.load(); }
  std::optional<std::vector<unsigned char>> sniffed_server_kexinit() const;
  std::optional<std::vector<unsigned char>> sniffed_client_kexinit() const;

 private:
  SocketPump(asio::any_io_executor executor, int library_fd, int pump_fd);
  asio::awaitable<void> down();  // server → library
  asio::awaitable<void> up();    // library → server
  void close_on_strand();
  void one_direction_done();

  Strand strand_;
  asio::local::stream_protocol::socket local_;
  std::unique_ptr<asio::steady_timer> grace_timer_;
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
