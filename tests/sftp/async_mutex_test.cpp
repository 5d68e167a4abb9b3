#include "util/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zarn {
namespace {

// Two hundred tasks on four threads, each holding the mutex across a wait: never two inside
// at once, and every one gets its turn.
TEST(AsyncMutex, OneHolderAtATime) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0}, most{0}, done{0};
  auto task = [&]() -> asio::awaitable<void> {
    co_await mutex.lock();
    AsyncMutex::Held held(mutex);
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    --inside;
    ++done;
  };
  for (int i = 0; i < 200; ++i) asio::co_spawn(pool, task(), asio::detached);
  pool.join();
  EXPECT_EQ(done.load(), 200);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace zarn
