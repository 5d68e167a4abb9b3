#include "core/runtime.hpp"

#include <malloc.h>

#include <algorithm>

#include "platform/threads.hpp"

namespace zarn {
namespace {

// More than the longest chain of tasks that wait on one another across loops.
constexpr int kShutdownRounds = 8;

// Long enough for a closed connection's threads to let go of it.
constexpr auto kTrimDelay = std::chrono::seconds(2);

std::size_t default_workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : work_(asio::make_work_guard(io_)), blocking_pool_(blocking != 0 ? blocking : default_workers()) {
  if (workers == 0) workers = default_workers();
  for (std::size_t i = 0; i < workers; ++i)
    threads_.emplace_back([this, i] {
      platform::prepare_thread_for_overflow_report();
      platform::set_current_thread_name("zarn-async-" + std::to_string(i));
      io_.run();
    });
  for (std::size_t i = 0; i < workers; ++i) {
    auto t = std::make_unique<IoThread>();
    // Its reactor's descriptors are made now, once, not by the first connection it serves.
    asio::steady_timer(t->io).cancel();
    t->thread = std::thread([io = &t->io, i] {
      platform::prepare_thread_for_overflow_report();
      platform::set_current_thread_name("zarn-io-" + std::to_string(i));
      io->run();
    });
    io_threads_.push_back(std::move(t));
  }
}

asio::any_io_executor Runtime::connection_executor() {
  return io_threads_[next_io_++ % io_threads_.size()]->io.get_executor();
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  for (auto& t : io_threads_) {
    t->work.reset();
    t->io.stop();
    t->thread.join();
  }
  blocking_pool_.join();
  // Every loop drops its pending work while all of them still exist. A task dropped on one
  // loop can hand work to another that has already dropped its own (a timer it held gives
  // back its wait there), so this goes round a few times: only the end of a task hands work
  // on, and each round ends the tasks that were waiting.
  for (int round = 0; round < kShutdownRounds; ++round) {
    blocking_pool_.shutdown();
    io_.shutdown();
    for (auto& t : io_threads_) t->io.shutdown();
  }
}

void Runtime::trim_heap_soon() {
  std::lock_guard lock(trim_mutex_);
  if (trim_pending_) return;
  trim_pending_ = true;
  trim_timer_.expires_after(kTrimDelay);
  trim_timer_.async_wait([this](boost::system::error_code e) {
    {
      std::lock_guard done(trim_mutex_);
      trim_pending_ = false;
    }
    if (!e) malloc_trim(0);
  });
}

void Runtime::spawn(asio::awaitable<void> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

}  // namespace zarn
