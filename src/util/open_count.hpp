// Counts one open thing for as long as it lives: a connection handed back, a forwarded one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace zarn {

struct OpenCount {
  explicit OpenCount(std::shared_ptr<std::atomic<std::uint64_t>> n) : open(std::move(n)) { ++*open; }
  ~OpenCount() { --*open; }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;
  std::shared_ptr<std::atomic<std::uint64_t>> open;
};

}  // namespace zarn
