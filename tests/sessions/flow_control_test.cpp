// The back-pressure state machine: when a source must wait for the page and when it may go on.
#include "sessions/flow_control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zarn {
namespace {

// One step: bytes taken from the source ('t') or acknowledged by the page ('a'), or the end of
// the session ('c'), with what the machine must say and be after it.
struct Step {
  char op;
  std::uint64_t n;
  bool signal;  // taken: "stop reading now"; acked: "read again"
  bool paused;
  std::uint64_t unacked;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Marks of 100 (high) and 20 (low) keep the numbers readable.
const std::vector<Case> kCases = {
    {"below the high mark nothing waits",
     {{'t', 60, false, false, 60}, {'t', 39, false, false, 99}, {'a', 99, false, false, 0}}},
    {"reaching the high mark stops the reader once",
     {{'t', 100, true, true, 100}, {'t', 50, false, true, 150}, {'t', 1, false, true, 151}}},
    {"a paused reader goes on only at the low mark",
     {{'t', 120, true, true, 120},
      {'a', 60, false, true, 60},
      {'a', 39, false, true, 21},
      {'a', 1, true, false, 20}}},
    {"acks in bulk: one ack for everything resumes at once",
     {{'t', 64, false, false, 64}, {'t', 64, true, true, 128}, {'a', 128, true, false, 0}}},
    {"late acks: bytes taken while paused count until the page reports them",
     {{'t', 100, true, true, 100},
      {'t', 300, false, true, 400},
      {'a', 100, false, true, 300},
      {'a', 280, true, false, 20},
      {'t', 79, false, false, 99},
      {'t', 1, true, true, 100}}},
    {"an ack of more than was taken counts as all of it",
     {{'t', 30, false, false, 30}, {'a', 1000, false, false, 0}, {'t', 99, false, false, 99}}},
    {"acks while not paused never signal",
     {{'t', 50, false, false, 50}, {'a', 50, false, false, 0}, {'a', 5, false, false, 0}}},
    {"a closed session with bytes in flight waits for nothing",
     {{'t', 150, true, true, 150},
      {'c', 0, false, false, 0},
      {'t', 500, false, false, 0},
      {'a', 500, false, false, 0}}},
    {"zero-byte steps change nothing", {{'t', 0, false, false, 0}, {'a', 0, false, false, 0}}},
};

TEST(FlowControl, StopsAtTheHighMarkAndGoesOnAtTheLowMark) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FlowControl flow(100, 20);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      bool signal = false;
      if (s.op == 't') signal = flow.taken(s.n);
      if (s.op == 'a') signal = flow.acked(s.n);
      if (s.op == 'c') flow.close();
      EXPECT_EQ(signal, s.signal);
      EXPECT_EQ(flow.paused(), s.paused);
      EXPECT_EQ(flow.unacked(), s.unacked);
    }
  }
}

// Whatever order the page's reports come in, the reader never stays paused once everything
// taken was acknowledged, and is never told to go on while above the low mark.
TEST(FlowControl, EveryInterleavingEndsUnpausedOnceAllIsAcknowledged) {
  for (std::uint64_t chunk : {1u, 7u, 33u, 100u, 250u}) {
    for (std::uint64_t ack_step : {1u, 10u, 64u, 1000u}) {
      SCOPED_TRACE(std::to_string(chunk) + "/" + std::to_string(ack_step));
      FlowControl flow(100, 20);
      std::uint64_t taken = 0, acked = 0;
      for (int round = 0; round < 50; ++round) {
        if (!flow.paused()) {
          flow.taken(chunk);
          taken += chunk;
        }
        const std::uint64_t n = std::min(ack_step, taken - acked);
        const bool resumed = flow.acked(n);
        acked += n;
        if (resumed) {
          EXPECT_LE(flow.unacked(), 20u);
        }
        EXPECT_EQ(flow.unacked(), taken - acked);
      }
      flow.acked(taken - acked);
      EXPECT_FALSE(flow.paused());
      EXPECT_EQ(flow.unacked(), 0u);
    }
  }
}

TEST(FlowControl, RoomIsWhatFitsUnderTheHighMark) {
  FlowControl flow(100, 20);
  EXPECT_EQ(flow.room(), 100u);
  flow.taken(70);
  EXPECT_EQ(flow.room(), 30u);
  flow.taken(30);
  EXPECT_EQ(flow.room(), 0u);
  flow.acked(50);
  EXPECT_EQ(flow.room(), 0u) << "paused until the low mark";
  flow.acked(30);
  EXPECT_EQ(flow.room(), 80u);
  flow.close();
  EXPECT_GT(flow.room(), 1u << 30);
}

TEST(FlowControl, TheDefaultMarksAreHalfAMebibyteAndHalfOfThat) {
  FlowControl flow;
  EXPECT_FALSE(flow.taken(FlowControl::kHighMark - 1));
  EXPECT_TRUE(flow.taken(1));
  EXPECT_FALSE(flow.acked(FlowControl::kHighMark - FlowControl::kLowMark - 1));
  EXPECT_TRUE(flow.acked(1));
}

