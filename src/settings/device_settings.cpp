/*
 * Reads and writes text by key in two SQLite tables through a pair of shared helpers. The public
 * functions supply the SQL, with the key as ?1 and, for a write, the value as ?2. Failures to
 * prepare or run a statement go back to the caller as they are.
 */
#include "settings/device_settings.hpp"

namespace zarn {
namespace {

// The result has two layers: an error means the database failed, while a success holding nullopt
// means the key has no row. Callers must test both before using the text.
Result<std::optional<std::string>> read_value(Database& db, std::string_view sql, std::string_view key) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = stmt->column_text(0);
  // The column is NOT NULL, so a missing text means SQLite could not produce it.
  if (!value) return std::unexpected(AppError::storage_error(db.error_text()));
  return value;
}

Result<void> write_value(Database& db, std::string_view sql, std::string_view key, std::string_view value) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key).bind(2, value);
  return stmt->run();
}

}  // namespace

Result<std::optional<std::string>> device_setting_get(Database& db, std::string_view key) {
  return read_value(db, "SELECT value FROM device_settings WHERE key = ?1", key);
}

Result<void> set_device_setting(Database& db, std::string_view key, std::optional<std::string_view> value) {
  // Tested against nullopt rather than for emptiness, so "" goes on to the upsert and is stored.
  if (!value) {
    auto stmt = db.prepare("DELETE FROM device_settings WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key);
    return stmt->run();
  }
  // The upsert makes insert and replace one statement, with no separate look-up of the key.
  return write_value(db,
                     "INSERT INTO device_settings (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     key, *value);
}

Result<std::optional<std::string>> sync_state_get(Database& db, std::string_view key) {
  return read_value(db, "SELECT value FROM sync_state WHERE key = ?1", key);
}

Result<void> sync_state_set(Database& db, std::string_view key, std::string_view value) {
  return write_value(db,
                     "INSERT INTO sync_state (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     key, value);
}

}  // namespace zarn
