/*
 * Plays the server's side of a telnet connection: a background thread accepts connections and
 * collects what arrives, while the test's calls write bytes, wait for input or end the stream. The
 * mutex guards the descriptors, flags and received text that both sides share, and the condition
 * variable wakes waiters after an accept or a read. The loop copies that state at the start of
 * each round, so a changed flag takes effect at the next poll, at most about 20 ms later.
 */
#include "peers/telnet_script_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zarn::test {

TelnetScriptPeer::TelnetScriptPeer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // `sin_port` stays 0, so the kernel picks a free port; `getsockname` then reads it back into the
  // same structure.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("telnet script peer: cannot listen");
  port_ = ntohs(a.sin_port);
  // Started last, once the socket listens and the port is known.
  thread_ = std::thread([this] { serve(); });
}

TelnetScriptPeer::~TelnetScriptPeer() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  // The lock is released before the join: `serve` needs it to see `stopping_`, so holding it here
  // would deadlock. After the join no other thread uses the descriptors closed below.
  thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (conn_fd_ >= 0) ::close(conn_fd_);
  for (int fd : earlier_) ::close(fd);
}

// Accepts and reads on one thread, polling so that a stop is seen within a moment.
void TelnetScriptPeer::serve() {
  char buffer[16384];
  for (;;) {
    int listen_fd, conn_fd;
    {
      std::lock_guard l(mutex_);
      if (stopping_) return;
      listen_fd = listen_fd_;
      // `poll` ignores a negative descriptor, so -1 is how a paused or absent connection drops out
      // of the wait.
      conn_fd = reading_ ? conn_fd_ : -1;
    }
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {conn_fd, POLLIN, 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    if (listen_fd >= 0 && (p[0].revents & POLLIN)) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard l(mutex_);
      if (fd >= 0) {
        // An earlier connection stays open, unread, until the peer goes.
        if (conn_fd_ >= 0) earlier_.push_back(conn_fd_);
        conn_fd_ = fd;
      }
      cv_.notify_all();
      // `conn_fd` is now out of date; the next round picks up the new connection.
      continue;
    }
    if (conn_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(conn_fd, buffer, sizeof buffer);
      std::lock_guard l(mutex_);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
      } else if (conn_fd_ == conn_fd) {
        ::close(conn_fd_);
        conn_fd_ = -1;
      }
      cv_.notify_all();
    }
  }
}

bool TelnetScriptPeer::accepted(std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return conn_fd_ >= 0; });
}

void TelnetScriptPeer::send(const std::string& bytes) {
  std::lock_guard l(mutex_);
  std::size_t done = 0;
  while (conn_fd_ >= 0 && done < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client into
    // an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(conn_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

std::string TelnetScriptPeer::received() {
  std::lock_guard l(mutex_);
  return received_;
}

bool TelnetScriptPeer::received_has(const std::string& bytes, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  // Searches the whole text so far, so bytes that came before the call count, and so does a match
  // split over two reads.
  return cv_.wait_for(l, limit, [&] { return received_.find(bytes) != std::string::npos; });
}

void TelnetScriptPeer::stop_reading() {
  std::lock_guard l(mutex_);
  reading_ = false;
  // A fixed small buffer: the client's answers soon have nowhere to go.
  const int size = 4096;
  if (conn_fd_ >= 0) ::setsockopt(conn_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void TelnetScriptPeer::resume_reading() {
  std::lock_guard l(mutex_);
  reading_ = true;
}

void TelnetScriptPeer::hang_up() {
  std::lock_guard l(mutex_);
  // Only the sending half is shut, so `serve` still collects what the client sends until its close
  // makes the read return 0.
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_WR);
}

void TelnetScriptPeer::stop_listening() {
  std::lock_guard l(mutex_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace zarn::test