// Marks sized from the page's parse rate: a page kept busy reports a step at a steady pace;
// the high mark then holds FlowControl::kAhead of its parsing, within the bounds, and the low
// mark half of it.
TEST(FlowControl, MarksFollowThePageParseRateWhileItIsBusy) {
  using namespace std::chrono;
  constexpr std::uint64_t kStep = 64 * 1024;
  struct Case {
    const char* name;
    milliseconds per_step;  // how long the page takes to parse one step
    std::uint64_t high;
  };
  const Case cases[] = {
      {"8 MB/s", milliseconds(8), 819200},
      {"16 MB/s", milliseconds(4), 1638400},
      {"faster than the upper bound", milliseconds(1), FlowControl::kMaxHigh},
      {"2 MB/s, a page that scrolls every line: the first marks stay", milliseconds(32),
       FlowControl::kHighMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowControl flow;
    EXPECT_EQ(flow.high_mark(), FlowControl::kHighMark) << "until measured";
    auto now = steady_clock::time_point(seconds(100));
    flow.taken(8 * kStep);
    for (int i = 0; i < 6; ++i) {
      now += c.per_step;
      flow.acked(kStep, now);
      flow.taken(kStep);
    }
    EXPECT_NEAR(static_cast<double>(flow.high_mark()), static_cast<double>(c.high), c.high * 0.01);
    flow.acked(flow.unacked(), now);
    EXPECT_EQ(flow.room(), flow.high_mark()) << "all parsed: the whole mark is free";
  }
}

TEST(FlowControl, SizingLeavesOutPagesThatWaitedAndFixedMarks) {
  using namespace std::chrono;
  auto now = steady_clock::time_point(seconds(100));
  // A page that had caught up waited for the source: a second between its reports is not
  // its parsing speed.
  FlowControl waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.taken(1000);
    now += seconds(1);
    waiting.acked(1000, now);
  }
  EXPECT_EQ(waiting.parse_rate(), 0);
  EXPECT_EQ(waiting.high_mark(), FlowControl::kHighMark);
  FlowControl fixed(100, 20);
  fixed.taken(FlowControl::kBusy * 4);
  for (int i = 0; i < 3; ++i) fixed.acked(FlowControl::kBusy, now += milliseconds(1));
  EXPECT_EQ(fixed.high_mark(), 100u);
}

// A page that says how long it spent parsing is measured by that alone: whether it waited for
// bytes between its reports or its reports came in a burst, its marks follow its own pace, and
// an echo's few bytes in no time say nothing. Fixed marks stay fixed.
TEST(FlowControl, MarksFollowTheParseTimeThePageReports) {
  using namespace std::chrono;
  constexpr std::uint64_t kStep = 64 * 1024;
  struct Case {
    const char* name;
    std::uint64_t bytes;  // per report
    duration<double> parsing;
    std::uint64_t high;
    double rate;
  };
  const Case cases[] = {
      {"8 MB/s", kStep, milliseconds(8), 819200, kStep / 0.008},
      {"16 MB/s", kStep, milliseconds(4), 1638400, kStep / 0.004},
      {"faster than the upper bound", kStep, microseconds(100), FlowControl::kMaxHigh, kStep / 0.0001},
      {"echoes of a few bytes", 3, microseconds(50), FlowControl::kHighMark, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowControl flow;
    flow.taken(8 * kStep);
    for (int i = 0; i < 6; ++i) {
      flow.parsed(c.bytes, c.parsing);
      flow.taken(c.bytes);
    }
    EXPECT_NEAR(static_cast<double>(flow.high_mark()), static_cast<double>(c.high), c.high * 0.01);
    EXPECT_NEAR(flow.parse_rate(), c.rate, c.rate * 0.01);
    EXPECT_EQ(flow.unacked(), 8 * kStep);
  }
  FlowControl fixed(100, 20);
  fixed.taken(FlowControl::kBusy * 4);
  for (int i = 0; i < 3; ++i) fixed.parsed(FlowControl::kBusy, milliseconds(1));
  EXPECT_EQ(fixed.high_mark(), 100u);
  EXPECT_EQ(fixed.unacked(), FlowControl::kBusy);
}

// Marks raised by a fast page come down again when it slows (cat, then yes): one that comes
// down below what is in flight pauses the source, which goes on at the new low mark.
TEST(FlowControl, MarksComeDownWhenThePageSlowsAndTheReaderWaitsForTheNewLowMark) {
  using namespace std::chrono;
  constexpr std::uint64_t kStep = 64 * 1024;
  FlowControl flow;
  auto now = steady_clock::time_point(seconds(100));
  flow.taken(8 * kStep);
  for (int i = 0; i < 20; ++i) {
    flow.acked(kStep, now += milliseconds(1));
    flow.taken(kStep);
  }
  ASSERT_EQ(flow.high_mark(), FlowControl::kMaxHigh);
  EXPECT_FALSE(flow.taken(FlowControl::kHighMark));  // ~1 MiB in flight, under the raised mark
  bool resumed = false;
  // 256 KB/s: within a few reports the mark is back at its floor, most of 1 MiB still in flight.
  for (int i = 0; i < 30 && flow.high_mark() > FlowControl::kHighMark; ++i)
    resumed |= flow.acked(kStep / 4, now += milliseconds(64));
  EXPECT_EQ(flow.high_mark(), FlowControl::kHighMark);
  EXPECT_TRUE(flow.paused());
  EXPECT_EQ(flow.room(), 0u);
  EXPECT_FALSE(resumed);
  while (!resumed) resumed = flow.acked(kStep / 4, now += milliseconds(64));
  EXPECT_LE(flow.unacked(), FlowControl::kLowMark);
  EXPECT_GT(flow.unacked(), FlowControl::kLowMark - kStep / 4);
  EXPECT_FALSE(flow.paused());
}

}  // namespace
}  // namespace zarn
