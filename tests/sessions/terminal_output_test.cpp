// The shared output path of the terminals: frames of output, the page's acknowledgements, a
// page that fails, and the end of a session.
#include "sessions/terminal_output.hpp"

#include <gtest/gtest.h>

#include "support/recording_port.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::RecordingChannel;

std::vector<unsigned char> bytes(std::size_t n, unsigned char c = 'x') {
  return std::vector<unsigned char>(n, c);
}

class TerminalOutputTest : public ::testing::Test {
 protected:
  // Runs what is ready now, then waits for timers until `done` holds (bounded).
  template <typename Fn>
  bool run_until(Fn done) {
    io.restart();
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      io.poll();
      if (done()) return true;
      io.run_one_for(10ms);
      if (done()) return true;
    }
    return done();
  }
  void poll() {
    io.restart();
    io.poll();
  }
  std::size_t messages() {
    std::lock_guard l(channel->mutex);
    return channel->bytes.size();
  }
  std::shared_ptr<TerminalOutput> make(FlowControl flow = FlowControl()) {
    channel->auto_ack = false;
    return TerminalOutput::create(io.get_executor(), {channel, log, {}}, flow);
  }

  asio::io_context io;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<SessionLogTee> log = std::make_shared<SessionLogTee>(true);
};

TEST_F(TerminalOutputTest, AQuietLineGoesOutAtOnceAndABurstInFewMessages) {
  auto out = make();
  out->accept(bytes(3));
  EXPECT_EQ(messages(), 0u) << "never from inside the caller";
  poll();
  EXPECT_EQ(messages(), 1u);

  // A burst right after: small chunks wait for the frame and go in few messages. How many
  // frames the burst spans depends on how fast this machine runs it (a sanitizer build is slow),
  // so only the bound is checked, not the exact count.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) out->accept(bytes(100));
  const auto frames = (std::chrono::steady_clock::now() - started) / TerminalOutput::kFrame;
  ASSERT_TRUE(run_until([&] { return channel->received() == 3 + 200 * 100; }));
  const std::size_t after_burst = messages();
  EXPECT_GE(after_burst, 2u);
  EXPECT_LE(after_burst, 1u + static_cast<std::size_t>(frames) + 2u)
      << "200 chunks must not become 200 messages";

  // A full batch does not wait for the frame.
  out->accept(bytes(TerminalOutput::kBatchBytes));
  poll();
  EXPECT_EQ(messages(), after_burst + 1);
  EXPECT_EQ(channel->received(), 3 + 200 * 100 + TerminalOutput::kBatchBytes);
  // Every byte went to the log as well.
  EXPECT_EQ(log->kept().size(), 3 + 200 * 100 + TerminalOutput::kBatchBytes);
}

TEST_F(TerminalOutputTest, AnEchoForAPageThatParsedEverythingDoesNotWaitForTheFrame) {
  auto out = make();
  // Typing faster than a frame: each echo comes within the frame of the one before.
  for (int i = 0; i < 3; ++i) {
    out->accept(bytes(1));
    poll();
    EXPECT_EQ(messages(), static_cast<std::size_t>(i + 1)) << "echo " << i;
    channel->ack(1);
    poll();
  }
  // Unacknowledged output still in the page: the next bytes are batched for the frame (unless
  // this machine took a whole frame between the two).
  out->accept(bytes(1));
  poll();
  const auto sent = std::chrono::steady_clock::now();
  out->accept(bytes(1));
  poll();
  if (std::chrono::steady_clock::now() - sent < TerminalOutput::kFrame) {
    EXPECT_EQ(messages(), 4u);
  }
  ASSERT_TRUE(run_until([&] { return messages() == 5u; }));
}

TEST_F(TerminalOutputTest, TheSourceWaitsAtTheHighMarkUntilThePageCatchesUp) {
  auto out = make(FlowControl(1000, 200));
  int resumed = 0;
  out->set_reader({.resume = [&] { ++resumed; }, .failed = {}});
  EXPECT_TRUE(out->accept(bytes(600)));
  EXPECT_FALSE(out->accept(bytes(600))) << "taken whole, but no more now";
  EXPECT_TRUE(out->waiting());
  ASSERT_TRUE(run_until([&] { return channel->received() == 1200; }));
  // Acks come from the bridge's thread; they are posted over, in order.
  channel->ack(500);
  channel->ack(400);
  poll();
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(out->unacked(), 300u);
  channel->ack(100);
  poll();
  EXPECT_EQ(resumed, 1);
  EXPECT_FALSE(out->waiting());
  EXPECT_EQ(out->taken(), 1200u);
}

TEST_F(TerminalOutputTest, APageThatFailsEndsTheSessionOnceAndGetsNothingMore) {
  auto out = make();
  std::vector<std::string> failures;
  out->set_reader({.resume = {}, .failed = [&](const std::string& why) { failures.push_back(why); }});
  out->accept(bytes(10));
  poll();
  channel->fail("write data discarded");
  channel->fail("again");
  poll();
  ASSERT_EQ(failures, std::vector<std::string>{"write data discarded"});
  out->accept(bytes(10));
  out->close();
  poll();
  EXPECT_EQ(channel->received(), 10u);
  EXPECT_FALSE(out->waiting());
}

TEST_F(TerminalOutputTest, TheEndSendsWhatWaitsFirstAndEndsTheLog) {
  auto out = make();
  out->accept(bytes(5));
  poll();
  out->accept(bytes(7));  // inside the frame: batched
  out->close();
  EXPECT_EQ(channel->received(), 12u);
  out->accept(bytes(9));
  poll();
  EXPECT_EQ(channel->received(), 12u) << "nothing after the end";
  // The log was ended: a log that opens now is finished at once.
  struct Writer : SessionLogWriter {
    std::mutex m;
    bool finished = false;
    std::mutex& lock() override { return m; }
    void write(std::span<const unsigned char>) override {}
    void finish() override { finished = true; }
  };
  auto w = std::make_shared<Writer>();
  log->log_opened(w);
  EXPECT_TRUE(w->finished);
}

}  // namespace
}  // namespace zarn
