// Back-pressure of one terminal's output: counts the bytes taken from the source that the page
// has not yet reported parsed, says when the source must stop being read (above the high mark)
// and when it may be read again (at or below the low mark). No threads, no clock: the owner
// calls it from its own executor.
#pragma once

#include <cstdint>
#include <limits>

namespace zarn {

class FlowControl {
 public:
  // Half a MiB in flight before the source waits (past it the SSH channel's own window of
  // 1.25 MB still comes, so a Ctrl-C is answered after at most that much); reading resumes
  // while the page still has half of it to parse, so it never runs dry meanwhile.
  static constexpr std::uint64_t kHighMark = 512 * 1024;
  static constexpr std::uint64_t kLowMark = 256 * 1024;

  explicit FlowControl(std::uint64_t high = kHighMark, std::uint64_t low = kLowMark);

  // `n` more bytes were taken from the source for the page. True when this crossed the high
  // mark, so the source must not be read now.
  bool taken(std::uint64_t n);
  // The page reports `n` more bytes parsed. More than was taken counts as all of it (a page
  // cannot acknowledge what it never got). True when this brought a paused source back.
  bool acked(std::uint64_t n);
  // The session is over: nothing waits any more, whatever was in flight.
  void close();

  bool paused() const { return paused_; }
  // How many more bytes may be taken before the high mark: 0 while paused, no limit once closed.
  std::uint64_t room() const;
  bool closed() const { return closed_; }
  std::uint64_t unacked() const { return unacked_; }

 private:
  std::uint64_t high_;
  std::uint64_t low_;
  std::uint64_t unacked_ = 0;
  bool paused_ = false;
  bool closed_ = false;
};

}  // namespace zarn
