/*
 * Resolves a host, tries its addresses and hands the connected socket on as a Transport. The host
 * is vetted before the resolve and the endpoints after it, so a refusal at either point prevents
 * the dial.
 */
#include "net/tcp_connector.hpp"

#include "net/dial_guard.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using tcp = asio::ip::tcp;

}  // namespace

TcpConnector::TcpConnector(Strand strand) : strand_(strand), resolver_(strand), socket_(strand) {}

asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> TcpConnector::connect(
    std::string host, std::uint16_t port) {
  // Keeps the connector alive while the coroutine is suspended; a shared_ptr must already own it.
  auto self = shared_from_this();
  // getaddrinfo stops at a NUL and would reach another host than the one named.
  if (has_control(host)) co_return std::unexpected(std::string("Некоректна адреса хоста"));
  if (auto refused = dial_refusal(host)) co_return std::unexpected(std::move(*refused));
  boost::system::error_code rec;
  auto endpoints = co_await resolver_.async_resolve(host, std::to_string(port),
                                                    asio::redirect_error(asio::use_awaitable, rec));
  // Tested before rec, as a cancel can land after the resolve succeeded; async_connect would then
  // reopen the closed socket and dial anyway.
  if (cancelled_) co_return std::unexpected(std::string("cancelled"));
  if (rec) co_return std::unexpected(rec.message());
  if (auto refused = endpoints_refusal(endpoints)) co_return std::unexpected(std::move(*refused));
  boost::system::error_code cec;
  co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, cec));
  if (cancelled_) co_return std::unexpected(std::string("cancelled"));
  if (cec) co_return std::unexpected(cec.message());
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  // The socket leaves with the transport, so a later cancel() no longer closes the connection.
  co_return std::make_unique<SocketTransport<tcp::socket>>(std::move(socket_));
}

void TcpConnector::cancel() {
  asio::post(strand_, [self = shared_from_this()] {
    // Never reset, so later connects fail too.
    self->cancelled_ = true;
    self->resolver_.cancel();
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

}  // namespace zarn
