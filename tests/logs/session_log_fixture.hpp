// A data folder with logs switched on, a placed clock fixed at 2024-06-10 14:03:27 UTC (TZ is
// UTC for the test), a placed in-memory credential store, and readers of the log files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_states.hpp"
#include "core/schema.hpp"
#include "core/state.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

// Gives log tests a complete setup: an AppState over an in-memory database with its schema in
// place, a LogState pointing into a temporary folder, and a clock and credential store placed
// where the log code looks them up. Logs are switched on last, since that setting is written
// through the AppState. A test then opens a writer, feeds it chunks, finishes it and reads the
// file back from disk.
inline constexpr std::int64_t kLogStart = 1'718'028'207;  // 2024-06-10 14:03:27 UTC

// Pins the local time zone to UTC for the object's life.
class UtcZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned; tzset
  // makes the C library take up the change.
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means TZ was not set, which the destructor restores by unsetting it, not by setting an
  // empty value.
  std::optional<std::string> before_;
};

// A view without a copy, so the characters must outlive the span.
inline std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class SessionLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open_memory();
    ASSERT_TRUE(db && migrate_schema(*db));
    app = std::make_unique<AppState>(std::move(*db), dir.path());
    logs.logs_dir = dir.path() / "logs";
    clock->set_unix_seconds(kLogStart);
    states.place<Clock>(clock);
    states.place<platform::CredentialStore>(store);
    setting("logs_enabled", "1");
  }

  // A failed assertion here ends only this helper, not the test that called it.
  void setting(std::string_view key, std::optional<std::string_view> value) {
    ASSERT_TRUE(app->db.with([&](Database& db) { return set_device_setting(db, key, value); }));
  }

  std::shared_ptr<SessionLogWriter> open(std::optional<Who> who = std::nullopt,
                                         std::optional<std::string> team = std::nullopt) {
    return session_log_open(states, *app, logs, "web", "h1", "ssh", std::move(who), std::move(team));
  }

  // Write is called with the writer's lock held. The chunk goes in as given, so a test can split a
  // line or a password across calls.
  static void feed(SessionLogWriter& log, std::string_view chunk) {
    std::lock_guard lock(log.lock());
    log.write(bytes_of(chunk));
  }
  static void finish(SessionLogWriter& log) {
    std::lock_guard lock(log.lock());
    log.finish();
  }

  const std::filesystem::path& logs_dir() const { return logs.logs_dir; }

  // A missing folder sets the error code and gives an empty list instead of throwing.
  std::vector<std::filesystem::path> log_files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(logs_dir(), ec)) out.push_back(e.path());
    return out;
  }

  // The one log file's text.
  std::string only_log() const {
    const auto files = log_files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : read_file(files.front());
  }

  // Everything after the header block (header, start, who and the empty line).
  static std::string body_of(const std::string& text) {
    // The first empty line ends the header: "head\n\nbody" gives "body".
    const auto at = text.find("\n\n");
    return at == std::string::npos ? std::string() : text.substr(at + 2);
  }

  void remove_logs() const {
    for (const auto& f : log_files()) std::filesystem::remove(f);
  }

  // Declared first and so destroyed last: the old time zone returns after the members below are
  // gone.
  UtcZone zone;
  TempDir dir;
  ManagedStates states;
  std::shared_ptr<MovedClock> clock = std::make_shared<MovedClock>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<AppState> app;
  LogState logs;
};

}  // namespace zarn::test
