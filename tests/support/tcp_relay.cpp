#include "support/tcp_relay.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace zarn::test {

namespace {
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}
}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port) : target_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = loopback(0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("relay: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay: pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no pair can appear after cut() and threads_ no longer changes, so
  // it is joined without the lock.
  acceptor_.join();
  cut();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Only shuts the sockets down, which wakes each pump; the pump closes them itself, so no
// descriptor number is reused under it.
void TcpRelay::cut() {
  std::lock_guard l(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void TcpRelay::accept_loop() {
  while (!stop_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) break;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      // Noted before the refusal check, so refused connections count as arrivals too.
      std::lock_guard l(mutex_);
      arrivals_.push_back(std::chrono::steady_clock::now());
    }
    if (refusing_) {
      ::close(client);
      continue;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard l(mutex_);
    open_.push_back(client);
    open_.push_back(server);
    threads_.emplace_back([this, client, server] { pump(client, server); });
  }
}

void TcpRelay::pump(int client, int server) {
  char buf[65536];
  for (;;) {
    if (paused_) {
      // Bytes wait in the kernel's buffers; both peers hear nothing.
      pollfd p[2] = {{client, POLLRDHUP, 0}, {server, POLLRDHUP, 0}};
      ::poll(p, 2, 20);
      // One side that has merely finished sending doesn't end a paused pair; a full hangup or an
      // error does.
      if ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) break;
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 20) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done && !paused_; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? client : server, to = i == 0 ? server : client;
      const std::size_t rate = rate_;
      const auto got = ::read(from, buf, rate ? std::min<std::size_t>(sizeof buf, 16384) : sizeof buf);
      if (got <= 0) {
        done = true;
        break;
      }
      std::vector<char> out(buf, buf + got);
      // Only bytes from the server are gathered, then sent on as one burst. If the stream ends
      // meanwhile, what was read still goes out.
      if (const auto window = std::chrono::milliseconds(window_ms_.load()); i == 1 && window.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + window;
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
          pollfd more{server, POLLIN, 0};
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
          // Less than a millisecond left rounds down to 0, so at least 1 is waited rather than
          // spinning.
          if (::poll(&more, 1, static_cast<int>(std::max<std::int64_t>(left, 1))) <= 0) continue;
          const auto m = ::read(server, buf, sizeof buf);
          if (m <= 0) break;
          out.insert(out.end(), buf, buf + m);
        }
      }
      const auto n = static_cast<ssize_t>(out.size());
      for (ssize_t at = 0; at < n;) {
        const auto w = ::send(to, out.data() + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
        if (w <= 0) {
          done = true;
          break;
        }
        at += w;
      }
      // Sleeps as long as the bytes should take: 8192 bytes at a rate of 16384 give 500000
      // microseconds.
      if (rate && !done)
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<std::uint64_t>(n) * 1000000 / rate));
    }
    if (done) break;
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  // Held through the closes, so cut() can't shut down a number that already belongs to another
  // socket.
  std::lock_guard l(mutex_);
  std::erase(open_, client);
  std::erase(open_, server);
  ::close(client);
  ::close(server);
}

}  // namespace zarn::test
