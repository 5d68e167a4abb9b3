// Two key-value tables: `device_settings` (this computer only, never synced) and `sync_state`
// (the service-side state of sync). The caller holds the database mutex for each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database.hpp"

namespace zarn {

Result<std::optional<std::string>> device_setting_get(Database& db, std::string_view key);
// A value replaces the stored one; no value deletes the key (deleting a missing key is fine).
// The empty text is a value, not a delete.
Result<void> set_device_setting(Database& db, std::string_view key, std::optional<std::string_view> value);

Result<std::optional<std::string>> sync_state_get(Database& db, std::string_view key);
Result<void> sync_state_set(Database& db, std::string_view key, std::string_view value);

}  // namespace zarn
