// Reading cloud logs back: the shared precondition of the cloud-log commands, a listed log's
// meta opened with the right key, and one log fetched, opened and stored as an ordinary local
// log with its ".up" marker.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "util/asio.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/cloudlogs/cloud_log_upload.hpp"
#include "vault/cloudlogs/cloud_log_wire.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

struct AuthState;
class Runtime;

inline constexpr std::string_view kCloudLogsNeedSync =
    "Хмарні журнали потребують входу через Google і синхронізації";
inline constexpr std::string_view kCloudLogNoKey = "Немає ключа, щоб розшифрувати цей журнал";
inline constexpr std::string_view kCloudLogDamaged = "Журнал пошкоджено";

// Refuses while the application is locked, then unless sync is on.
Result<void> cloud_logs_require(AppState& app);

// What listing and fetching start from: the vault open, a service context and, when it can be
// had, the account's identity for the team logs.
struct CloudLogCall {
  std::shared_ptr<const VaultKeys> keys;
  RemoteContext remote;
  std::shared_ptr<const IdentityKeyPair> identity;
};
// `cloud_logs_require`, then the vault ("Сейф заблоковано"), then the context; a failed
// identity is no error.
asio::awaitable<Result<CloudLogCall>> cloud_log_call_open(Runtime& runtime, const ManagedStates& states,
                                                          AppState& app, VaultState& vault, AuthState& auth);

// A personal log with the vault key, a team log with its team's key of the log's own version.
std::optional<Meta> cloud_log_meta_unseal(const CloudLog& log, const VaultKeys& vault,
                                          const TeamLogKeys& teams);

// Writes the text as the log `id` (replacing a local one) and marks it uploaded; the text must
// start with the log header's prefix.
std::expected<void, std::string> cloud_log_store_local(const std::filesystem::path& logs_dir,
                                                       std::string_view id, std::string_view text);

// The body of the command `logs_cloud_fetch`.
asio::awaitable<Result<void>> cloud_log_fetch(Runtime& runtime, const ManagedStates& states, AppState& app,
                                              VaultState& vault, AuthState& auth, std::string id);

}  // namespace zarn
