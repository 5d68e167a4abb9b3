// The async runtime: a few worker threads for tasks and long-lived loops, and a separate
// blocking pool for key derivation, file and key work, so slow work never stalls I/O.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/asio.hpp"

namespace zarn {

class Runtime {
 public:
  // Starts `workers` task threads and `blocking` pool threads (0: a size from the CPU count).
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a task; nothing waits for it.
  void spawn(asio::awaitable<void> task);

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result.
  template <typename Fn>
  auto blocking(Fn fn) -> asio::awaitable<decltype(fn())> {
    using T = decltype(fn());
    auto result = std::make_shared<std::optional<T>>();
    co_await asio::post(blocking_pool_, asio::use_awaitable);
    *result = fn();
    co_await asio::post(io_.get_executor(), asio::use_awaitable);
    co_return std::move(**result);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_pool_;
  std::vector<std::thread> threads_;
};

}  // namespace zarn
