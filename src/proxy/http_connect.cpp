// HTTP CONNECT with Basic proxy authorisation. The response is read one byte per call, so
// whatever the server sends right behind it (its SSH banner, often in the same packet) stays
// in the socket for the handshake.
#include <string_view>

#include "proxy/detail/exchange.hpp"
#include "secrets/secret_store.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn::proxy_detail {
namespace {

using boost::system::error_code;

constexpr const char* kConnectNoAnswer = "Проксі не відповів на запит CONNECT";
constexpr const char* kNotHttp = "Це не HTTP-проксі (незрозуміла відповідь)";
// Bounds the response head in bytes, so a peer that never sends the blank line cannot make the
// string grow without end. A head of exactly 16384 bytes still passes; one more byte fails.
constexpr std::size_t kMaxResponse = 16384;

// Sequence length from the top bits of the lead byte: 0xD0 >> 5 is 6, so 2; 0xE2 >> 4 is 14, so 3;
// 0xF0 >> 3 is 30, so 4. Any other byte counts as 1, which keeps a walk moving forward.
std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

// Words of a valid UTF-8 text, split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    // A character that trims to nothing is white space, so the set of separators is whatever
    // trim() removes.
    const bool space = trim(text.substr(i, n)).empty();
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// A decimal number from 0 to 65535, an optional leading "+" allowed.
std::optional<unsigned> status_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    // Checked after every digit, so the value is at most 65535 before the next multiplication and
    // cannot pass 655359; a long run of digits never wraps around.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

// The request, in a buffer sized up front so the password is never left behind in a
// reallocated one.
void build_request(std::string& out, const std::string& authority,
                   const std::optional<ProxyCredentials>& credentials) {
  std::string encoded;
  if (credentials) {
    const std::string& user = credentials->username;
    const std::string& password = credentials->password.str();
    std::string pair;
    pair.reserve(user.size() + 1 + password.size());
    pair.append(user).append(":").append(password);
    encoded = base64_encode(std::span(reinterpret_cast<const unsigned char*>(pair.data()), pair.size()));
    secret_wipe(pair);
  }
  out.reserve(64 + 2 * authority.size() + encoded.size());
  out.append("CONNECT ").append(authority).append(" HTTP/1.1\r\nHost: ").append(authority);
  out.append("\r\nUser-Agent: Zarn\r\n");
  if (credentials) out.append("Proxy-Authorization: Basic ").append(encoded).append("\r\n");
  out.append("\r\n");
  secret_wipe(encoded);
}

struct WipedText {
  std::string text;
  ~WipedText() { secret_wipe(text); }
};

}  // namespace

// Sends the request, reads up to the blank line, then judges the status line alone; the header
// fields are not looked at. On success the socket stands at the first byte of the tunnel. On
// failure it is left as it is, and ProxyDialer::dial closes it.
asio::awaitable<Outcome> http_connect_exchange(tcp::socket& socket, const std::string& authority,
                                               const std::optional<ProxyCredentials>& credentials,
                                               const bool& expired) {
  // When the deadline closed the socket, the pending operation fails with an abort code that would
  // mean nothing to the user, so `expired` is looked at before the code.
  auto broken = [&](const error_code& ec) -> Outcome {
    if (expired) return std::unexpected(std::string(kConnectNoAnswer));
    return std::unexpected("Проксі обірвав з'єднання (" + ec.message() + ")");
  };

  {
    // The inner block ends the request buffer's life, and so wipes it, before the wait for the
    // response begins; the early return on a write error wipes it too.
    WipedText request;
    build_request(request.text, authority, credentials);
    error_code ec;
    co_await asio::async_write(socket, asio::buffer(request.text),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return broken(ec);
  }

  std::string response;
  for (;;) {
    char byte = 0;
    error_code ec;
    const std::size_t n = co_await socket.async_read_some(asio::buffer(&byte, 1),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    // An end of stream after the deadline is left to broken(), which reports the timeout instead.
    if (ec == asio::error::eof && !expired)
      co_return std::unexpected(std::string("Проксі закрив з'єднання без відповіді"));
    if (ec) co_return broken(ec);
    if (n == 0) continue;
    response.push_back(byte);
    if (response.size() > kMaxResponse)
      co_return std::unexpected(std::string("Проксі надіслав завелику відповідь"));
    // The blank line ends the head. Reading on would take bytes that belong to the tunnel.
    if (response.ends_with("\r\n\r\n")) break;
  }

  // words() steps by lead bytes and expects valid UTF-8, which a reply from an arbitrary server
  // need not be.
  const std::string text = replace_invalid_utf8(response);
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  const auto parts = words(first_line);
  // For "HTTP/1.1 200 OK" the second word gives 200. A line with one word, or with a second word
  // that is no number, counts as not HTTP, and so does a status of 0.
  const auto status = parts.size() < 2 ? std::nullopt : status_number(parts[1]);
  if (!status || *status == 0) co_return std::unexpected(std::string(kNotHttp));
  const unsigned code = *status;
  // The whole 2xx range opens the tunnel, not just 200.
  if (code >= 200 && code <= 299) co_return Outcome{};
  if (code == 403 || code == 405) co_return std::unexpected("Проксі заборонив з'єднання з " + authority);
  if (code == 407)
    co_return std::unexpected(std::string(credentials
                                              ? "Проксі не прийняв логін або пароль"
                                              : "Проксі просить логін і пароль — вкажіть їх у вікні хоста"));
  if (code == 502 || code == 503 || code == 504)
    co_return std::unexpected("Проксі не зміг з'єднатися з " + authority);
  co_return std::unexpected("Проксі відповів " + std::to_string(code));
}

}  // namespace zarn::proxy_detail
