// A proxy for tests on 127.0.0.1 that follows a script of exact bytes: per step it reads a
// fixed number of bytes (or up to a blank line), then writes its reply. It records all it
// received and how many connections it accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

struct ProxyStep {
  std::size_t read = 0;           // bytes to read before replying
  bool until_blank_line = false;  // instead: read up to and with "\r\n\r\n"
  std::string write;              // the reply, sent in one write
};

// A listening socket on 127.0.0.1 with a free port.
inline int listen_loopback(int& port, int backlog = 8) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(a.sin_port);
  return fd;
}

// A connection to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

inline bool read_exact(int fd, std::string& into, std::size_t n) {
  while (n > 0) {
    char buf[4096];
    const ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (got <= 0) return false;
    into.append(buf, std::size_t(got));
    n -= std::size_t(got);
  }
  return true;
}

inline bool read_until_blank_line(int fd, std::string& into) {
  while (!into.ends_with("\r\n\r\n")) {
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return false;
    into.push_back(c);
  }
  return true;
}

// False when the peer is gone before all went out.
inline bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// Copies bytes between two connected sockets until both directions ended or either failed;
// the end of one side's stream is passed on as a half-close of the other. `from_server` may
// change each chunk on its way from `server` to `client`. Closes neither socket.
inline void relay_bytes(int client, int server, const std::function<void(std::string&)>& from_server = {}) {
  bool open[2] = {true, true};  // reading client, reading server
  while (open[0] || open[1]) {
    pollfd fds[2] = {{client, short(open[0] ? POLLIN : 0), 0}, {server, short(open[1] ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) return;
    for (int side = 0; side < 2; ++side) {
      if (!open[side] || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = side == 0 ? client : server, to = side == 0 ? server : client;
      char buf[16384];
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0) return;
      if (n == 0) {
        open[side] = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      std::string chunk(buf, std::size_t(n));
      if (side == 1 && from_server) from_server(chunk);
      if (!send_all(to, chunk)) return;
    }
  }
}

class ScriptedProxy {
 public:
  // After the last step the connection closes, or, with `hold`, stays open until the client
  // closes it. `after` runs on the connection last (for proxies that go on relaying).
  explicit ScriptedProxy(std::vector<ProxyStep> steps, bool hold = false, std::function<void(int)> after = {})
      : steps_(std::move(steps)), hold_(hold), after_(std::move(after)) {
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedProxy() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
      std::lock_guard l(mutex_);
      if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    }
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::string received() const {
    std::lock_guard l(mutex_);
    return received_;
  }

 private:
  void serve() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 || stop_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ++connections_;
    {
      std::lock_guard l(mutex_);
      client_fd_ = fd;
    }
    bool open = true;
    for (const auto& step : steps_) {
      std::string got;
      open = step.until_blank_line ? read_until_blank_line(fd, got) : read_exact(fd, got, step.read);
      {
        std::lock_guard l(mutex_);
        received_ += got;
      }
      if (!open) break;
      if (!step.write.empty()) send_all(fd, step.write);
    }
    if (open && after_) after_(fd);
    if (open && hold_) {
      std::string rest;
      while (read_exact(fd, rest, 1)) {
      }
      std::lock_guard l(mutex_);
      received_ += rest;
    }
    std::lock_guard l(mutex_);
    client_fd_ = -1;
    ::close(fd);
  }

  std::vector<ProxyStep> steps_;
  bool hold_;
  std::function<void(int)> after_;
  int listen_fd_ = -1;
  int port_ = 0;
  int client_fd_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace zarn::test
