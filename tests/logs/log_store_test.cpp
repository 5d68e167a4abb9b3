// The log store over fixture folders: the id check, the header line, the listing and what it
// passes over, deleting, both retention passes (sparse files stand in for big logs) and the
// pass the setup step starts. The header the real writer puts on disk is read back too.
#include "logs/log_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/setup.hpp"
#include "core/schema.hpp"
#include "core/state.hpp"
#include "log_fixtures.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::header_line;
using test::set_mtime;
using test::write_log;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'750'000'000;

std::vector<std::string> ids_of(const std::vector<LogEntry>& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  return ids;
}

TEST(LogId, OnlyShortHexAndHyphenIdsNameAFile) {
  const fs::path dir = "/logs";
  const std::pair<std::string, bool> cases[] = {
      {"1718000000-1a2b3c4d", true},
      {"ABCDEF-0", true},
      {"-", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"x", false},
      {"a.b", false},
      {"../a", false},
      {"a/b", false},
      {"a b", false},
      {"1718000000-1a2b3c4g", false},
  };
  for (const auto& [id, valid] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(log_id_valid(id), valid);
    EXPECT_EQ(log_path(dir, id), valid ? std::optional(dir / (id + ".log")) : std::nullopt);
  }
}

TEST(LogHeader, TheLineIsThePrefixTypedJsonAndOnlyWhiteSpace) {
  const std::string good = header_line("db", "h1", 100);
  const std::string prefix(kLogHeaderPrefix);
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {good.substr(0, good.size() - 1), true},                           // no LF (a file of one line)
      {good.substr(0, good.size() - 1) + " \r\n", true},                 // blanks and a CR after it
      {good.substr(0, good.size() - 1) + " x\n", false},                 // more text on the line
      {good.substr(0, good.size() - 1) + "{}\n", false},                 // a second value
      {"#  Zarn session log v1 {}\n", false},                            // not the prefix
      {prefix + "\n", false},                                            // the prefix alone
      {prefix + R"({"host":"db","host_id":"h1","kind":"ssh"})", false},  // no started
      {prefix + R"({"host":"db","host_id":"h1","kind":"ssh","started":"100"})", false},  // text
      {prefix + R"({"host":"db","host_id":"h1","kind":"ssh","started":1.5})", false},
      {prefix + R"({"host":"db","kind":"ssh","started":1})", false},  // no host_id
      {prefix + R"({"host":"db","host_id":"h1","kind":"ssh","started":1,"who":{"pc":7}})", false},
      {prefix + R"({"host":"db","host_id":"h1","kind":"ssh","started":1,"cloud":"team"})", false},
      {prefix + "{\"host\":\"d\xff"
                "b\",\"host_id\":\"h1\",\"kind\":\"ssh\",\"started\":1}",
       false},
  };
  for (const auto& [line, readable] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(log_header_parse(line).has_value(), readable);
  }
}

