#include "sessions/flow_control.hpp"

#include <algorithm>

namespace zarn {

FlowControl::FlowControl() : high_(kHighMark), low_(kLowMark), sized_(true) {}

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
  return resume_if_low();
}

bool FlowControl::acked(std::uint64_t n, std::chrono::steady_clock::time_point now) {
  if (closed_ || !sized_) return acked(n);
  unacked_ -= std::min(n, unacked_);
  // The page had at least a step to parse since its last report, so these `n` bytes took it
  // this long to parse.
  if (busy_since_) {
    const double seconds = std::chrono::duration<double>(now - *busy_since_).count();
    if (seconds > 0) sample(static_cast<double>(n) / seconds);
  }
  busy_since_ = unacked_ >= kBusy ? std::optional(now) : std::nullopt;
  return resume_if_low();
}

bool FlowControl::parsed(std::uint64_t n, std::chrono::duration<double> parsing) {
  if (closed_ || !sized_) return acked(n);
  unacked_ -= std::min(n, unacked_);
  // An echo's few bytes in no time say nothing of the rate: bytes are summed up to a step.
  parsed_bytes_ += n;
  parsed_seconds_ += std::max(parsing.count(), 0.0);
  if (parsed_bytes_ >= kBusy && parsed_seconds_ > 0) {
    sample(static_cast<double>(parsed_bytes_) / parsed_seconds_);
    parsed_bytes_ = 0;
    parsed_seconds_ = 0;
  }
  return resume_if_low();
}

void FlowControl::sample(double bytes_per_second) {
  rate_ = rate_ == 0 ? bytes_per_second : rate_ + (bytes_per_second - rate_) / 4;
  const auto ahead = static_cast<std::uint64_t>(rate_ * std::chrono::duration<double>(kAhead).count());
  high_ = std::clamp(ahead, kMinHigh, kMaxHigh);
  low_ = high_ / 2;
  // A mark that came down below what is in flight pauses the source as crossing it would:
  // it is then told to go on at the low mark, not left with no room and no word.
  if (unacked_ >= high_) paused_ = true;
}

bool FlowControl::resume_if_low() {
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
