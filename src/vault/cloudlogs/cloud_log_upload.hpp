// The cloud-log step of a sync run: every finished log whose header asks for the cloud and that
// has no ".up" marker yet goes to the service, one at a time, within a 60 s budget per run.
// Problems become texts on the run's list and in the sync state "logs_cloud_error"; nothing
// here fails the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "logs/log_store.hpp"
#include "util/asio.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

class Runtime;

inline constexpr std::string_view kCloudLogsTeamNoKey = "журнали команди: ключа команди ще немає";
inline constexpr std::string_view kCloudLogsTooLarge =
    "журнал «{}» завеликий для хмари — лишається на цьому ПК";
inline constexpr std::string_view kCloudLogsUnsupported = "сервер ще не підтримує хмарні журнали";
inline constexpr std::string_view kCloudLogsQuota =
    "хмарні журнали: місце (2 ГБ) вичерпано — нові лишаються на цьому ПК";
inline constexpr std::string_view kCloudLogsFailed = "хмарні журнали: {}";
inline constexpr std::string_view kCloudLogBad = "Некоректний журнал";
inline constexpr std::string_view kCloudLogGone = "Журнал не знайдено (видалено?)";

// What a test may narrow: placed in the managed states, else these values hold.
struct CloudLogLimits {
  std::size_t max_sealed = 25'165'824;
  std::chrono::seconds budget{60};
};

// One team's current key version and every key of it this account could unwrap.
struct TeamLogKey {
  std::int64_t key_version = 0;
  TeamKeys keys;
};
using TeamLogKeys = std::map<std::string, TeamLogKey>;

// Without an identity, or when the team list cannot be fetched, an empty map.
asio::awaitable<TeamLogKeys> team_log_keys_load(Runtime& runtime, const RemoteContext& ctx,
                                                std::shared_ptr<const IdentityKeyPair> identity);

// The listing's "pending" logs in its order, without those still open for writing.
std::vector<LogEntry> cloud_logs_pending(const LogState& logs);

// An empty "<id>.up" in the folder for a valid id; file errors are passed over.
void cloud_log_mark_uploaded(const std::filesystem::path& logs_dir, std::string_view id);

// Appends `text` unless an equal text is already there.
void vec_push_unique(std::vector<std::string>& list, std::string text);

// The step itself; the sync run calls it once it has stored "last_sync".
asio::awaitable<void> cloud_logs_upload_pass(Runtime& runtime, const ManagedStates& states, AppState& app,
                                             VaultState& vault, const RemoteContext& ctx,
                                             std::shared_ptr<const VaultKeys> keys,
                                             std::vector<std::string>& errors);

}  // namespace zarn
