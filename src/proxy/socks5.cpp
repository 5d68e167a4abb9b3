// SOCKS5 (RFC 1928) with user/password sign-in (RFC 1929), exactly as far as a CONNECT needs.
#include <arpa/inet.h>
#include <sodium.h>

#include <array>
#include <span>

#include "proxy/detail/exchange.hpp"

namespace zarn::proxy_detail {
namespace {

using boost::system::error_code;

constexpr const char* kSocksNoAnswer = "SOCKS-проксі не відповідає";

// The span is not copied, so the bytes behind it must stay alive until the write completes; the
// callers below keep them in locals of their own coroutine. A failure comes back as a code instead
// of an exception.
asio::awaitable<error_code> send(tcp::socket& socket, std::span<const unsigned char> bytes) {
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// Exactly `out.size()` bytes; an end of stream before that is asio's eof.
asio::awaitable<error_code> receive(tcp::socket& socket, std::span<unsigned char> out) {
  error_code ec;
  co_await asio::async_read(socket, asio::buffer(out.data(), out.size()),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// Codes without a case of their own, 0x01 among them, fall to the default and show as a decimal
// number.
std::string reply_error(unsigned code, const std::string& authority) {
  switch (code) {
    case 0x02:
      return "SOCKS-проксі заборонив з'єднання з " + authority;
    case 0x03:
      return "SOCKS-проксі: мережа " + authority + " недоступна";
    case 0x04:
      return "SOCKS-проксі: хост " + authority + " недоступний";
    case 0x05:
      return "SOCKS-проксі: " + authority + " відхилив з'єднання (порт закритий?)";
    case 0x06:
      return "SOCKS-проксі: " + authority + " не відповідає";
    default:
      return "SOCKS-проксі відповів помилкою " + std::to_string(code);
  }
}

}  // namespace

// Wipes the sign-in message, password included, on each way out of the scope that holds it, early
// returns among them.
WipedBytes::~WipedBytes() {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

std::expected<std::vector<unsigned char>, std::string> socks5_address(std::string_view host) {
  std::string_view bare = host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  const std::string text(bare);
  std::array<unsigned char, 16> raw{};
  // inet_pton stops at a NUL, so text with one inside could pass for the shorter literal before
  // it; such a host goes on as a name, whole.
  if (text.find('\0') == std::string::npos) {
    if (::inet_pton(AF_INET, text.c_str(), raw.data()) == 1) {
      std::vector<unsigned char> out{0x01};
      out.insert(out.end(), raw.begin(), raw.begin() + 4);
      return out;
    }
    if (::inet_pton(AF_INET6, text.c_str(), raw.data()) == 1) {
      std::vector<unsigned char> out{0x04};
      out.insert(out.end(), raw.begin(), raw.end());
      return out;
    }
  }
  // A name's length travels in one byte, so 255 is the most it can state.
  if (host.size() > 255) return std::unexpected(std::string("Задовга адреса хоста"));
  std::vector<unsigned char> out{0x03, static_cast<unsigned char>(host.size())};
  out.insert(out.end(), host.begin(), host.end());
  return out;
}

asio::awaitable<Outcome> socks5_exchange(tcp::socket& socket,
                                         const std::optional<ProxyCredentials>& credentials,
                                         const std::vector<unsigned char>& address, std::uint16_t port,
                                         const std::string& authority, const bool& expired) {
  // The flag is looked at first, so any failure after the time limit reads as no answer, whatever
  // code the socket gave. It is a reference because it can change while the exchange is suspended.
  auto broken = [&](const error_code& ec) -> Outcome {
    if (expired) return std::unexpected(std::string(kSocksNoAnswer));
    const std::string why = ec == asio::error::eof ? std::string("early eof") : ec.message();
    return std::unexpected("SOCKS-проксі обірвав з'єднання (" + why + ")");
  };

  // Version, number of methods, then the methods: 0x00 is no sign-in, 0x02 user and password. The
  // second is offered only when there are credentials to send.
  std::vector<unsigned char> greeting = credentials ? std::vector<unsigned char>{0x05, 0x02, 0x00, 0x02}
                                                    : std::vector<unsigned char>{0x05, 0x01, 0x00};
  if (auto ec = co_await send(socket, greeting)) co_return broken(ec);
  std::array<unsigned char, 2> choice{};
  if (auto ec = co_await receive(socket, choice)) co_return broken(ec);
  if (choice[0] != 0x05) co_return std::unexpected(std::string("Це не SOCKS5-проксі"));

  const unsigned method = choice[1];
  if (method == 0x02 && credentials) {
    const std::string& user = credentials->username;
    const std::string& password = credentials->password.str();
    // Each length below is cast to one byte; 256 would turn into 0 and garble the message.
    if (user.size() > 255 || password.size() > 255)
      co_return std::unexpected(std::string("Логін або пароль проксі задовгий"));
    WipedBytes login;
    // Reserving the full size keeps the vector from reallocating as it grows, which would leave
    // unwiped copies of the password in freed memory.
    login.bytes.reserve(3 + user.size() + password.size());
    login.bytes.push_back(0x01);
    login.bytes.push_back(static_cast<unsigned char>(user.size()));
    login.bytes.insert(login.bytes.end(), user.begin(), user.end());
    login.bytes.push_back(static_cast<unsigned char>(password.size()));
    login.bytes.insert(login.bytes.end(), password.begin(), password.end());
    if (auto ec = co_await send(socket, login.bytes)) co_return broken(ec);
    std::array<unsigned char, 2> verdict{};
    if (auto ec = co_await receive(socket, verdict)) co_return broken(ec);
    if (verdict[1] != 0x00)
      co_return std::unexpected(std::string("SOCKS-проксі не прийняв логін або пароль"));
  } else if (method != 0x00) {
    // 0xFF means the proxy accepts none of the offered methods. With only 0x00 offered, that is
    // taken as a demand for a sign-in.
    if (!credentials && (method == 0x02 || method == 0xFF))
      co_return std::unexpected(
          std::string("SOCKS-проксі просить логін і пароль — вкажіть їх у вікні хоста"));
    co_return std::unexpected(std::string("SOCKS-проксі не підтримує такий вхід"));
  }

  std::vector<unsigned char> request{0x05, 0x01, 0x00};
  request.insert(request.end(), address.begin(), address.end());
  // The port goes high byte first: 8080 is 0x1F90, sent as 1F 90.
  request.push_back(static_cast<unsigned char>(port >> 8));
  request.push_back(static_cast<unsigned char>(port & 0xFF));
  if (auto ec = co_await send(socket, request)) co_return broken(ec);

  std::array<unsigned char, 4> head{};
  if (auto ec = co_await receive(socket, head)) co_return broken(ec);
  if (head[1] != 0x00) co_return std::unexpected(reply_error(head[1], authority));
  // The bound address and port mean nothing to us, but they must leave the stream.
  std::size_t rest = 0;
  // What is left is the bound address plus two port bytes: 4 + 2, 16 + 2, or for a name its length
  // byte plus 2, so a length of 11 leaves 13.
  switch (head[3]) {
    case 0x01:
      rest = 6;
      break;
    case 0x04:
      rest = 18;
      break;
    case 0x03: {
      std::array<unsigned char, 1> length{};
      if (auto ec = co_await receive(socket, length)) co_return broken(ec);
      rest = std::size_t(length[0]) + 2;
      break;
    }
    default:
      co_return std::unexpected(std::string("SOCKS-проксі надіслав незрозумілу відповідь"));
  }
  std::vector<unsigned char> bound(rest);
  // Reads exactly the rest of the reply, so the next byte on the socket is the first one from the
  // target.
  if (auto ec = co_await receive(socket, bound)) co_return broken(ec);
  co_return Outcome{};
}

}  // namespace zarn::proxy_detail
