// The one registry of live sessions: lookups by kind, removal with its close, taking one out, the
// wipe.
#include "sessions/session_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zarn {
namespace {

struct FakeSsh : LiveSession {
  static constexpr SessionKind kKind = SessionKind::ssh;
  SessionKind kind() const override { return kKind; }
  void close() override { ++closes; }
  std::atomic<int> closes{0};
};

TEST(SessionRegistry, FindsRemovesAndClosesOnce) {
  SessionRegistry r;
  auto a = std::make_shared<FakeSsh>();
  r.insert("a", a, "host-1");
  EXPECT_EQ(r.find<FakeSsh>("a"), a);
  EXPECT_EQ(r.find<FakeSsh>("b"), nullptr);
  EXPECT_EQ(r.host_of("a"), "host-1");
  EXPECT_TRUE(r.remove("a"));
  EXPECT_FALSE(r.remove("a"));
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(r.find<FakeSsh>("a"), nullptr);
  // The host entry stays until the tab forgets it.
  EXPECT_EQ(r.host_of("a"), "host-1");
  r.forget_host("a");
  EXPECT_EQ(r.host_of("a"), std::nullopt);
}

// Taken out, not closed: the taker closes it once the lock is gone, so a close that hangs on
// its peer holds no lookup of another session.
TEST(SessionRegistry, TakeHandsTheSessionOverUnclosedAndLookupsGoOn) {
  SessionRegistry r;
  auto a = std::make_shared<FakeSsh>();
  auto b = std::make_shared<FakeSsh>();
  r.insert("a", a, "host-1");
  r.insert("b", b, "host-2");
  auto taken = r.take("a");
  EXPECT_EQ(taken, a);
  EXPECT_EQ(a->closes, 0);
  EXPECT_EQ(r.take("a"), nullptr);
  EXPECT_EQ(r.find_any("a"), nullptr);
  EXPECT_EQ(r.find<FakeSsh>("b"), b);
  EXPECT_EQ(r.ids(), std::vector<std::string>{"b"});
}

TEST(SessionRegistry, CloseAllReachesEverySessionAndHost) {
  SessionRegistry r;
  std::vector<std::shared_ptr<FakeSsh>> all;
  for (int i = 0; i < 5; ++i) {
    all.push_back(std::make_shared<FakeSsh>());
    r.insert("s" + std::to_string(i), all.back(), "h" + std::to_string(i));
  }
  r.close_all();
  for (auto& s : all) EXPECT_EQ(s->closes, 1);
  EXPECT_TRUE(r.ids().empty());
  EXPECT_EQ(r.host_of("s0"), std::nullopt);
}

// Two removers racing for one session: exactly one of them closes it.
TEST(SessionRegistry, RacingRemovalsCloseExactlyOnce) {
  for (int round = 0; round < 100; ++round) {
    SessionRegistry r;
    auto s = std::make_shared<FakeSsh>();
    r.insert("x", s, std::nullopt);
    std::atomic<int> won{0};
    std::thread t1([&] { won += r.remove("x"); });
    std::thread t2([&] { won += r.remove("x"); });
    t1.join();
    t2.join();
    ASSERT_EQ(won, 1);
    ASSERT_EQ(s->closes, 1);
  }
}

}  // namespace
}  // namespace zarn
