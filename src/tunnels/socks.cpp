// SOCKS5 (RFC 1928, CONNECT without authentication) and SOCKS4/4a, read byte-exact.
#include "tunnels/socks.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "util/text.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kConnect = 0x01;
constexpr std::size_t kSocks4FieldLimit = 255;

// SOCKS5 replies carry REP, then RSV 0, ATYP 1 and a bound address and port of zeros: the
// server never tells which address it used.
std::string socks5_reply(std::uint8_t rep) {
  return std::string{'\x05', static_cast<char>(rep), 0, 1, 0, 0, 0, 0, 0, 0};
}
// SOCKS4 replies: VN 0, CD, then port and address zeros.
std::string socks4_reply(std::uint8_t cd) { return std::string{0, static_cast<char>(cd), 0, 0, 0, 0, 0, 0}; }

const std::string kMethodChosen{'\x05', 0};
const std::string kNoAcceptableMethod{'\x05', '\xff'};
constexpr std::uint8_t kRepSucceeded = 0x00, kRepGeneralFailure = 0x01, kRepHostUnreachable = 0x04,
                       kRepCommandNotSupported = 0x07, kRepAddressTypeNotSupported = 0x08;
constexpr std::uint8_t kGranted = 0x5a, kRejected = 0x5b;

std::unexpected<SocksRefusal> socks_refuse(std::string text) {
  return std::unexpected(SocksRefusal{std::move(text)});
}

// The client's side of one handshake. Reads are exact, so nothing behind the request is taken;
// the first failure is kept as the refusal. Replies are passed as named strings: g++ 12 moves
// the temporaries of a co_await expression byte by byte.
class Client {
 public:
  explicit Client(tcp::socket& socket) : socket_(socket) {}

  asio::awaitable<bool> read(std::span<std::uint8_t> into) {
    error_code ec;
    co_await asio::async_read(socket_, asio::buffer(into.data(), into.size()),
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return ok(ec);
  }
  asio::awaitable<bool> write(const std::string& bytes) {
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return ok(ec);
  }
  // A reply sent before a refusal: whether it arrives changes nothing.
  asio::awaitable<void> answer(const std::string& bytes) {
    error_code ignored;
    co_await asio::async_write(socket_, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ignored));
  }
  std::unexpected<SocksRefusal> failure() const { return std::unexpected(*failure_); }

 private:
  bool ok(const error_code& ec) {
    if (!ec) return true;
    if (ec == asio::error::eof)
      failure_ = SocksRefusal{"SOCKS: програма закрила з'єднання посеред запиту"};
    else
      failure_ = SocksRefusal{"SOCKS: збій з'єднання з програмою (" + ec.message() + ")"};
    return false;
  }

  tcp::socket& socket_;
  std::optional<SocksRefusal> failure_;
};

