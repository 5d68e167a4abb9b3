// The setup step on a temporary profile: first start, the lock at start, the log retention,
// the edit-folder cleanup and a database file that is not one.
#include "app/setup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "auth/stored_session.hpp"
#include "core/state.hpp"
#include "fonts/user_fonts.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "support/temp_dir.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "updates/feed.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {
namespace fs = std::filesystem;

AppContext context() { return generate_context({}); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits and drops the file type.
  return st.st_mode & 0777;
}

class Setup : public ::testing::Test {
 protected:
  // APP_LOCKED is one flag for the whole process, so without these resets a test that starts
  // locked would pass that on to the next.
  void SetUp() override { APP_LOCKED = false; }
  void TearDown() override { APP_LOCKED = false; }
  fs::path data_dir() const { return home.data_home() / context().identifier; }

  // Writes a device setting the way a previous run would have left it.
  void stored(const char* key, std::optional<std::string> value) {
    // Runs a real first start so that the file and its tables exist, then writes the row; the
    // states are dropped on return. If an earlier round left a lock hash, this start sets the
    // flag, hence the reset at the end.
    ManagedStates first;
    ASSERT_TRUE(app_setup(first, context()));
    first.get<AppState>()->db.with([&](Database& db) { ASSERT_TRUE(set_device_setting(db, key, value)); });
    APP_LOCKED = false;
  }

  test::TempHome home;
};

TEST_F(Setup, FirstStartMakesAPrivateFolderAndPlacesEveryState) {
  ManagedStates states;
  ASSERT_TRUE(app_setup(states, context()));
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "zarn.db"), 0600u);
  EXPECT_FALSE(APP_LOCKED);

  auto app = states.get<AppState>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->known_hosts_path, data_dir() / "known_hosts");
  EXPECT_EQ(app->edit_dir, data_dir() / "edit");
  ASSERT_NE(states.get<LogState>(), nullptr);
  EXPECT_EQ(states.get<LogState>()->logs_dir, data_dir() / "logs");
  ASSERT_NE(states.get<TunnelRegistry>(), nullptr);
  EXPECT_EQ(states.get<TunnelRegistry>()->link_backoff.size(), 5u);
  EXPECT_EQ(states.get<TunnelRegistry>()->link_backoff.back(), std::chrono::seconds(30));
  EXPECT_TRUE(app_states_placed(states));
  ASSERT_NE(states.get<VaultState>(), nullptr);
  EXPECT_EQ(states.get<VaultState>()->keys_dir, data_dir() / "keys");
  ASSERT_NE(states.get<FontsState>(), nullptr);
  EXPECT_EQ(states.get<FontsState>()->fonts_dir, data_dir() / "fonts");
  ASSERT_NE(states.get<AuthState>(), nullptr);
  // Only the folder itself is made; its contents belong to their owners.
  EXPECT_FALSE(fs::exists(data_dir() / "keys"));
}

// A test build may point the service and sign-in at a stand-in and trust its CA.
TEST_F(Setup, TestBuildTakesServiceAddressesFromTheEnvironment) {
  const struct {
    const char* name;
    std::string AuthState::*field;
  } cases[] = {{"ZARN_TEST_SERVICE_BASE", &AuthState::service_base},
               {"ZARN_TEST_OAUTH_CLIENT_ID", &AuthState::client_id},
               {"ZARN_TEST_OAUTH_AUTH_URL", &AuthState::authorize_url},
               {"ZARN_TEST_OAUTH_TOKEN_URL", &AuthState::token_url},
               {"ZARN_TEST_CA_FILE", &AuthState::ca_file}};
  // The variables are set before the setup, which reads them. Each value ends in its variable's
  // own name, so a field filled from the wrong variable would be noticed.
  for (const auto& c : cases) ::setenv(c.name, (std::string("https://127.0.0.1:1/") + c.name).c_str(), 1);
  ManagedStates states;
  ASSERT_TRUE(app_setup(states, context()));
  for (const auto& c : cases) {
    EXPECT_EQ(states.get<AuthState>().get()->*c.field, std::string("https://127.0.0.1:1/") + c.name);
    ::unsetenv(c.name);
  }
}

TEST_F(Setup, AnyStoredLockHashStartsLocked) {
  // The presence of the row decides, not its text: an empty hash locks just as a full one does.
  for (const char* value : {"", "$argon2id$v=19$m=32768,t=2,p=1$c2FsdA$aGFzaA"}) {
    SCOPED_TRACE(value);
    stored("lock_hash", value);
    ManagedStates states;
    ASSERT_TRUE(app_setup(states, context()));
    EXPECT_TRUE(APP_LOCKED);
    APP_LOCKED = false;
  }
}

