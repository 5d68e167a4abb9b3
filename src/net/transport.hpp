// A byte stream to a server, and the strand its users run on.
#pragma once

#include <cstddef>
#include <utility>

#include "util/asio.hpp"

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

}  // namespace zarn
