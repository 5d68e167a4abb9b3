// A Clock a test moves by hand: it starts at the system's time and only goes where it is put.
// Setting the wall clock leaves the monotonic and boot clocks where they are, as on a computer.
#pragma once

#include <atomic>
#include <chrono>

#include "util/clock.hpp"

namespace zarn::test {

class MovedClock final : public Clock {
 public:
  std::int64_t unix_seconds() const override { return unix_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_ns_.load()));
  }
  std::chrono::nanoseconds boot_time() const override { return std::chrono::nanoseconds(boot_ns_.load()); }
  void set_unix_seconds(std::int64_t s) { unix_ = s; }
  // Every clock on by `d` (the wall clock in whole seconds).
  void advance(std::chrono::nanoseconds d) {
    steady_ns_ += d.count();
    boot_ns_ += d.count();
    unix_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
  }

 private:
  std::atomic<std::int64_t> unix_{system_clock()->unix_seconds()};
  std::atomic<std::int64_t> steady_ns_{
      std::chrono::duration_cast<std::chrono::nanoseconds>(system_clock()->steady_now().time_since_epoch())
          .count()};
  std::atomic<std::int64_t> boot_ns_{system_clock()->boot_time().count()};
};

}  // namespace zarn::test
