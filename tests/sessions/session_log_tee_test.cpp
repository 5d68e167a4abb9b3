// What a terminal keeps for its session log before the log opens.
#include "sessions/session_log_tee.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zarn {
namespace {

TEST(SessionLogTee, ALogThatWillNotOpenDropsWhatWasKeptAndKeepsNothingMore) {
  SessionLogTee tee(true);
  const std::vector<unsigned char> chunk(700'000, 'x'), next(700'000, 'y');
  tee.tee(chunk);
  tee.tee(next);
  tee.tee(chunk);
  // The second chunk is cut at the limit and the third dropped whole.
  const auto kept = tee.kept();
  ASSERT_EQ(kept.size(), SessionLogTee::kPendingLimit);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 'y'), 1'048'576 - 700'000);
  tee.log_unavailable();
  tee.tee(chunk);
  EXPECT_TRUE(tee.kept().empty());
  EXPECT_FALSE(tee.buffering());
}

}  // namespace
}  // namespace zarn
