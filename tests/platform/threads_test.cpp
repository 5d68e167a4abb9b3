// Threads of our own: stack size, joined and detached runs (the overflow report is checked in
// stack_overflow_test.cpp, a program without the sanitizers).
#include "platform/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zarn::platform {
namespace {

TEST(SpawnThread, JoinedRunsOnABigEnoughStackBeforeReturning) {
  std::size_t stack = 0;
  std::string name;
  auto r = spawn_thread("ctx", 8 * 1024 * 1024, ThreadMode::joined, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = current_thread_name();
  });
  ASSERT_TRUE(r);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "ctx");
}

TEST(SpawnThread, DetachedReturnsAtOnce) {
  std::atomic<bool> release{false}, done{false};
  ASSERT_TRUE(spawn_thread("", 0, ThreadMode::detached, [&] {
    while (!release) std::this_thread::yield();
    done = true;
  }));
  EXPECT_FALSE(done);
  release = true;
  while (!done) std::this_thread::yield();
}

TEST(SpawnThread, AnImpossibleStackFailsWithTheOsText) {
  auto r = spawn_thread("", 1, ThreadMode::joined, [] {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace zarn::platform
