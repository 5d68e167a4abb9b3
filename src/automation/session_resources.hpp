// What a Linux server's /proc and df say about its load, read by one fixed script over an
// exec channel of the session's connection. The script and the reader of its output are here;
// running it is the caller's. No I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"

namespace zarn {

struct DiskUsage {
  std::string mount;
  std::uint64_t total = 0;  // bytes
  std::uint64_t used = 0;   // bytes
  bool operator==(const DiskUsage&) const = default;
};

// Raw counters: the page turns two of them into rates. A section that did not arrive keeps
// its zeros.
struct SessionResources {
  std::uint64_t cpu_total = 0;  // clock ticks of the first eight counters of "cpu"
  std::uint64_t cpu_idle = 0;   // idle + iowait ticks
  std::uint32_t cpus = 0;
  std::uint64_t mem_total = 0;      // bytes
  std::uint64_t mem_available = 0;  // bytes, at most mem_total
  std::uint64_t swap_total = 0;     // bytes
  std::uint64_t swap_free = 0;      // bytes, at most swap_total
  std::array<double, 3> load{};     // 1, 5 and 15 minutes; may be non-finite
  std::uint64_t uptime = 0;         // whole seconds
  std::uint64_t net_rx = 0;         // bytes over the counted interfaces
  std::uint64_t net_tx = 0;
  std::vector<DiskUsage> disks;  // "/" first, then by mount point; at most kMaxDisks
};

inline constexpr std::size_t kMaxDisks = 8;

// One line of POSIX shell without a single quote: seven "@name" marker lines, each followed by
// the output of one read of /proc or of `df -kP`, errors dropped.
const std::string& session_resources_script();

// Reads the script's output (any bytes). Nothing when it holds no usable "cpu" line: the
// server is not Linux, or /proc/stat could not be read. Unparsable figures never fail it.
std::optional<SessionResources> session_resources_parse(std::string_view output);

// The reply record; a non-finite load value is null.
Json to_json(const SessionResources& r);

}  // namespace zarn
