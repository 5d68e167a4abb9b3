#include "vault/sync_run.hpp"

#include <algorithm>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "hosts/teams_view.hpp"
#include "settings/device_settings.hpp"
#include "vault/cloudlogs/cloud_log_upload.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/scope_sync.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/remote/vault_remote.hpp"
#include "vault/service_task.hpp"
#include "vault/teams/audit_upload.hpp"
#include "vault/teams/team_access.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_upkeep.hpp"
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

// What the team step leaves for the report.
struct SyncTeamOutcome {
  std::optional<Json> teams;
  std::vector<Json> team_ended;
};

// What the step gathers, added to the run's only when the whole step completes.
struct SyncTeamTally {
  std::vector<std::string> messages;
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  std::uint64_t conflicts = 0;
};

bool sync_team_refused_not_found(const SyncError& error) {
  const auto* remote = std::get_if<RemoteError>(&error.value);
  return remote && remote->kind == RemoteError::Kind::server &&
         remote->message.find("не знайдено") != std::string::npos;
}

// One pass over every team whose current key is held; true when a team asks for the keys again
// (a change refused as sealed under an old key, or a team the service no longer knows by that id).
asio::awaitable<bool> sync_team_pass(Runtime& runtime, ApplyContext& apply, const RemoteContext& remote,
                                     const VaultKeys& keys, const std::map<std::string, TeamAccess>& access,
                                     SyncTeamTally& tally) {
  bool refresh = false;
  for (const auto& [team_id, entry] : access) {
    if (!entry.keys.find(entry.key_version)) continue;
    std::map<std::int64_t, Key32> team_keys;
    for (const auto& [version, key] : entry.keys.keys) team_keys.emplace(version, key.copy());
    // Dropped, and its keys zeroed, as soon as the scope is done.
    const ScopeContext scope = team_scope(team_id, keys.ids_key, keys.hash_key, std::move(team_keys),
                                          entry.key_version, entry.role == "connect");
    std::optional<nlohmann::json> no_settings;  // a team scope carries none
    auto pass = scope_sync(runtime, std::move(no_settings), apply, remote, scope);
    auto result = co_await std::move(pass);
    if (!result) {
      if (sync_team_refused_not_found(result.error()))
        refresh = true;
      else
        tally.messages.push_back("команда: " + sync_error_display(result.error()));
      continue;
    }
    tally.pulled += result->pulled;
    tally.pushed += result->pushed;
    tally.conflicts += result->conflicts;
    for (std::string& m : result->out.messages) tally.messages.push_back(std::move(m));
    if (result->stale_key) refresh = true;
  }
  co_return refresh;
}

// The teams the cached view lists and the fresh one does not.
std::vector<TeamView> sync_teams_ended(const TeamsView& cached, const TeamsView& fresh) {
  std::vector<TeamView> ended;
  for (const TeamView& team : cached.teams)
    if (!teams_view_find(fresh, team.id)) ended.push_back(team);
  return ended;
}

Json sync_teams_view_json(const TeamsView& view) {
  std::string text;
  teams_view_to_json(view, text);
  return Json::parse(text, nullptr, false);
}

// The identity, the team list and keys, every team scope in at most two passes, and the cut-off
// of the teams that ended. A service without teams ("HTTP 404") adds no message.
asio::awaitable<SyncTeamOutcome> sync_team_steps(Runtime& runtime, const ManagedStates& states,
                                                 VaultState& vault, AppState& app, ApplyContext& apply,
                                                 const RemoteContext& remote,
                                                 const std::shared_ptr<const VaultKeys>& keys,
                                                 const TeamsView& cached, TeamHostPairs hosts,
                                                 SyncReport& report) {
  const auto note_failure = [&report](const std::string& text) {
    if (text.find("HTTP 404") == std::string::npos) report.errors.push_back("команди: " + text);
  };
  auto ensure = identity_ensure(runtime, vault, remote, keys);
  auto identity = co_await std::move(ensure);
  if (!identity) {
    note_failure(identity.error());
    co_return SyncTeamOutcome{};
  }

  SyncTeamTally tally;
  auto upkeep = team_keys_upkeep(runtime, states, app, vault, remote, **identity, tally.messages);
  auto teams = co_await std::move(upkeep);
  if (!teams) {
    note_failure(remote_error_display(teams.error()));
    co_return SyncTeamOutcome{};
  }
  auto first = sync_team_pass(runtime, apply, remote, *keys, teams->access, tally);
  if (co_await std::move(first)) {
    auto again = team_keys_upkeep(runtime, states, app, vault, remote, **identity, tally.messages);
    auto renewed = co_await std::move(again);
    if (!renewed) {
      note_failure(remote_error_display(renewed.error()));
      co_return SyncTeamOutcome{};
    }
    teams = std::move(renewed);
    // No third pass, whatever this one finds.
    auto second = sync_team_pass(runtime, apply, remote, *keys, teams->access, tally);
    (void)co_await std::move(second);
  }

  report.pulled += tally.pulled;
  report.pushed += tally.pushed;
  report.conflicts += tally.conflicts;
  for (std::string& m : tally.messages) report.errors.push_back(std::move(m));

  SyncTeamOutcome outcome;
  outcome.teams = sync_teams_view_json(teams->view);
  // Named first: the compiler must not move temporaries of a coroutine call byte by byte.
  std::vector<TeamView> ended_teams = sync_teams_ended(cached, teams->view);
  std::vector<DeletedTeam> deleted = teams->view.deleted;
  auto cutoff = team_cutoff_run(runtime, states, std::move(ended_teams), std::move(hosts), std::move(deleted),
                                teams->view.server_offset);
  const std::vector<TeamEnded> ended = co_await std::move(cutoff);
  const Json listed = team_ended_to_json(ended);
  for (const Json& e : listed) outcome.team_ended.push_back(e);
  co_return outcome;
}

// Only after a completed team step; without the identity pair the records wait for a later run.
asio::awaitable<void> sync_audit_upload_step(Runtime& runtime, VaultState& vault, AppState& app,
                                             const RemoteContext& remote,
                                             const std::shared_ptr<const VaultKeys>& keys,
                                             std::vector<std::string>& errors) {
  auto ensure = identity_ensure(runtime, vault, remote, keys);
  auto identity = co_await std::move(ensure);
  if (!identity) co_return;
  auto send = audit_outbox_send(runtime, app, remote, **identity, errors);
  co_await std::move(send);
}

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
  // Read before any item is applied: the cut-off works on what was there before this run.
  auto cached_task = [&app] { return app.db.with([](Database& db) { return teams_view_load(db); }); };
  const TeamsView cached = co_await runtime.blocking(std::move(cached_task));
  auto hosts_task = [&app] { return team_hosts_collect(app); };
  TeamHostPairs team_hosts = co_await runtime.blocking(std::move(hosts_task));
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

  auto team_step =
      sync_team_steps(runtime, states, vault, app, apply, *ctx, keys, cached, std::move(team_hosts), report);
  SyncTeamOutcome teams = co_await std::move(team_step);
  report.teams = std::move(teams.teams);
  report.team_ended = std::move(teams.team_ended);
  if (report.teams) {
    auto audit = sync_audit_upload_step(runtime, vault, app, *ctx, keys, report.errors);
    co_await std::move(audit);
  }
  auto cloud_logs = cloud_logs_upload_pass(runtime, states, app, vault, *ctx, keys, report.errors);
  co_await std::move(cloud_logs);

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