// A failed read is not taken for "no lock set"; the start errs towards locked.
TEST_F(Setup, AnUnreadableLockHashStartsLocked) {
  auto db = Database::open_memory();
  EXPECT_TRUE(starts_locked(*db));  // no device_settings table: the read fails
}

TEST(LogsDays, OnlyAPlainNumberFromOneTo3650IsTaken) {
  // Out of range means the default of 30, not the nearest limit: 3651 gives 30, not 3650. One
  // leading plus is accepted; spaces, a minus and hex are not. 4294967295 still fits in 32 bits
  // and fails on the range, while 4294967296 no longer fits.
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {"+7", 7},    {"7", 7},    {"0", 30},           {"4294967295", 30}, {"1", 1},     {"3650", 3650},
      {"3651", 30}, {"7 ", 30},  {" 7", 30},          {"-7", 30},         {"1.5", 30},  {"", 30},
      {"+", 30},    {"++7", 30}, {"99999999999", 30}, {"4294967296", 30}, {"0x10", 30}, {std::nullopt, 30},
  };
  for (const auto& [text, days] : cases) {
    SCOPED_TRACE(text.value_or("<absent>"));
    EXPECT_EQ(parse_logs_days(text), days);
  }
}

TEST_F(Setup, LogsDaysIsReadFromTheDatabase) {
  stored("logs_days", "+7");
  auto app_db = Database::open(data_dir() / "zarn.db");
  EXPECT_EQ(read_logs_days(*app_db), 7u);
  auto broken = Database::open_memory();
  // Without the table the retention falls back to the same 30 days as a bad value.
  EXPECT_EQ(read_logs_days(*broken), 30u);
}

TEST_F(Setup, NotADatabaseFailsWithSqliteText) {
  fs::create_directories(data_dir());
  // SQLite looks at the header on first use, not when it opens the file, and these bytes are not
  // one. The setup must then return the error text and place no AppState.
  test::write_file(data_dir() / "zarn.db", std::string(4096, 'x'));
  ManagedStates states;
  auto result = app_setup(states, context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file is not a database");
  EXPECT_EQ(states.get<AppState>(), nullptr);
}

TEST(ManagedStates, ASecondPlacingIsDropped) {
  ManagedStates states;
  auto first = std::make_shared<UpdateState>();
  EXPECT_TRUE(states.place(first));
  // There is one place per type: the second call returns false and the object placed first stays
  // the one that get returns.
  EXPECT_FALSE(states.place(std::make_shared<UpdateState>()));
  EXPECT_EQ(states.get<UpdateState>(), first);
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  // A timespec holds seconds and the nanoseconds within them, so the count is split by 1000000000.
  // Access and modification time get the same value.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1000000000);
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(EditDirCleanup, RemovesOnlyFoldersOlderThanADay) {
  using namespace std::chrono;
  test::TempDir dir;
  const fs::path edit = dir.path() / "edit";
  // The same now serves for the file times and for the cleanup; with a second clock reading, the
  // folder aged exactly 86400 seconds would be past the limit and go.
  const auto now = system_clock::now();
  struct Entry {
    const char* name;
    bool folder;
    system_clock::duration age;
    bool stays;
  };
  // The limit is strict: 86401 seconds goes, 86400 stays. A folder dated 48 hours ahead stays, and
  // so does a plain file 100 hours old, since the cleanup takes folders alone.
  const Entry entries[] = {
      {"old", true, seconds(86401), false},  {"day", true, seconds(86400), true},
      {"minute", true, seconds(60), true},   {"future", true, -hours(48), true},
      {"old-file", false, hours(100), true},
  };
  for (const Entry& e : entries) {
    const fs::path p = edit / e.name;
    if (e.folder) {
      fs::create_directories(p / "inner");
      test::write_file(p / "inner" / "copy.txt", "remote file");
    } else {
      fs::create_directories(edit);
      test::write_file(p, "plain");
    }
    // Set last, because making entries inside a folder changes its modification time.
    set_mtime(p, now - e.age);
  }
  edit_dir_cleanup(edit, now);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(edit / e.name), e.stays) << e.name;
}

TEST(EditDirCleanup, AMissingFolderIsNothingToDo) {
  test::TempDir dir;
  edit_dir_cleanup(dir.path() / "edit", std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(dir.path() / "edit"));
}

}  // namespace
}  // namespace zarn
