// Feeds arbitrary client bytes to the SOCKS handshake of a dynamic tunnel. Besides not
// crashing: it never reads past its request (what the client sent behind it stays for the
// copy), what it writes back is made of the fixed replies, and a target it names has a host.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tunnels/socks.hpp"

namespace {

using namespace zarn;

// Everything readable on `fd` now.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The method choice (05 00 or 05 FF), then at most one SOCKS5 refusal (10 bytes) or one SOCKS4
// refusal (8 bytes).
bool replies_well_formed(std::string r) {
  if (r.size() >= 2 && r[0] == 5 && (r[1] == 0 || r[1] == '\xff')) r.erase(0, 2);
  if (r.empty()) return true;
  if (r[0] == 5) return r.size() == 10;
  if (r[0] == 0) return r.size() == 8;
  return false;
}

asio::awaitable<void> serve(asio::ip::tcp::socket& socket, std::optional<SocksResult>& result) {
  result = co_await socks_serve(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Within one socket buffer, so the write below never waits.
  if (size > 16384) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(fds[1], SHUT_WR);

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), fds[0]);
  std::optional<SocksResult> result;
  asio::co_spawn(io, serve(socket, result), asio::detached);
  io.run();
  if (!result) std::abort();

  const std::size_t left = drain(socket.native_handle()).size();
  if (left > size) std::abort();
  if (*result && result->value().host.empty()) std::abort();
  if (!replies_well_formed(drain(fds[1]))) std::abort();
  ::close(fds[1]);
  return 0;
}