TEST(LogHeader, OptionalRecordsMayBeMissingOrNull) {
  const struct {
    std::string more;
    std::optional<Who> who;
    std::optional<CloudTag> cloud;
  } cases[] = {
      {"", std::nullopt, std::nullopt},
      {R"(,"who":null,"cloud":null,"later":[1,2])", std::nullopt, std::nullopt},
      {R"(,"who":{},"cloud":{})", Who{}, CloudTag{}},
      {R"(,"who":{"email":null,"login":"root"},"cloud":{"team_id":null})", Who{.login = "root"}, CloudTag{}},
      {R"(,"who":{"email":"a@b.c","name":"Анна","os_user":"anna","pc":"pc1","login":"root",)"
       R"("local_ip":"10.0.0.2","seen_ip":"1.2.3.4"},"cloud":{"team_id":"t1"})",
       Who{"a@b.c", "Анна", "anna", "pc1", "root", "10.0.0.2", "1.2.3.4"}, CloudTag{"t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    auto header = log_header_parse(header_line("db", "h1", -5, c.more));
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (Header{"db", "h1", "ssh", -5, c.who, c.cloud}));
  }
}

// What the session writer puts on disk is what the store lists.
TEST(LogHeader, TheWritersHeaderReadsBack) {
  test::TempHome home;
  ManagedStates states;
  states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  ASSERT_TRUE(app_setup(states, generate_context({})));
  AppState& app = *states.get<AppState>();
  app.db.with([](Database& db) {
    ASSERT_TRUE(set_device_setting(db, "logs_enabled", "1"));
    ASSERT_TRUE(set_device_setting(db, "logs_cloud", "1"));
    ASSERT_TRUE(sync_state_set(db, "enabled", "1"));
  });
  const Who who{"a@b.c", std::nullopt, "anna", "pc1", "root", "127.0.0.1", std::nullopt};
  auto log = session_log_open(states, app, *states.get<LogState>(), "db «main»", "h1", "telnet", who,
                              std::string("t1"));
  ASSERT_TRUE(log);
  {
    std::lock_guard lock(log->lock());
    const std::string out = "hello\r\n";
    log->write(std::span(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
    log->finish();
  }
  const auto list = logs_list_all(*states.get<LogState>());
  ASSERT_EQ(list.size(), 1u);
  const LogEntry& e = list[0];
  EXPECT_EQ(e.host, "db «main»");
  EXPECT_EQ(e.host_id, "h1");
  EXPECT_EQ(e.kind, "telnet");
  EXPECT_EQ(e.id.substr(0, e.id.find('-')), std::to_string(e.started));
  EXPECT_EQ(e.who, who);
  EXPECT_EQ(e.cloud, "pending");
  EXPECT_EQ(e.team_id, "t1");
  EXPECT_EQ(e.bytes, fs::file_size(*log_path(states.get<LogState>()->logs_dir, e.id)));
}

class LogFolder : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp.path() / "logs"; }
  LogState logs() const { return LogState{dir()}; }
  // A log with `bytes` in all (a sparse tail makes big ones cheap), last written at `written`.
  fs::path log(std::string_view id, std::int64_t started, std::int64_t written, std::uint64_t bytes = 0,
               std::string_view more = "") {
    const auto path = write_log(dir(), id, header_line("host-" + std::string(id), "h1", started, more));
    if (bytes) fs::resize_file(path, bytes);
    set_mtime(path, written);
    return path;
  }
  test::TempDir tmp;
};

TEST_F(LogFolder, ListsReadableLogsNewestFirstAndPassesOverTheRest) {
  log("100-b", 100, kNow - 10, 0, R"(,"cloud":{})");
  log("200-a", 200, kNow - 5, 0, R"(,"cloud":{"team_id":"t1"})");
  log("150-c", 150, kNow);
  log("150-d", 150, kNow);
  test::write_file(dir() / "200-a.up", "");
  test::write_file(dir() / "150-c.up", "");  // a marker without a cloud tag means nothing
  // None of these is a log of the folder.
  test::write_file(dir() / "notes.txt", header_line("x", "h1", 1));
  test::write_file(dir() / "x.log", header_line("x", "h1", 1));
  test::write_file(dir() / "300-e.LOG", header_line("x", "h1", 1));
  test::write_file(dir() / "300-f.log.bak", header_line("x", "h1", 1));
  test::write_file(dir() / "300-a.log", "not a header\n" + header_line("x", "h1", 1));
  test::write_file(dir() / "300-b.log", "");
  fs::create_directory(dir() / "300-c.log");
  ASSERT_EQ(::mkfifo((dir() / "300-d.log").c_str(), 0600), 0);  // must not hang the listing
  fs::create_symlink(dir() / "gone.log", dir() / "300-9.log");

  const auto list = logs_list_all(logs());
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"200-a", "150-d", "150-c", "100-b"}));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].cloud, "uploaded");
  EXPECT_EQ(list[0].team_id, "t1");
  EXPECT_EQ(list[0].ended, kNow - 5);
  EXPECT_EQ(list[0].bytes, header_line("host-200-a", "h1", 200, R"(,"cloud":{"team_id":"t1"})").size());
  EXPECT_EQ(list[2].cloud, std::nullopt);
  EXPECT_EQ(list[3].cloud, "pending");
  EXPECT_EQ(list[3].team_id, std::nullopt);
  EXPECT_EQ(list[3].host, "host-100-b");
}

TEST_F(LogFolder, AMissingFolderListsNothing) { EXPECT_TRUE(logs_list_all(logs()).empty()); }

TEST_F(LogFolder, ATimeBefore1970EndsWhenTheLogStarted) {
  log("5-a", 5, -100);
  EXPECT_EQ(logs_list_all(logs()).at(0).ended, 5);
}

TEST_F(LogFolder, DeleteTakesTheMarkerAndRefusesIdsThatLeaveTheFolder) {
  log("100-a", 100, kNow);
  test::write_file(dir() / "100-a.up", "");
  EXPECT_TRUE(log_delete(dir(), "100-a"));
  EXPECT_FALSE(fs::exists(dir() / "100-a.log"));
  EXPECT_FALSE(fs::exists(dir() / "100-a.up"));
  EXPECT_TRUE(log_delete(dir(), "100-a"));  // gone already

  test::write_file(tmp.path() / "outside.log", "x");
  test::write_file(dir() / "a.b.log", "x");
  for (const char* id : {"../outside", "a.b", "a/b", "", "zz"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(log_delete(dir(), id), std::unexpected(std::string("Некоректний журнал")));
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "outside.log"));
  EXPECT_TRUE(fs::exists(dir() / "a.b.log"));
}

