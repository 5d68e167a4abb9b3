// The direct transport: a TCP connection to the server itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "net/transport.hpp"
#include "util/asio.hpp"

namespace zarn {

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

}  // namespace zarn
