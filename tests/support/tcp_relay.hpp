// A loopback TCP relay between a client and one server port, for faults a real network
// shows: `pause` stops carrying bytes both ways (the peers see silence), `resume` goes on,
// `cut` drops every connection at once, `refuse` closes new ones at once (a server that is
// down), `limit` makes it a slow link, `coalesce` hands the client what the server sent within
// a window in one write (so replies and what follows them arrive in one read). Listens on
// 127.0.0.1 only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn::test {

class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  // At most about this many bytes a second on each connection, both ways together; 0: no limit.
  void limit(std::size_t bytes_per_second) { rate_ = bytes_per_second; }
  // Server bytes wait this long after the first of them, then go to the client together.
  void coalesce(std::chrono::milliseconds window) { window_ms_ = window.count(); }
  void cut();
  void refuse(bool on) { refusing_ = on; }
  // When each connection reached the relay, refused ones included.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard l(mutex_);
    return arrivals_;
  }

 private:
  void accept_loop();
  void pump(int client, int server);

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> paused_{false}, stop_{false}, refusing_{false};
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::atomic<std::size_t> rate_{0};
  std::atomic<std::int64_t> window_ms_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zarn::test
