#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zarn {
namespace {

TEST(SystemClock, UnixSecondsFollowTheWallClockAndSteadyTimeNeverGoesBack) {
  const auto clock = system_clock();
  // Bounds from the wall clock itself: time() reads a coarse clock that can lag a tick behind,
  // so near a second's end it may still name the second before.
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = wall();
  const auto now = clock->unix_seconds();
  const std::int64_t after = wall();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  const auto t0 = clock->steady_now();
  EXPECT_LE(t0, clock->steady_now());
  EXPECT_EQ(system_clock(), clock);  // one for the whole program
}

}  // namespace
}  // namespace zarn
