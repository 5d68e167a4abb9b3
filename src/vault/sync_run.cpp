#include "vault/sync_run.hpp"

#include <algorithm>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "settings/device_settings.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/scope_sync.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/remote/vault_remote.hpp"
#include "vault/service_task.hpp"
#include "vault/vault_session.hpp"

namespace zarn {
namespace {

std::int64_t sync_now_seconds(const ManagedStates& states) {
  return std::max<std::int64_t>(0, clock_of(states)->unix_seconds());
}

Result<bool> sync_switched_on(AppState& app) {
  auto enabled = app.db.with([](Database& db) { return sync_state_get(db, "enabled"); });
  if (!enabled) return error_of(enabled);
  return *enabled && **enabled == "1";
}

// Gone from the service, of another account, or another vault than the one opened here. A
// record that is still this vault carries its mark forward, so that a password changed on one
// device and a recovery key made on another later do not add up to "both wraps changed".
Result<bool> sync_vault_gone(AppState& app, const VaultKeys& keys, const VaultInfo& info) {
  if (!info.exists || info.account_id != keys.account_id) return true;
  return app.db.with([&](Database& db) -> Result<bool> {
    const VaultMark now = vault_mark_of(info);
    auto stored = vault_mark_load(db);
    if (!stored) return error_of(stored);
    if (*stored && vault_mark_replaced(**stored, now)) return true;
    if (auto kept = vault_mark_store(db, now); !kept) return error_of(kept);
    return false;
  });
}

// Sync off and the vault's bookkeeping gone in one transaction: a failure leaves both as they were.
Result<void> sync_switch_off_gone(AppState& app) {
  return app.db.with([](Database& db) -> Result<void> {
    if (auto begun = db.exec_batch("BEGIN IMMEDIATE;"); !begun) return begun;
    auto done = [&]() -> Result<void> {
      if (auto off = sync_state_set(db, "enabled", "0"); !off) return off;
      if (auto cleared = vault_bookkeeping_clear(db); !cleared) return cleared;
      return db.exec_batch("COMMIT;");
    }();
    if (!done) (void)db.exec_batch("ROLLBACK;");
    return done;
  });
}

// Teams are not synced yet: the run answers as a service without teams, with no team view, no
// ended team and no message, and asks the service nothing for them.
struct SyncTeamOutcome {
  std::optional<Json> teams;
  std::vector<Json> team_ended;
};
SyncTeamOutcome sync_team_steps() { return {}; }

// Session logs do not go to the service: this step adds nothing to the run's messages.
void sync_cloud_logs_step(std::vector<std::string>&) {}

}  // namespace

Json sync_report_to_json(const SyncReport& report) {
  Json o;
  o["pulled"] = report.pulled;
  o["pushed"] = report.pushed;
  o["conflicts"] = report.conflicts;
  o["errors"] = report.errors;
  o["remote_settings"] = report.remote_settings ? Json::parse(report.remote_settings->dump()) : Json(nullptr);
  o["last_sync"] = report.last_sync;
  o["vault_gone"] = report.vault_gone;
  o["teams"] = report.teams ? *report.teams : Json(nullptr);
  o["team_ended"] = Json::array();
  for (const Json& t : report.team_ended) o["team_ended"].push_back(t);
  return o;
}

asio::awaitable<Result<SyncReport>> sync_run(Runtime& runtime, const ManagedStates& states, VaultState& vault,
                                             AppState& app, AuthState& auth,
                                             std::optional<nlohmann::json> settings) {
  auto on_task = service_task([&app] { return sync_switched_on(app); });
  auto on = co_await runtime.blocking(std::move(on_task));
  if (!on) co_return error_of(on);
  if (!*on) co_return std::unexpected(AppError::auth_error(std::string(kSyncOff)));

  // Held for the whole run: switching sync off meanwhile empties the slot, not this run's keys.
  const std::shared_ptr<const VaultKeys> keys = vault.keys();
  if (!keys) co_return std::unexpected(AppError::auth_error(std::string(kSyncVaultLocked)));

  auto held = vault.sync_lock.try_hold();
  if (!held) co_return std::unexpected(AppError::auth_error(std::string(kSyncBusy)));

  auto ctx_task = service_task([&states, &auth] { return remote_context_require(states, auth); });
  auto ctx = co_await runtime.blocking(std::move(ctx_task));
  if (!ctx) co_return error_of(ctx);

  auto probe = vault_remote_get(runtime, *ctx);
  auto info = co_await std::move(probe);
  if (!info) co_return std::unexpected(AppError::auth_error(remote_error_display(info.error())));

  auto gone_task = service_task([&app, &keys, &info] { return sync_vault_gone(app, *keys, *info); });
  auto gone = co_await runtime.blocking(std::move(gone_task));
  if (!gone) co_return error_of(gone);
  if (*gone) {
    auto off_task = service_task([&app] { return sync_switch_off_gone(app); });
    if (auto off = co_await runtime.blocking(std::move(off_task)); !off) co_return error_of(off);
    auto forget = [&states, &keys] {
      vault_key_forget(states, keys->account_id);
      return true;
    };
    co_await runtime.blocking(std::move(forget));
    vault_keys_clear(vault);
    SyncReport report;
    report.vault_gone = true;
    co_return report;
  }

  StoreHostSecrets secrets(states);
  ApplyContext apply{vault.keys_dir, app.db, secrets, app.known_hosts_path};
  SyncReport report;
  {
    // Dropped, and its keys zeroed, as soon as the scope is done.
    const ScopeContext personal = new_unlocked_vault(*keys);
    RemoteContext remote = *ctx;
    auto pass = scope_sync(runtime, std::move(settings), apply, std::move(remote), personal);
    auto result = co_await std::move(pass);
    if (!result) co_return std::unexpected(AppError::auth_error(sync_error_display(result.error())));
    report.errors = std::move(result->out.messages);
    report.remote_settings = std::move(result->out.settings);
    report.pulled = result->pulled;
    report.pushed = result->pushed;
    report.conflicts = result->conflicts;
  }

  const std::string stamp = std::to_string(sync_now_seconds(states));
  auto stamp_task = [&app, &stamp] {
    return app.db.with([&](Database& db) { return sync_state_set(db, "last_sync", stamp); });
  };
  auto stamped = co_await runtime.blocking(std::move(stamp_task));
  if (!stamped) co_return std::unexpected(AppError::auth_error(stamped.error().message));

  SyncTeamOutcome teams = sync_team_steps();
  report.teams = std::move(teams.teams);
  report.team_ended = std::move(teams.team_ended);
  sync_cloud_logs_step(report.errors);

  report.last_sync = sync_now_seconds(states);
  co_return report;
}

Result<void> sync_enabled_set(VaultState& vault, AppState& app, bool enabled) {
  auto written =
      app.db.with([&](Database& db) { return sync_state_set(db, "enabled", enabled ? "1" : "0"); });
  if (!written) return written;
  if (!enabled) vault_keys_clear(vault);
  return {};
}

}  // namespace zarn
