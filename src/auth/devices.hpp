// The account's signed-in sessions ("devices") on the service: listing them, ending one, all
// others or all, and finding the ones that appeared since the last check. Each request goes out
// on a client of its own (no user agent, no reuse) with the stored session's bearer, and maps
// its failures to texts of its own, not the service client's. Every call blocks: run it on the
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/stored_session.hpp"
#include "core/result.hpp"
#include "core/state.hpp"

namespace zarn {

// One session of the account as the service lists it.
struct DeviceInfo {
  std::int64_t id = 0;
  std::optional<std::string> device;
  std::optional<std::string> os;
  std::optional<std::string> app_version;
  std::optional<std::string> ip;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  bool current = false;
};

// How long a device request may wait for the service, the whole request. A test places a
// shorter one in the managed states; else these hold.
struct DeviceLimits {
  std::chrono::milliseconds listing{15000};
  // The revokes would wait forever on a hung service otherwise.
  std::chrono::milliseconds revoke{30000};
};

// The eight keys in their order, absent texts as null.
Json device_info_json(const DeviceInfo& device);

// The list reply's body {"devices": [...]}, or the reader's description of what is wrong.
std::expected<std::vector<DeviceInfo>, std::string> devices_reply_read(const std::string& body);

Result<std::vector<DeviceInfo>> devices_list_now(const ManagedStates& states, const AuthState& auth);
// The sessions that are new since the last check; the first check for an account records them
// and reports none.
Result<std::vector<DeviceInfo>> devices_check_now(const ManagedStates& states, const AuthState& auth,
                                                  AppState& app);
Result<Json> device_revoke_now(const ManagedStates& states, const AuthState& auth, std::int64_t id);
// The number of sessions the service ended.
Result<Json> devices_revoke_others_now(const ManagedStates& states, const AuthState& auth);
// Ends every session of the account, then signs this computer out.
Result<Json> auth_revoke_all_now(const ManagedStates& states, const AuthState& auth);

}  // namespace zarn
