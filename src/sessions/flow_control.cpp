#include "sessions/flow_control.hpp"

#include <algorithm>

namespace zarn {

FlowControl::FlowControl(std::uint64_t high, std::uint64_t low) : high_(high), low_(std::min(low, high)) {}

bool FlowControl::taken(std::uint64_t n) {
  if (closed_) return false;
  unacked_ += n;
  if (paused_ || unacked_ < high_) return false;
  paused_ = true;
  return true;
}

bool FlowControl::acked(std::uint64_t n) {
  if (closed_) return false;
  unacked_ -= std::min(n, unacked_);
  if (!paused_ || unacked_ > low_) return false;
  paused_ = false;
  return true;
}

std::uint64_t FlowControl::room() const {
  if (closed_) return std::numeric_limits<std::uint64_t>::max();
  if (paused_ || unacked_ >= high_) return 0;
  return high_ - unacked_;
}

void FlowControl::close() {
  closed_ = true;
  paused_ = false;
  unacked_ = 0;
}

}  // namespace zarn
