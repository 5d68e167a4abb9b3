// The wall-clock time of this computer's time zone (TZ, else the system's zone).
#pragma once

#include <cstdint>

namespace zarn::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Unix seconds as local time; the epoch when the system cannot convert them. Any thread.
LocalTime local_time(std::int64_t unix_seconds);

}  // namespace zarn::platform
