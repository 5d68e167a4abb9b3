// Threads of our own: stack size, joined and detached runs, and the overflow report that
// names the thread before the process dies.
#include "platform/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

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

// Recursion the optimiser cannot turn into a loop.
int deep(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  return deep(n + 1) + frame[0];
}

void overflow_on(const char* name, bool own_thread) {
  install_stack_overflow_handler();
  if (!own_thread) {
    set_current_thread_name(name);
    deep(0);
  }
  (void)spawn_thread(name, 256 * 1024, ThreadMode::joined, [] { deep(0); });
}

// A sanitizer's runtime owns the fault signals and reports overflows itself.
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer handles stack overflows"
#else
#define ZARN_SKIP_UNDER_SANITIZER() (void)0
#endif

TEST(StackOverflowDeathTest, ReportNamesTheThreadAndItsId) {
  ZARN_SKIP_UNDER_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflow_on("main", false), ::testing::KilledBySignal(SIGSEGV),
              "thread 'main' \\([0-9]+\\) has overflowed its stack");
  EXPECT_EXIT(overflow_on("worker", true), ::testing::KilledBySignal(SIGSEGV),
              "thread 'worker' \\([0-9]+\\) has overflowed its stack");
  EXPECT_EXIT(overflow_on("", true), ::testing::KilledBySignal(SIGSEGV),
              "thread '<unknown>' \\([0-9]+\\) has overflowed its stack");
}

TEST(StackOverflowDeathTest, OtherFaultsAreNotReportedAsOverflow) {
  ZARN_SKIP_UNDER_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_stack_overflow_handler();
        volatile int* p = nullptr;
        *p = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
}  // namespace zarn::platform
