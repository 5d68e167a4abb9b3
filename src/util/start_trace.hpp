// Start-up marks for the start-up bench: with ZARN_STARTUP_TRACE set, each mark is one line
// "zarn-trace <ms since the epoch> back <what>" on standard error, on the same clock as the
// page's own marks (performance.timeOrigin + performance.now()). Without it, nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zarn {

inline bool start_trace_on() {
  static const bool on = std::getenv("ZARN_STARTUP_TRACE") != nullptr;
  return on;
}

inline void start_trace(const char* what) {
  if (!start_trace_on()) return;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "zarn-trace %.1f back %s\n", ms, what);
}

}  // namespace zarn
