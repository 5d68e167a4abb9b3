/*
 * Decides whether a host name, an address or a URL may be dialled while one process-wide flag is
 * on, answering nothing for yes and the refusal text for no. A URL is cut down to its host, a host
 * is either localhost or parsed as a literal address, and a literal goes to the address check.
 * While the flag is off, each check lets everything pass. libcurl handles get the same rule
 * through a socket callback, which sees the address only after the lookup.
 */
#include "net/dial_guard.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>

#include "util/text.hpp"

namespace zarn {
namespace {

std::atomic<bool> dials_loopback_only{false};

std::string dial_refused(const std::string& what) {
  const std::string text = "the test build dials only loopback, not " + what;
  std::fprintf(stderr, "zarn: %s\n", text.c_str());
  std::fflush(stderr);
  return text;
}

bool is_loopback_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

curl_socket_t guarded_socket(void*, curlsocktype, curl_sockaddr* address) {
  asio::ip::address target;
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    target = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(in->sin6_addr.s6_addr, bytes.size(), bytes.begin());
    target = asio::ip::address_v6(bytes);
  } else {
    dial_refused("a socket of family " + std::to_string(address->family));
    // curl takes this value as a failed socket, so no connection to the address is attempted.
    return CURL_SOCKET_BAD;
  }
  if (dial_refusal(target)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void dial_only_loopback() { dials_loopback_only = true; }

bool dialling_only_loopback() { return dials_loopback_only; }

std::optional<std::string> dial_refusal(std::string_view host) {
  if (!dials_loopback_only) return std::nullopt;
  std::string name(host);
  for (auto& c : name) c = ascii_lower_char(c);
  // The dot that ends a fully qualified name is dropped, so "LocalHost." passes as "localhost".
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost") return std::nullopt;
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(name, ec);
  if (!ec) return dial_refusal(literal);
  return dial_refused("a lookup of \"" + std::string(host) + "\"");
}

std::optional<std::string> dial_refusal(const asio::ip::address& address) {
  if (!dials_loopback_only || is_loopback_address(address)) return std::nullopt;
  return dial_refused(address.to_string());
}

std::optional<std::string> url_dial_refusal(std::string_view url) {
  if (!dials_loopback_only) return std::nullopt;
  auto rest = url.substr(url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  if (rest.starts_with('[')) {
    host = rest.substr(1, rest.find(']') == std::string_view::npos ? rest.size() - 1 : rest.find(']') - 1);
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
  }
  return dial_refusal(host);
}

void guard_curl_dials(void* curl) {
  // The flag is read once, here: a handle set up before the flag goes on does not get the
  // callback.
  if (!dials_loopback_only) return;
  curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_OPENSOCKETFUNCTION, guarded_socket);
}

}  // namespace zarn
