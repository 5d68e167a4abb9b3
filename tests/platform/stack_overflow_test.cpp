// The overflow report that names the thread before the process dies. A sanitizer's runtime owns
// the fault signals and reports overflows itself, so this program is never built with one.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/threads.hpp"

namespace zarn::platform {
namespace {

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

TEST(StackOverflowDeathTest, ReportNamesTheThreadAndItsId) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflow_on("main", false), ::testing::KilledBySignal(SIGSEGV),
              "thread 'main' \\([0-9]+\\) has overflowed its stack");
  EXPECT_EXIT(overflow_on("worker", true), ::testing::KilledBySignal(SIGSEGV),
              "thread 'worker' \\([0-9]+\\) has overflowed its stack");
  EXPECT_EXIT(overflow_on("", true), ::testing::KilledBySignal(SIGSEGV),
              "thread '<unknown>' \\([0-9]+\\) has overflowed its stack");
}

TEST(StackOverflowDeathTest, OtherFaultsAreNotReportedAsOverflow) {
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
