/*
 * Brings one encrypted session log from the cloud into the local log folder as plain text. Opening
 * the call checks that the app is unlocked and sync is on, then takes the vault keys and the
 * remote context. The fetch finds the log in the listing, opens its sealed meta with the vault
 * keys or a team key, and takes the data key from it. The body is downloaded after that, so a log
 * that cannot be opened costs no transfer. A refusal at one of these steps ends the fetch.
 */
#include "vault/cloudlogs/cloud_log_fetch.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "core/runtime.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "platform/private_file.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "vault/service_task.hpp"
#include "vault/teams/team_context.hpp"

namespace zarn {
namespace {

std::unexpected<AppError> fetch_refused(std::string text) {
  return std::unexpected(AppError::invalid_error(std::move(text)));
}

// The data key of an opened meta; none unless it is exactly 32 bytes. The decoded bytes are
// zeroed before they go.
std::optional<Key32> meta_dek(const Meta& meta) {
  auto bytes = base64_decode(meta.dek);
  if (!bytes) return std::nullopt;
  std::optional<Key32> key;
  // The size test must come first: a span of fixed extent 32 built over another length is
  // undefined behaviour.
  if (bytes->size() == 32) key.emplace(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

}  // namespace

Result<void> cloud_logs_require(AppState& app) {
  if (APP_LOCKED) return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  auto enabled = app.db.with([](Database& db) { return sync_state_get(db, "enabled"); });
  if (!enabled) return error_of(enabled);
  // The stored text must be exactly "1". No value and "0" get the same refusal, while a failed
  // lookup is passed on above as its own error.
  if (!*enabled || **enabled != "1")
    return std::unexpected(AppError::auth_error(std::string(kCloudLogsNeedSync)));
  return {};
}

std::optional<Meta> cloud_log_meta_unseal(const CloudLog& log, const VaultKeys& vault,
                                          const TeamLogKeys& teams) {
  const auto sealed = base64_decode(log.meta);
  if (!sealed) return std::nullopt;
  // A log without a team id needs the vault keys alone, so `teams` may be empty for it.
  if (!log.team_id) return cloud_log_meta_open(LogSealContext::personal(vault), log.id, *sealed);
  // The log's own version: a log sealed before a rotation opens with the older key.
  if (!log.key_version || teams.empty()) return std::nullopt;
  const auto team = teams.find(*log.team_id);
  if (team == teams.end()) return std::nullopt;
  // Knowing the team is not enough: with keys for versions 1 and 3, a log sealed under version 2
  // stays closed.
  const Key32* key = team->second.keys.find(*log.key_version);
  if (!key) return std::nullopt;
  return cloud_log_meta_open(LogSealContext::team(*log.team_id, *log.key_version, *key), log.id, *sealed);
}

std::expected<void, std::string> cloud_log_store_local(const std::filesystem::path& logs_dir,
                                                       std::string_view id, std::string_view text) {
  const auto path = log_path(logs_dir, id);
  // This must pass before `id` becomes part of the temporary file name below.
  if (!path) return std::unexpected(std::string(kCloudLogBad));
  // Tested before the write, so text that does not begin like a session log never replaces a local
  // copy.
  if (!text.starts_with(kLogHeaderPrefix)) return std::unexpected(std::string(kCloudLogDamaged));
  // Made and written as the session writer makes its logs (folder 0700, file 0600), and renamed
  // over a local copy only once whole: a failed write leaves no half log.
  const auto tmp = logs_dir / (std::string(id) + ".fetch-tmp");
  if (auto written = platform::private_file_write_atomic(*path, tmp, std::span<const char>(text)); !written)
    return std::unexpected(std::move(written.error()));
  // Reached after a successful write, so a failed one sets no mark.
  cloud_log_mark_uploaded(logs_dir, id);
  return {};
}

asio::awaitable<Result<CloudLogCall>> cloud_log_call_open(Runtime& runtime, const ManagedStates& states,
                                                          AppState& app, VaultState& vault, AuthState& auth) {
  auto require_task = service_task([&app] { return cloud_logs_require(app); });
  if (auto ready = co_await runtime.blocking(std::move(require_task)); !ready) co_return error_of(ready);

  // The shared pointer keeps these keys alive across the waits below, whatever the vault does with
  // its own meanwhile.
  std::shared_ptr<const VaultKeys> keys = vault.keys();
  if (!keys) co_return std::unexpected(AppError::auth_error("Сейф заблоковано"));

  auto remote_task = service_task([&states, &auth] { return remote_context_require(states, auth); });
  auto ctx = co_await runtime.blocking(std::move(remote_task));
  if (!ctx) co_return error_of(ctx);

  // Without an identity the team logs cannot be opened; a personal one still can.
  CloudLogCall out{std::move(keys), std::move(*ctx), nullptr};
  // Uses the members of `out`, because `keys` and `ctx` have been moved from.
  auto ensure = identity_ensure(runtime, vault, out.remote, out.keys);
  if (auto got = co_await std::move(ensure)) out.identity = std::move(*got);
  co_return out;
}

// `id` is taken by value since the coroutine suspends, and a reference could outlive the caller's
// string.
asio::awaitable<Result<void>> cloud_log_fetch(Runtime& runtime, const ManagedStates& states, AppState& app,
                                              VaultState& vault, AuthState& auth, std::string id) {
  auto opening = cloud_log_call_open(runtime, states, app, vault, auth);
  auto call = co_await std::move(opening);
  if (!call) co_return error_of(call);
  const std::shared_ptr<const VaultKeys>& keys = call->keys;
  const RemoteContext& ctx = call->remote;

  if (!log_id_valid(id)) co_return fetch_refused(std::string(kCloudLogBad));

  auto listing = cloud_logs_fetch(runtime, ctx);
  auto listed = co_await std::move(listing);
  if (!listed) co_return fetch_refused(remote_error_display(listed.error()));
  // An iterator into `listed->logs`, still used after the wait for team keys, so the list must
  // stay unchanged until the meta is open.
  const auto log = std::ranges::find(listed->logs, id, &CloudLog::id);
  if (log == listed->logs.end()) co_return fetch_refused(std::string(kCloudLogGone));

  TeamLogKeys teams;
  if (log->team_id) {
    auto loading = team_log_keys_load(runtime, ctx, call->identity);
    teams = co_await std::move(loading);
  }
  std::optional<Key32> dek;
  {
    const std::optional<Meta> meta = cloud_log_meta_unseal(*log, *keys, teams);
    if (!meta) co_return fetch_refused(std::string(kCloudLogNoKey));
    dek = meta_dek(*meta);
  }
  // The team keys have done their work and are dropped before the wait for the download.
  teams.clear();
  if (!dek) co_return fetch_refused(std::string(kCloudLogDamaged));

  auto download = cloud_log_download(runtime, ctx, id);
  auto body = co_await std::move(download);
  if (!body) co_return fetch_refused(remote_error_display(body.error()));

  // Opening inflates up to 80 MiB: the blocking pool's work, not a task thread's.
  auto open_and_store = [dir = states.get<LogState>()->logs_dir, id, dek = std::move(*dek),
                         body = std::move(*body)]() mutable -> std::expected<void, std::string> {
    auto opened = cloud_log_body_open(
        id, dek,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    // The encrypted body is let go before the write.
    body = std::string();
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto stored = cloud_log_store_local(dir, id, *opened);
    // Runs whether or not the store succeeded; `stored` is returned after it.
    sodium_memzero(opened->data(), opened->size());
    return stored;
  };
  // Moving from an optional leaves it engaged, so this reset is what ends the local key before the
  // wait below.
  dek.reset();
  auto stored = co_await runtime.blocking(std::move(open_and_store));
  if (!stored) co_return fetch_refused(std::move(stored.error()));
  co_return Result<void>{};
}

}  // namespace zarn