std::uint16_t big_endian(const std::array<std::uint8_t, 2>& b) {
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// One zero-ended field, a byte at a time so nothing behind it is read; at most 255 bytes.
asio::awaitable<std::expected<std::string, SocksRefusal>> socks4_read_field(Client& client) {
  std::string field;
  for (;;) {
    std::uint8_t byte = 0;
    if (!co_await client.read({&byte, 1})) co_return client.failure();
    if (byte == 0) co_return field;
    if (field.size() == kSocks4FieldLimit) co_return socks_refuse("SOCKS4: задовге поле");
    field.push_back(static_cast<char>(byte));
  }
}

asio::awaitable<SocksResult> socks5_serve(Client& client) {
  std::uint8_t count = 0;
  if (!co_await client.read({&count, 1})) co_return client.failure();
  std::array<std::uint8_t, 255> methods{};
  if (!co_await client.read({methods.data(), count})) co_return client.failure();
  if (std::find(methods.begin(), methods.begin() + count, kNoAuthentication) == methods.begin() + count) {
    co_await client.answer(kNoAcceptableMethod);
    co_return socks_refuse("SOCKS5: програма хоче автентифікацію — не потрібна, тунель лише для цього ПК");
  }
  if (!co_await client.write(kMethodChosen)) co_return client.failure();

  std::array<std::uint8_t, 4> head{};  // VER CMD RSV ATYP
  if (!co_await client.read(head)) co_return client.failure();
  if (head[0] != 5) co_return socks_refuse("SOCKS5: зламаний запит");
  std::string host;
  switch (head[3]) {
    case 1: {
      asio::ip::address_v4::bytes_type ip{};
      if (!co_await client.read(ip)) co_return client.failure();
      host = asio::ip::address_v4(ip).to_string();
      break;
    }
    case 3: {
      std::uint8_t length = 0;
      if (!co_await client.read({&length, 1})) co_return client.failure();
      std::string name(length, '\0');
      if (!co_await client.read({reinterpret_cast<std::uint8_t*>(name.data()), name.size()}))
        co_return client.failure();
      if (!is_valid_utf8(name)) co_return socks_refuse("SOCKS5: ім'я хоста не UTF-8");
      host = std::move(name);
      break;
    }
    case 4: {
      asio::ip::address_v6::bytes_type ip{};
      if (!co_await client.read(ip)) co_return client.failure();
      host = asio::ip::address_v6(ip).to_string();
      break;
    }
    default: {
      const std::string reply = socks5_reply(kRepAddressTypeNotSupported);
      co_await client.answer(reply);
      co_return socks_refuse("SOCKS5: невідомий тип адреси");
    }
  }
  std::array<std::uint8_t, 2> port{};
  if (!co_await client.read(port)) co_return client.failure();
  // The command counts only now: a refusal must not leave half a request on the socket.
  if (head[1] != kConnect) {
    const std::string reply = socks5_reply(kRepCommandNotSupported);
    co_await client.answer(reply);
    co_return socks_refuse("SOCKS5: підтримується лише CONNECT");
  }
  if (host.empty()) co_return socks_refuse("SOCKS5: порожня адреса");
  co_return SocksTarget{std::move(host), big_endian(port), 5};
}

asio::awaitable<SocksResult> socks4_serve(Client& client) {
  std::uint8_t command = 0;
  std::array<std::uint8_t, 2> port{};
  asio::ip::address_v4::bytes_type ip{};
  if (!co_await client.read({&command, 1})) co_return client.failure();
  if (!co_await client.read(port)) co_return client.failure();
  if (!co_await client.read(ip)) co_return client.failure();
  // The user id is read past and dropped: the tunnel asks nobody who they are.
  if (auto user = co_await socks4_read_field(client); !user) co_return std::unexpected(user.error());
  std::string host;
  // 0.0.0.x with x not 0 says a host name follows (4a).
  if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0) {
    auto name = co_await socks4_read_field(client);
    if (!name) co_return std::unexpected(name.error());
    auto text = socks4a_host_text(*name);
    if (!text) co_return std::unexpected(text.error());
    host = std::move(*text);
  } else {
    host = asio::ip::address_v4(ip).to_string();
  }
  if (command != kConnect) {
    const std::string reply = socks4_reply(kRejected);
    co_await client.answer(reply);
    co_return socks_refuse("SOCKS4: підтримується лише CONNECT");
  }
  if (host.empty()) co_return socks_refuse("SOCKS4a: порожня адреса");
  co_return SocksTarget{std::move(host), big_endian(port), 4};
}

}  // namespace

std::expected<std::string, SocksRefusal> socks4a_host_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return socks_refuse("SOCKS4a: ім'я хоста не UTF-8");
  return std::string(bytes);
}

asio::awaitable<SocksResult> socks_serve(tcp::socket& socket) {
  Client client(socket);
  std::uint8_t version = 0;
  if (!co_await client.read({&version, 1})) co_return client.failure();
  if (version == 5) co_return co_await socks5_serve(client);
  if (version == 4) co_return co_await socks4_serve(client);
  co_return socks_refuse("Це не SOCKS-запит (тунель SOCKS — вкажіть його в програмі як проксі SOCKS5)");
}

asio::awaitable<std::optional<SocksResult>> socks_serve_within(tcp::socket& socket,
                                                               std::chrono::steady_clock::duration limit) {
  struct Deadline {
    bool done = false;
    bool passed = false;
  };
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Closing rather than cancelling: a read that had just completed would let the handshake go
  // on, a closed socket fails every later step at once.
  timer.async_wait([deadline, &socket](const error_code& ec) {
    if (ec || deadline->done) return;
    deadline->passed = true;
    error_code ignored;
    socket.close(ignored);
  });
  auto result = co_await socks_serve(socket);
  deadline->done = true;
  timer.cancel();
  if (deadline->passed) co_return std::nullopt;
  co_return result;
}

std::string socks_reply(int version, SocksOutcome outcome) {
  if (version == 4) return socks4_reply(outcome == SocksOutcome::opened ? kGranted : kRejected);
  switch (outcome) {
    case SocksOutcome::opened:
      return socks5_reply(kRepSucceeded);
    case SocksOutcome::no_link:
      return socks5_reply(kRepGeneralFailure);
    case SocksOutcome::open_failed:
      break;
  }
  return socks5_reply(kRepHostUnreachable);
}

}  // namespace zarn
