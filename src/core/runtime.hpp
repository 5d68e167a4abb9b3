// The async runtime: a few worker threads for tasks and long-lived loops, and a separate
// blocking pool for key derivation, file and key work, so slow work never stalls I/O.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/asio.hpp"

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

  // Where a new connection runs: one of a few I/O threads, each with a loop of its own, taken
  // in turn. A connection's transport, its libssh session and its channels then share one
  // thread, and its bytes never change threads on their way. Any thread.
  asio::any_io_executor connection_executor();

  // Hands the memory that ended work freed (a closed session's buffers) back to the system a
  // little later, once its teardown on other threads is over; calls meanwhile share that one
  // trim. glibc keeps what a thread freed in that thread's arena, and the next session may
  // well run on another thread. Any thread.
  void trim_heap_soon();

  // Runs `fn` on the blocking pool and resumes the awaiting task on its own executor with the
  // result (an exception of `fn` is rethrown in the task).
  template <typename Fn>
  auto blocking(Fn fn) -> asio::awaitable<decltype(fn())> {
    using T = decltype(fn());
    // Held by pointer: the initiation may be relocated byte by byte inside a coroutine
    // frame, which a captured string would not survive.
    auto task = std::make_shared<Fn>(std::move(fn));
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        [this, task](auto handler) mutable {
          asio::post(blocking_pool_, [task, handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            T value{};
            try {
              value = (*task)();
            } catch (...) {
              error = std::current_exception();
            }
            auto home = asio::get_associated_executor(handler);
            asio::dispatch(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
          });
        },
        asio::use_awaitable);
  }

 private:
  // Loops whose pending work can be dropped before any of them is destroyed: a task waiting on
  // one loop can hold a timer or socket of another, which must still exist when it goes.
  struct Loop : asio::io_context {
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
  };
  struct Pool : asio::thread_pool {
    using asio::execution_context::shutdown;
    using asio::thread_pool::thread_pool;
  };
  Loop io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Pool blocking_pool_;
  std::vector<std::thread> threads_;
  struct IoThread {
    Loop io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<IoThread>> io_threads_;
  std::atomic<std::size_t> next_io_{0};
  std::mutex trim_mutex_;
  asio::steady_timer trim_timer_{io_};
  bool trim_pending_ = false;
};

}  // namespace zarn
