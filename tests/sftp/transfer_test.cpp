// What every transfer shares, without a server: the progress rule, the registry entry that
// only its own transfer takes out, the block loop's cancel point, and the local name rules.
#include "sftp/transfer.hpp"

#include <gtest/gtest.h>

#include "core/database.hpp"
#include "sftp/transfers.hpp"
#include "support/moved_clock.hpp"
#include "support/recording_port.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> sent(test::RecordingChannel& ch) {
  std::vector<std::string> out;
  for (const auto& m : ch.events()) out.push_back(m.dump());
  return out;
}

TEST(ProgressReporter, FirstAlwaysThenAtMostEvery100msAndAlwaysTheEnd) {
  auto channel = std::make_shared<test::RecordingChannel>();
  auto clock = std::make_shared<test::MovedClock>();
  ProgressReporter progress(channel, clock);
  struct Step {
    std::chrono::milliseconds move;
    std::uint64_t done;
    bool goes;
  } steps[] = {
      {0ms, 0, true},          // the first report, at once
      {0ms, 262144, false},    // no time has passed
      {99ms, 524288, false},   // still under 100 ms
      {1ms, 614399, true},     // 100 ms since the last
      {-50ms, 614399, false},  // a clock that went back is no time
      {0ms, 614400, true},     // done equals total: never held back
      {0ms, 614400, true},
  };
  std::vector<std::string> want;
  for (const auto& s : steps) {
    clock->advance(s.move);
    progress.report(s.done, 614400);
    if (s.goes) want.push_back("{\"done\":" + std::to_string(s.done) + ",\"total\":614400}");
  }
  EXPECT_EQ(sent(*channel), want);
}

TEST(TransferRegistry, AReusedIdKeepsTheNewerTransfersEntry) {
  Transfers state;
  auto first = register_transfer(state, "t");
  auto second = register_transfer(state, "t");
  // The first ends: the id still belongs to the second, which can still be cancelled.
  end_transfer(state, "t", first);
  state.with([](auto& t) {
    ASSERT_EQ(t.count("t"), 1u);
    t.at("t")->store(true);
  });
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  end_transfer(state, "t", second);
  EXPECT_TRUE(state.with([](auto& t) { return t.empty(); }));
  {
    TransferEntry scoped(state, "u");
    EXPECT_TRUE(state.with([](auto& t) { return t.count("u") == 1; }));
  }
  EXPECT_TRUE(state.with([](auto& t) { return t.empty(); }));
}

// A source of `blocks` full blocks that raises the cancel flag while the second is read.
struct CancellingSource : BlockSource {
  std::atomic<bool>* cancel;
  int reads = 0, blocks = 4;
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<unsigned char> buffer) override {
    if (++reads == 2) cancel->store(true);
    co_return reads > blocks ? 0 : buffer.size();
  }
};
struct CountingSink : BlockSink {
  std::uint64_t bytes = 0;
  bool finished = false;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const unsigned char> b) override {
    bytes += b.size();
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> finish() override {
    finished = true;
    co_return std::expected<void, std::string>{};
  }
};

TEST(BlockCopyLoop, ACancelDuringABlockEndsAfterThatBlockIsWrittenAndCounted) {
  asio::io_context io;
  std::atomic<bool> cancel{false};
  CancellingSource source;
  source.cancel = &cancel;
  CountingSink sink;
  auto channel = std::make_shared<test::RecordingChannel>();
  ProgressReporter progress(channel, std::make_shared<test::MovedClock>());
  std::vector<unsigned char> buffer;
  std::uint64_t done = 0;
  auto end =
      asio::co_spawn(io, block_copy_loop(source, sink, buffer, done, 4 * kTransferBlock, progress, cancel),
                     asio::use_future);
  io.run();
  EXPECT_EQ(end.get().how, TransferEnd::How::cancelled);
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(sink.bytes, 2 * kTransferBlock);
  EXPECT_EQ(done, 2 * kTransferBlock);
  EXPECT_FALSE(sink.finished);
  EXPECT_EQ(buffer.size(), kTransferBlock);
}

TEST(LocalNames, OnlyControlCharactersAreReplaced) {
  struct Case {
    std::string remote, local;
  } cases[] = {
      {"a:b?.txt", "a:b?.txt"},  // legal on this system
      {"a\tb", "a_b"},
      {"line\nbreak\r", "line_break_"},
      {std::string("x\x7f", 2), "x_"},
      {"c1\xc2\x85z", "c1_z"},  // U+0085
      {"é ї \xc2\xa0", "é ї \xc2\xa0"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_safe_name(c.remote), c.local) << c.remote;
}

TEST(LocalNames, FinalNameOfALocalPath) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/work/a.txt", "a.txt"}, {"/work/site/", "site"}, {"rel", "rel"},         {"/", std::nullopt},
      {"", std::nullopt},       {"/a/..", std::nullopt}, {"/a/.", std::nullopt}, {"/a/\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_final_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace zarn