TEST_F(LogFolder, TheAgePassGoesByTheLastWriteAndSparesOpenLogs) {
  log("100-a", kNow - 31 * kDay, kNow - 31 * kDay);  // old and idle
  log("100-b", kNow - 40 * kDay, kNow - 1 * kDay);   // long, but written yesterday
  log("100-c", kNow - 40 * kDay, kNow - 35 * kDay);  // still open for writing
  log("100-d", kNow - 2 * kDay, kNow - 2 * kDay);
  LogState state = logs();
  state.open->with([](auto& open) { open.insert("100-c"); });

  EXPECT_EQ(logs_prune(state, 30, kNow), 1u);
  EXPECT_EQ(ids_of(logs_list_all(state)), (std::vector<std::string>{"100-d", "100-c", "100-b"}));
  EXPECT_EQ(logs_prune(state, 1, kNow + kDay), 2u);
  EXPECT_EQ(ids_of(logs_list_all(state)), (std::vector<std::string>{"100-c"}));
}

TEST_F(LogFolder, TheSizePassDeletesTheOldestWhileOverOneGibibyte) {
  const struct {
    const char* name;
    std::vector<std::string> open;
    std::vector<std::string> left;
  } cases[] = {
      {"none open: the oldest go until it fits", {}, {"300-a", "200-f"}},
      {"the oldest is open: it stays, the next goes", {"100-c"}, {"300-a", "200-f", "100-c"}},
      {"all older ones open: the newest goes", {"200-f", "200-0", "100-c"}, {"200-f", "200-0", "100-c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    // Newest first: 600,000,000 bytes, then two of 250,000,000 with one start (the smaller id
    // counts as the older), then 100,000,000; 1,200,000,000 in all.
    log("300-a", 300, kNow, 600'000'000);
    log("200-f", 200, kNow, 250'000'000);
    log("200-0", 200, kNow, 250'000'000);
    log("100-c", 100, kNow, 100'000'000);
    LogState state = logs();
    state.open->with([&](auto& open) { open.insert(c.open.begin(), c.open.end()); });
    const std::uint32_t deleted = logs_prune(state, 30, kNow);
    EXPECT_EQ(ids_of(logs_list_all(state)), c.left);
    EXPECT_EQ(deleted, 4 - c.left.size());
  }
}

TEST_F(LogFolder, TheSizePassFromTheExample) {
  log("300-a", 300, kNow, 600'000'000);
  log("200-a", 200, kNow, 500'000'000);
  log("100-a", 100, kNow, 100'000'000);
  EXPECT_EQ(logs_prune(logs(), 30, kNow), 2u);
  EXPECT_EQ(ids_of(logs_list_all(logs())), (std::vector<std::string>{"300-a"}));
}

TEST_F(LogFolder, TheRetentionRunTakesNowFromTheClock) {
  log("100-a", 100, kNow - 3 * kDay);
  log("100-b", 100, kNow - 1 * kDay);
  test::MovedClock clock;
  clock.set_unix_seconds(kNow);
  logs_retention_run(logs(), 2, clock);
  EXPECT_EQ(ids_of(logs_list_all(logs())), (std::vector<std::string>{"100-b"}));
}

// The setup step's pass: on its own thread, with `logs_days` as stored, where a period the
// settings would not accept (0 among them) reads as 30 days.
TEST(LogRetentionAtSetup, RunsOnceWithTheStoredPeriod) {
  const struct {
    std::optional<std::string> stored;
    std::int64_t kept_age_days, gone_age_days;
  } cases[] = {
      {std::nullopt, 29, 31},
      {"7", 6, 8},
      {"0", 10, 31},
      {"4000", 29, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>"));
    test::TempHome home;
    const fs::path data = home.data_home() / generate_context({}).identifier;
    {
      fs::create_directories(data);
      auto db = Database::open(data / "zarn.db");
      ASSERT_TRUE(db);
      ASSERT_TRUE(migrate_schema(*db));
      ASSERT_TRUE(set_device_setting(*db, "logs_days", c.stored));
    }
    const auto now = system_clock()->unix_seconds();
    const auto kept = write_log(data / "logs", "200-a", header_line("a", "h1", 200));
    const auto gone = write_log(data / "logs", "100-b", header_line("b", "h1", 100));
    set_mtime(kept, now - c.kept_age_days * kDay);
    set_mtime(gone, now - c.gone_age_days * kDay);

    ManagedStates states;
    ASSERT_TRUE(app_setup(states, generate_context({})));
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(gone); }));
    // Both were looked at in one pass, the kept one first (it is newer).
    EXPECT_TRUE(fs::exists(kept));
  }
}

}  // namespace
}  // namespace zarn
