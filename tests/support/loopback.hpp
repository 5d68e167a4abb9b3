// Plain sockets on 127.0.0.1 for the tests that play a service or a client beside the program.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zarn::test {

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// An IPv4 address of this computer outside 127.0.0.0/8, as text: a connection to it stays on
// the machine, yet it is no loopback address.
inline std::optional<std::string> own_outer_address() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* i = all; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
        (i->ifa_flags & IFF_LOOPBACK))
      continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    if ((ntohl(a.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &a, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

// A listening socket on 127.0.0.1 (port 0: any free one), closed when it goes.
struct Listener {
  explicit Listener(std::uint16_t want = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(want);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)
      throw std::runtime_error("listen");
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// A port nothing listens on (it was free a moment ago).
inline std::uint16_t free_port() { return Listener().port; }

// Serves every connection on 127.0.0.1 with `serve(fd)` on a thread of its own, then closes it.
class LoopbackService {
 public:
  explicit LoopbackService(std::function<void(int)> serve) : serve_(std::move(serve)) {
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        std::thread([serve = serve_, c] {
          serve(c);
          ::close(c);
        }).detach();
      }
    });
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;
  ~LoopbackService() {
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    acceptor_.join();
  }
  std::uint16_t port() const { return listener_.port; }

 private:
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::function<void(int)> serve_;
  std::thread acceptor_;
};

}  // namespace zarn::test
