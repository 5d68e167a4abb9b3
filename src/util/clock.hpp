// The program's one source of "now": whole Unix seconds for stored times, the lock's counters
// and certificate validity, and monotonic time for deadlines, keepalive and back-off. The
// program places the system's in its managed states; tests place one they move.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zarn {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970 by the wall clock, 0 before it. Any thread.
  virtual std::int64_t unix_seconds() const = 0;
  // Monotonic time, for deadlines and intervals. Any thread.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Time since boot, suspend included (CLOCK_BOOTTIME): an access end must come while the lid
  // was shut too. Any thread.
  virtual std::chrono::nanoseconds boot_time() const = 0;
};

// The system's clocks; it lives as long as the program.
std::shared_ptr<Clock> system_clock();

}  // namespace zarn
