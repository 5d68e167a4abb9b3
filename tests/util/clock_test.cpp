#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace zarn {
namespace {

TEST(SystemClock, UnixSecondsFollowTheWallClockAndSteadyTimeNeverGoesBack) {
  const auto clock = system_clock();
  const auto before = static_cast<std::int64_t>(::time(nullptr));
  const auto now = clock->unix_seconds();
  const auto after = static_cast<std::int64_t>(::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  const auto t0 = clock->steady_now();
  EXPECT_LE(t0, clock->steady_now());
  EXPECT_EQ(system_clock(), clock);  // one for the whole program
}

}  // namespace
}  // namespace zarn
