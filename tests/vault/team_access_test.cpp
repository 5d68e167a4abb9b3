/*
 * Checks how the team code decides that a membership has run out, and against which time. Plain
 * TeamView values go through the expiry filter, a movable clock drives the service-time anchor and
 * the trusted time read from it, and the cut-off coroutine turns vanished teams into the records
 * reported as JSON. The anchor is shared by the whole process, so a case that depends on time sets
 * it before reading, whatever ran earlier.
 */
#include "vault/teams/team_access.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/runtime.hpp"
#include "support/moved_clock.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86'400;

// The fixed name "Ops" reappears in the records expected of the cut-off; nullopt stands for a team
// with no end.
TeamView team_ending(std::string id, std::optional<std::int64_t> expires_at) {
  TeamView t;
  t.id = std::move(id);
  t.name = "Ops";
  t.expires_at = expires_at;
  return t;
}

std::vector<std::string> ids_of(const std::vector<TeamView>& teams) {
  std::vector<std::string> out;
  for (const auto& t : teams) out.push_back(t.id);
  return out;
}

TEST(TeamsExpired, AnEndEqualToNowHasComeAndOneASecondLaterHasNot) {
  const std::vector<TeamView> teams{team_ending("a", kNow), team_ending("b", kNow + 1),
                                    team_ending("c", std::nullopt), team_ending("d", kNow - kDay)};
  // An end counts as come when it is at or before now, so "a" and "d" stay, in input order, and
  // "c" without an end never does.
  EXPECT_EQ(ids_of(teams_expired(teams, kNow)), (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(teams_expired({}, kNow).empty());
}

// The anchor is the process's own: each case sets it first, as a team list with `now` does.
TEST(TrustedNow, TheServiceTimeCarriedOnByTheBootClockIsAFloor) {
  struct Case {
    const char* what;
    std::int64_t wall_move;  // seconds the user moves the wall clock after the anchor
    std::int64_t offset;     // the view's server_offset
    std::chrono::seconds boot_elapsed;
    std::int64_t expected;  // against the anchored service time T
  };
  const Case cases[] = {
      {"clock set a day back keeps T + elapsed", -kDay, 0, 90s, 90},
      {"clock set a day forward is followed", kDay, 0, 90s, kDay + 90},
      {"the offset moves the candidate", 0, 30, 10s, 40},
      {"an offset far back cannot undercut the floor", 0, -kDay, 10s, 10},
      {"no time passed", 0, 0, 0s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MovedClock clock;
    clock.set_unix_seconds(kNow);
    server_time_anchor_set(clock, kNow);
    clock.advance(c.boot_elapsed);
    // Advancing moves the wall clock too, so the user's change is added to the time already
    // elapsed. In the first row the wall reads kNow + 90 - 86400 while the floor is kNow + 90, and
    // the floor wins.
    clock.set_unix_seconds(clock.unix_seconds() + c.wall_move);
    EXPECT_EQ(trusted_now(clock, c.offset), kNow + c.expected);
  }
}

TEST(TrustedNow, ABootClockBehindTheAnchorCountsNoTimeElapsed) {
  test::MovedClock later;
  later.set_unix_seconds(kNow);
  later.advance(1h);
  server_time_anchor_set(later, kNow);
  test::MovedClock earlier;  // an hour's boot time behind the anchor's
  // The wall clock is a day back so that only the floor can give kNow; a negative elapsed hour, if
  // counted, would give kNow - 3600.
  earlier.set_unix_seconds(kNow - kDay);
  EXPECT_EQ(trusted_now(earlier, 0), kNow);
}

// The cut-off's own records, without any session, tunnel or host to touch.
TEST(TeamEndedRecords, AVanishedTeamRanOutWhenItsEndIsWithinFiveSecondsAndADeletionWins) {
  auto clock = std::make_shared<test::MovedClock>();
  clock->set_unix_seconds(kNow);
  server_time_anchor_set(*clock, kNow);
  ManagedStates states;
  states.place<Clock>(clock);
  // Four seconds ahead falls within the five-second margin and six does not. "gone" ended ten
  // seconds ago, yet its deletion entry makes it deleted, not expired.
  std::vector<TeamView> ended{team_ending("soon", kNow + 4), team_ending("later", kNow + 6),
                              team_ending("open", std::nullopt), team_ending("gone", kNow - 10)};
  std::vector<DeletedTeam> deleted{{"gone", "owner@example.invalid", "deleted_by_owner", kNow}};
  // "other" is not among the ended teams, so h2 must appear in no record.
  TeamHostPairs pairs{{"h1", "soon"}, {"h2", "other"}, {"h3", "soon"}};
  Runtime runtime(1, 1);
  // Waiting on the future here keeps the states, pairs and deletions alive until the coroutine has
  // finished with them.
  auto out =
      asio::co_spawn(runtime.executor(),
                     team_cutoff_run(runtime, states, std::move(ended), pairs, deleted, 0), asio::use_future)
          .get();
  // Comparing the dumped text also pins the order of keys, teams and host ids.
  EXPECT_EQ(team_ended_to_json(out).dump(),
            R"([{"team_id":"soon","name":"Ops","expired":true,"host_ids":["h1","h3"],"deleted_by":null,)"
            R"("deleted_reason":null},{"team_id":"later","name":"Ops","expired":false,"host_ids":[],)"
            R"("deleted_by":null,"deleted_reason":null},{"team_id":"open","name":"Ops","expired":false,)"
            R"("host_ids":[],"deleted_by":null,"deleted_reason":null},{"team_id":"gone","name":"Ops",)"
            R"("expired":false,"host_ids":[],"deleted_by":"owner@example.invalid",)"
            R"("deleted_reason":"deleted_by_owner"}])");
}

}  // namespace
}  // namespace zarn
