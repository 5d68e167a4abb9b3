// Device settings and sync state: absent is not an error, the empty text is a value, and
// every SQLite failure is kind "storage" with SQLite's text.
#include "settings/device_settings.hpp"

#include <gtest/gtest.h>

#include "core/schema.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

// Each test starts from a migrated database, in memory unless it needs a file to reopen, and
// drives the getters and setters of two key-value tables. A getter returns a result holding an
// optional, so a failed read, a missing key and an empty text stay three different outcomes. Row
// counts taken with plain SQL show what the setters really left in the tables.
Database migrated() {
  auto db = Database::open_memory();
  EXPECT_TRUE(db && migrate_schema(*db));
  return std::move(*db);
}

// The query must yield a row with a number in its first column; count(*) does so even for an empty
// table.
int64_t count(Database& db, const char* sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(*st->step());
  return st->column_int(0);
}

TEST(DeviceSettings, ReadWriteDeleteAndEmptyText) {
  Database db = migrated();
  // The star unwraps the result, and the nullopt inside it says that the key has no row.
  EXPECT_EQ(*device_setting_get(db, "lock_hash"), std::nullopt);

  ASSERT_TRUE(set_device_setting(db, "logs_days", "x"));
  ASSERT_TRUE(set_device_setting(db, "logs_days", "y"));
  EXPECT_EQ(*device_setting_get(db, "logs_days"), "y");
  EXPECT_EQ(count(db, "SELECT count(*) FROM device_settings"), 1);

  // Writing nullopt deletes the key. Deleting one that does not exist succeeds and leaves the
  // other row alone.
  ASSERT_TRUE(set_device_setting(db, "never_there", std::nullopt));
  EXPECT_EQ(count(db, "SELECT count(*) FROM device_settings"), 1);

  ASSERT_TRUE(set_device_setting(db, "logs_days", ""));
  EXPECT_EQ(*device_setting_get(db, "logs_days"), "");
  ASSERT_TRUE(set_device_setting(db, "logs_days", std::nullopt));
  EXPECT_EQ(*device_setting_get(db, "logs_days"), std::nullopt);
}

TEST(SyncState, UpsertKeepsOneRowAndIsSeparateFromDeviceSettings) {
  Database db = migrated();
  ASSERT_TRUE(sync_state_set(db, "cursor", "0"));
  ASSERT_TRUE(sync_state_set(db, "cursor", "42"));
  ASSERT_TRUE(sync_state_set(db, "logs_cloud_error", ""));
  EXPECT_EQ(*sync_state_get(db, "cursor"), "42");
  EXPECT_EQ(*sync_state_get(db, "logs_cloud_error"), "");
  EXPECT_EQ(*device_setting_get(db, "cursor"), std::nullopt);
  // Three writes to two keys leave two rows, because the second cursor value replaced the first.
  EXPECT_EQ(count(db, "SELECT count(*) FROM sync_state"), 2);
}

TEST(DeviceSettings, FailuresAreStorageWithSqliteText) {
  Database db = migrated();
  // With both tables gone every later statement fails, so reads, writes and deletes each show
  // their error path.
  ASSERT_TRUE(db.exec_batch("DROP TABLE device_settings; DROP TABLE sync_state;"));
  auto read = device_setting_get(db, "k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), AppError::storage_error("no such table: device_settings"));
  EXPECT_EQ(set_device_setting(db, "k", "v").error().kind, AppError::Kind::storage);
  EXPECT_EQ(set_device_setting(db, "k", std::nullopt).error().kind, AppError::Kind::storage);
  EXPECT_EQ(sync_state_get(db, "k").error(), AppError::storage_error("no such table: sync_state"));
  EXPECT_EQ(sync_state_set(db, "k", "v").error().kind, AppError::Kind::storage);
}

TEST(DeviceSettings, ReadOnlyFileRefusesWritesButReads) {
  test::TempDir dir;
  const auto file = dir.path() / "zarn.db";
  {
    // The inner scope closes this writable connection before the file is opened again read-only.
    Database db = *Database::open(file);
    ASSERT_TRUE(migrate_schema(db));
    ASSERT_TRUE(set_device_setting(db, "lock_kind", "pin"));
  }
  // The file: form is an SQLite URI, and mode=ro makes the connection refuse writes whatever the
  // file's own permissions are.
  Database ro = *Database::open("file:" + file.string() + "?mode=ro");
  EXPECT_EQ(*device_setting_get(ro, "lock_kind"), "pin");
  auto write = set_device_setting(ro, "lock_kind", "password");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), AppError::storage_error("attempt to write a readonly database"));
}

}  // namespace
}  // namespace zarn
