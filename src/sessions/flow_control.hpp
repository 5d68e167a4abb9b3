// Back-pressure of one terminal's output: counts the bytes taken from the source that the page
// has not yet reported parsed, says when the source must stop being read (above the high mark)
// and when it may be read again (at or below the low mark). No threads and no clock of its own:
// the owner calls it from its own executor, with the time where it matters.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace zarn {

class FlowControl {
 public:
  // The marks until the page's parse rate is known: half a MiB in flight before the source
  // waits, and reading resumes while the page still has half of it to parse.
  static constexpr std::uint64_t kHighMark = 512 * 1024;
  static constexpr std::uint64_t kLowMark = 256 * 1024;
  // Once known, the high mark holds this much of the page's parsing (the low mark half of it,
  // which must outlast an acknowledgement's round trip under load), but never less than the
  // first marks: a page that parses fast is then never left waiting. Smaller marks for a slow
  // page (every line scrolls, as with `yes`) bought no quicker Ctrl-C, since what the SSH
  // channel's window lets through (libssh keeps it at 1.28 MB) then waits on our side
  // instead, and cost a fifth of its speed.
  static constexpr std::chrono::milliseconds kAhead{100};
  static constexpr std::uint64_t kMinHigh = kHighMark;
  static constexpr std::uint64_t kMaxHigh = 2 * 1024 * 1024;
  // A page with at least this much still to parse when it reports is busy: the time between
  // two such reports is its own parsing, not a wait for the source.
  static constexpr std::uint64_t kBusy = 64 * 1024;

  // Marks sized from the page's parse rate, as measured through `acked(n, now)`.
  FlowControl();
  // Fixed marks.
  FlowControl(std::uint64_t high, std::uint64_t low);

  // `n` more bytes were taken from the source for the page. True when this crossed the high
  // mark, so the source must not be read now.
  bool taken(std::uint64_t n);
  // The page reports `n` more bytes parsed. More than was taken counts as all of it (a page
  // cannot acknowledge what it never got). True when this brought a paused source back.
  bool acked(std::uint64_t n);
  // The same at time `now`, which also measures the page's parse rate and sizes the marks.
  bool acked(std::uint64_t n, std::chrono::steady_clock::time_point now);
  // The same from a page that says how long it spent parsing them: the rate is measured from
  // that, whatever the bytes waited on their way or the page waited for them.
  bool parsed(std::uint64_t n, std::chrono::duration<double> parsing);
  // The session is over: nothing waits any more, whatever was in flight.
  void close();

  bool paused() const { return paused_; }
  // How many more bytes may be taken before the high mark: 0 while paused, no limit once closed.
  std::uint64_t room() const;
  bool closed() const { return closed_; }
  std::uint64_t unacked() const { return unacked_; }
  std::uint64_t high_mark() const { return high_; }
  // Bytes per second, 0 until measured.
  double parse_rate() const { return rate_; }

 private:
  bool resume_if_low();
  void sample(double bytes_per_second);

  std::uint64_t high_;
  std::uint64_t low_;
  std::uint64_t unacked_ = 0;
  bool paused_ = false;
  bool closed_ = false;
  bool sized_ = false;
  double rate_ = 0;
  // The last report, when it left the page at least kBusy to parse.
  std::optional<std::chrono::steady_clock::time_point> busy_since_;
  // Reported parsing not yet sampled: samples are taken over at least kBusy bytes.
  std::uint64_t parsed_bytes_ = 0;
  double parsed_seconds_ = 0;
};

}  // namespace zarn
