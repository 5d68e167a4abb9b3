/*
 * Answers each question about time from a different system clock, through one stateless object
 * that all callers share.
 */
#include "util/clock.hpp"

#include <time.h>

#include <algorithm>

namespace zarn {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_seconds() const override {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::max<std::int64_t>(0, secs);
  }
  // On Linux this clock stands still during suspend, unlike the one boot_time reads.
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::nanoseconds boot_time() const override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // Built once, on the first call, even when threads race for it.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace zarn
