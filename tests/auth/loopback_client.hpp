// The browser's side of the loopback callback in the sign-in tests: plain blocking sockets to
// 127.0.0.1, each read given up after 10 s so no case can hang.
#pragma once

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace zarn::test {

// A client socket to 127.0.0.1:`port` that gives up on a read after 10 s, so no case hangs.
inline int dial(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

inline void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the other side sends until it closes (or the read gives up).
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

inline std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// Whether the server's end of the connection from `client_port` to `server_port` has read
// everything that reached it (its receive queue in /proc/net/tcp is empty).
inline bool server_read_all(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == server_port && port_of(remote) == client_port)
      return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0;
  }
  return false;
}

// What a browser gets back for one request: the whole reply, as it came until the close.
inline std::string visit(std::uint16_t port, std::string_view request) {
  const int fd = dial(port);
  if (fd < 0) return "refused";
  send_text(fd, request);
  auto reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

// The same request line in pieces: each piece is sent once the server has read the last one.
inline std::string visit_in_pieces(std::uint16_t port, const std::vector<std::string>& pieces) {
  const int fd = dial(port);
  if (fd < 0) return "refused";
  for (const auto& piece : pieces) {
    send_text(fd, piece);
    EXPECT_TRUE(eventually([&] { return server_read_all(port, local_port(fd)); }, std::chrono::seconds(10)));
  }
  auto reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

// The whole reply of the listener with `body` as its page.
inline std::string reply_with(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace zarn::test
