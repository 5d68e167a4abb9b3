// The audit outbox writer on a real schema: the connect throttle on a moved monotonic clock,
// the prune by count and age, personal hosts, and the rows and deletes the upload reads.
#include "hosts/audit_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/schema.hpp"
#include "support/moved_clock.hpp"
#include "support/recording_port.hpp"

namespace zarn {
namespace {

using std::chrono::seconds;

// The throttle map lives as long as the process: every case takes host ids of its own.
std::string fresh_host_id() {
  static std::atomic<int> n{0};
  return "outbox-host-" + std::to_string(++n);
}

class AuditOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened && migrate_schema(*opened));
    state.emplace(std::move(*opened), std::filesystem::path("/nonexistent.invalid"));
    states.place<Clock>(clock);
  }
  HostRow host(std::optional<std::string> team = "team-1", std::string hostname = "10.0.0.5") {
    HostRow h;
    h.id = fresh_host_id();
    h.name = "web";
    h.hostname = std::move(hostname);
    h.team_id = std::move(team);
    return h;
  }
  void add(const HostRow& h, std::string_view action, std::optional<std::string_view> via = std::nullopt,
           std::optional<std::string_view> target = std::nullopt) {
    audit_outbox_add(app, states, *state, h, action, via, target);
  }
  std::vector<AuditOutboxRow> rows() {
    auto r = state->db.with([](Database& db) { return audit_outbox_rows(db); });
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::vector<AuditOutboxRow>{};
  }
  std::size_t pending_events() {
    std::lock_guard l(app.mutex);
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events)
      if (name == "zarn://audit-pending") ++n;
    return n;
  }

  std::shared_ptr<test::MovedClock> clock = std::make_shared<test::MovedClock>();
  ManagedStates states;
  test::NullApp app;
  std::optional<AppState> state;
};

TEST_F(AuditOutbox, QueuesByActionWayAndTime) {
  // Each step: move the clock on, then queue; `rows` is the count after it.
  struct Step {
    int after_s;
    const char* action;
    std::optional<const char*> via;
    std::size_t rows;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"within 599 s one row", {{0, "host.connect", "terminal", 1}, {599, "host.connect", "terminal", 1}}},
      {"at 600 s a second",
       {{0, "host.connect", "terminal", 1},
        {599, "host.connect", "terminal", 1},
        {1, "host.connect", "terminal", 2}}},
      {"another way apart", {{0, "host.connect", "terminal", 1}, {1, "host.connect", "sftp", 2}}},
      {"an unknown way is none",
       {{0, "host.connect", "ftp", 1},
        {1, "host.connect", std::nullopt, 1},
        {1, "host.connect", "Terminal", 1}}},
      {"reveal never throttled",
       {{0, "secret.reveal", std::nullopt, 1}, {0, "secret.reveal", std::nullopt, 2}}},
      {"paste never throttled", {{0, "secret.paste", std::nullopt, 1}, {1, "secret.paste", std::nullopt, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state->db.with([](Database& db) { return db.exec_batch("DELETE FROM audit_outbox"); }));
    const auto h = host();
    const auto events_before = pending_events();
    for (const auto& s : c.steps) {
      clock->advance(seconds(s.after_s));
      add(h, s.action, s.via ? std::optional<std::string_view>(*s.via) : std::nullopt);
      EXPECT_EQ(rows().size(), s.rows) << s.action << " after " << s.after_s << " s";
    }
    EXPECT_EQ(pending_events() - events_before, c.steps.back().rows);
  }
}

TEST_F(AuditOutbox, KeepsTheRowsFields) {
  const auto h = host();
  const auto bare = host("team-2", "");
  clock->set_unix_seconds(1'700'000'000);
  add(h, "host.connect", "container");
  add(bare, "secret.paste", "terminal", "db");
  add(h, "host.connect", "bogus");
  auto got = rows();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(got[0].id, got[1].id);
  EXPECT_LT(got[1].id, got[2].id);
  EXPECT_EQ(got[0].team_id, "team-1");
  EXPECT_EQ(got[0].item_id, h.id);
  EXPECT_EQ(got[0].action, "host.connect");
  EXPECT_EQ(got[0].name, "web");
  EXPECT_EQ(got[0].addr, "10.0.0.5");
  EXPECT_EQ(got[0].via, "container");
  EXPECT_EQ(got[0].target, std::nullopt);
  EXPECT_EQ(got[0].at, 1'700'000'000);
  // An empty address is stored as none; a paste keeps its target and its way is dropped only
  // when unknown.
  EXPECT_EQ(got[1].team_id, "team-2");
  EXPECT_EQ(got[1].addr, std::nullopt);
  EXPECT_EQ(got[1].via, "terminal");
  EXPECT_EQ(got[1].target, "db");
  EXPECT_EQ(got[2].via, std::nullopt);
}

TEST_F(AuditOutbox, PersonalHostQueuesNothing) {
  add(host(std::nullopt), "host.connect", "terminal");
  add(host(std::nullopt), "secret.reveal");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(pending_events(), 0u);
}

TEST_F(AuditOutbox, PrunesToTheNewestThousand) {
  const auto h = host();
  for (int i = 0; i < 1000; ++i) add(h, "secret.reveal");
  auto full = rows();
  ASSERT_EQ(full.size(), 1000u);
  add(h, "secret.reveal");
  auto after = rows();
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.front().id, full[1].id);
  EXPECT_GT(after.back().id, full.back().id);
}

TEST_F(AuditOutbox, PrunesRowsAWeekOlderThanTheNewest) {
  const auto h = host();
  clock->set_unix_seconds(1'700'000'000);
  add(h, "secret.reveal");
  clock->set_unix_seconds(1'700'000'000 + 100);
  add(h, "secret.reveal");
  // Exactly seven days after the second row: it stays, the first goes.
  clock->set_unix_seconds(1'700'000'000 + 100 + 604'800);
  add(h, "secret.reveal");
  auto got = rows();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, 1'700'000'000 + 100);
  EXPECT_EQ(got[1].at, 1'700'000'000 + 100 + 604'800);
}

TEST_F(AuditOutbox, DeletesTheGivenIds) {
  const auto h = host();
  for (int i = 0; i < 4; ++i) add(h, "secret.reveal");
  auto all = rows();
  ASSERT_EQ(all.size(), 4u);
  ASSERT_TRUE(state->db.with([&](Database& db) {
    return audit_outbox_delete(db, {all[0].id, all[2].id, 99'999});
  }));
  auto left = rows();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, all[1].id);
  EXPECT_EQ(left[1].id, all[3].id);
  // A dropped table is a storage failure, not a crash or a silent success.
  ASSERT_TRUE(state->db.with([](Database& db) { return db.exec_batch("DROP TABLE audit_outbox"); }));
  EXPECT_FALSE(state->db.with([&](Database& db) { return audit_outbox_delete(db, {all[1].id}); }));
  EXPECT_FALSE(state->db.with([](Database& db) { return audit_outbox_rows(db); }));
  // The writer still never fails its caller.
  add(h, "secret.reveal");
}

}  // namespace
}  // namespace zarn
