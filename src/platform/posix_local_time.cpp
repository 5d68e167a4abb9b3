/*
 * Breaks Unix seconds into local calendar fields, or a value-initialized LocalTime when the
 * conversion fails.
 */
#include <time.h>

#include "platform/local_time.hpp"

namespace zarn::platform {

LocalTime local_time(std::int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  if (::localtime_r(&t, &parts) == nullptr) return {};
  // tm_year 124 and tm_mon 0 become 2024 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace zarn::platform
