// One sync run: the local checks, the probe of the vault record, the personal scope, the time
// of the last sync, the team step, the uploads after the items, and the report the page reads.
// The page decides when to sync; nothing here starts a run by itself.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "util/asio.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

struct AuthState;
class Runtime;

inline constexpr std::string_view kSyncOff = "Синхронізацію вимкнено";
inline constexpr std::string_view kSyncBusy = "Синхронізація вже триває";
inline constexpr std::string_view kSyncVaultLocked = "Сейф заблоковано";

struct SyncReport {
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> errors;
  std::optional<nlohmann::json> remote_settings;
  std::int64_t last_sync = 0;
  bool vault_gone = false;
  std::optional<Json> teams;
  std::vector<Json> team_ended;
};

// {"pulled","pushed","conflicts","errors","remote_settings","last_sync","vault_gone","teams",
// "team_ended"} in that order.
Json sync_report_to_json(const SyncReport& report);

// The run. Fails up to and including the personal scope; every later problem is a text in
// `errors`. A vault gone from the service, of another account, or replaced by a new one turns
// sync off, forgets the remembered key, locks the vault and clears its bookkeeping.
asio::awaitable<Result<SyncReport>> sync_run(Runtime& runtime, const ManagedStates& states, VaultState& vault,
                                             AppState& app, AuthState& auth,
                                             std::optional<nlohmann::json> settings);

// Sync on or off; off locks the vault and leaves the rest as it is.
Result<void> sync_enabled_set(VaultState& vault, AppState& app, bool enabled);

}  // namespace zarn
