#include "vault/cloudlogs/cloud_log_upload.hpp"

#include <sodium.h>

#include <fstream>
#include <optional>
#include <set>
#include <utility>

#include "core/runtime.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/cloudlogs/cloud_log_wire.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

// Nonce and tag around the sealed text.
constexpr std::size_t kCloudUploadSealOverhead = 40;

// One log made ready to go: the sealed body and meta, or the text that keeps it here.
struct CloudLogReady {
  std::optional<std::string> problem;
  std::vector<std::uint8_t> body;
  std::string meta_b64;
  std::optional<CloudLogTeam> team;
};

CloudLogReady cloud_upload_problem(std::string text) {
  CloudLogReady r;
  r.problem = std::move(text);
  return r;
}

// Reads, compresses and seals one log; the only place its text is held in the clear.
CloudLogReady cloud_upload_prepare(const std::filesystem::path& logs_dir, const LogEntry& entry,
                                   const VaultKeys& vault, const TeamLogKeys& teams, std::size_t max_sealed) {
  auto path = log_path(logs_dir, entry.id);
  if (!path) return cloud_upload_problem(std::string(kCloudLogBad));
  const std::string too_large = engine_detail::fill(kCloudLogsTooLarge, entry.host);
  if (max_sealed < kCloudUploadSealOverhead) return cloud_upload_problem(too_large);
  // Stops as soon as the stream outgrows what a sealed body may weigh.
  auto compressed = cloud_log_gzip_file(*path, max_sealed - kCloudUploadSealOverhead);
  if (!compressed)
    return cloud_upload_problem(compressed.error() == GzipFail::too_large ? too_large
                                                                          : std::string(kCloudLogGone));
  const Key32 dek = key_random();
  CloudLogReady ready;
  ready.body = cloud_log_body_seal(dek, entry.id, *compressed);
  sodium_memzero(compressed->data(), compressed->size());
  *compressed = {};
  if (ready.body.size() > max_sealed) return cloud_upload_problem(too_large);

  Meta meta;
  meta.dek = base64_encode(dek.span());
  meta.host = entry.host;
  meta.host_id = entry.host_id;
  meta.kind = entry.kind;
  meta.started = entry.started;
  meta.ended = entry.ended;
  meta.bytes = entry.bytes;
  meta.who = entry.who;
  std::vector<std::uint8_t> sealed_meta;
  if (!entry.team_id) {
    sealed_meta = cloud_log_meta_seal(LogSealContext::personal(vault), entry.id, meta);
  } else {
    auto team = teams.find(*entry.team_id);
    const Key32* key = team == teams.end() ? nullptr : team->second.keys.find(team->second.key_version);
    if (!key) return cloud_upload_problem(std::string(kCloudLogsTeamNoKey));
    const std::int64_t version = team->second.key_version;
    sealed_meta = cloud_log_meta_seal(LogSealContext::team(*entry.team_id, version, *key), entry.id, meta);
    ready.team = CloudLogTeam{*entry.team_id, version};
  }
  ready.meta_b64 = base64_encode(sealed_meta);
  return ready;
}

// Adds what a refused upload says and tells whether the loop ends with it: a session that is
// no longer valid, no connection, a full store and a service without cloud logs end it for
// every later log too.
bool cloud_upload_refused_stops(const RemoteError& error, std::vector<std::string>& texts) {
  const std::string failed = engine_detail::fill(kCloudLogsFailed, remote_error_display(error));
  switch (error.kind) {
    case RemoteError::Kind::session_invalid:
    case RemoteError::Kind::network:
      vec_push_unique(texts, failed);
      return true;
    case RemoteError::Kind::conflict:
      // Sealed under a key version the team has moved past: a later run seals it afresh.
      if (error.message != "stale_key") vec_push_unique(texts, failed);
      return false;
    case RemoteError::Kind::server:
      break;
  }
  // A front proxy answers a body over its limit with a bare 413.
  if (error.message == "quota" || error.message.find("413") != std::string::npos) {
    vec_push_unique(texts, std::string(kCloudLogsQuota));
    return true;
  }
  if (error.message.find("HTTP 404") != std::string::npos) {
    vec_push_unique(texts, std::string(kCloudLogsUnsupported));
    return true;
  }
  vec_push_unique(texts, failed);
  return false;
}

asio::awaitable<bool> cloud_upload_enabled(Runtime& runtime, AppState& app) {
  auto task = [&app] { return logs_cloud_enabled(app); };
  const bool on = co_await runtime.blocking(std::move(task));
  co_return on;
}

asio::awaitable<std::vector<LogEntry>> cloud_upload_listed(Runtime& runtime, std::shared_ptr<LogState> logs) {
  auto task = [logs] { return logs ? cloud_logs_pending(*logs) : std::vector<LogEntry>{}; };
  auto pending = co_await runtime.blocking(std::move(task));
  co_return pending;
}

asio::awaitable<void> cloud_upload_error_store(Runtime& runtime, AppState& app, std::string text) {
  auto task = [&app, text = std::move(text)] {
    // A failed write leaves the last pass's outcome; the texts still reach the run.
    (void)app.db.with([&](Database& db) { return sync_state_set(db, "logs_cloud_error", text); });
    return true;
  };
  co_await runtime.blocking(std::move(task));
}

}  // namespace

asio::awaitable<TeamLogKeys> team_log_keys_load(Runtime& runtime, const RemoteContext& ctx,
                                                std::shared_ptr<const IdentityKeyPair> identity) {
  if (!identity) co_return TeamLogKeys{};
  auto fetch = teams_fetch(runtime, ctx);
  auto listed = co_await std::move(fetch);
  if (!listed) co_return TeamLogKeys{};
  auto unwrap = [&listed, identity] {
    TeamLogKeys keys;
    for (const TeamInfo& team : listed->teams)
      keys.insert_or_assign(team.id, TeamLogKey{team.key_version, team_keys_unwrap(team, *identity)});
    return keys;
  };
  TeamLogKeys keys = co_await runtime.blocking(std::move(unwrap));
  co_return keys;
}

std::vector<LogEntry> cloud_logs_pending(const LogState& logs) {
  // A copy, so the set's lock is not held while the folder is read.
  const std::set<std::string> open =
      logs.open ? logs.open->read([](const std::set<std::string>& ids) { return ids; })
                : std::set<std::string>{};
  std::vector<LogEntry> pending;
  for (LogEntry& entry : logs_list_all(logs))
    if (entry.cloud == "pending" && !open.contains(entry.id)) pending.push_back(std::move(entry));
  return pending;
}

void cloud_log_mark_uploaded(const std::filesystem::path& logs_dir, std::string_view id) {
  if (!log_id_valid(id)) return;
  std::ofstream marker(logs_dir / (std::string(id) + ".up"), std::ios::binary | std::ios::trunc);
}

void vec_push_unique(std::vector<std::string>& list, std::string text) {
  for (const std::string& t : list)
    if (t == text) return;
  list.push_back(std::move(text));
}

asio::awaitable<void> cloud_logs_upload_pass(Runtime& runtime, const ManagedStates& states, AppState& app,
                                             VaultState& vault, const RemoteContext& ctx,
                                             std::shared_ptr<const VaultKeys> keys,
                                             std::vector<std::string>& errors) {
  const std::shared_ptr<LogState> logs = states.get<LogState>();
  bool on = co_await cloud_upload_enabled(runtime, app);
  std::vector<LogEntry> pending;
  if (on) pending = co_await cloud_upload_listed(runtime, logs);
  if (!on || pending.empty() || !keys) {
    co_await cloud_upload_error_store(runtime, app, {});
    co_return;
  }

  // Without an identity team logs find no key; personal logs go all the same.
  auto ensure = identity_ensure(runtime, vault, ctx, keys);
  auto identity = co_await std::move(ensure);
  std::shared_ptr<const IdentityKeyPair> pair = identity ? *identity : nullptr;

  on = co_await cloud_upload_enabled(runtime, app);
  if (!on) co_return;
  pending = co_await cloud_upload_listed(runtime, logs);
  if (pending.empty()) {
    co_await cloud_upload_error_store(runtime, app, {});
    co_return;
  }

  TeamLogKeys teams;
  bool any_team = false;
  for (const LogEntry& e : pending) any_team = any_team || e.team_id.has_value();
  if (any_team) {
    auto load = team_log_keys_load(runtime, ctx, pair);
    teams = co_await std::move(load);
  }

  const auto placed = states.get<CloudLogLimits>();
  const CloudLogLimits limits = placed ? *placed : CloudLogLimits{};
  const std::shared_ptr<Clock> clock = clock_of(states);
  const auto start = clock->steady_now();
  std::vector<std::string> texts;
  for (const LogEntry& entry : pending) {
    const auto now = clock->steady_now();
    // A clock that went back counts as no time; exactly the budget still lets one more go.
    if (now > start && now - start > limits.budget) break;
    auto prepare = [&logs, &entry, &keys, &teams, max = limits.max_sealed] {
      return cloud_upload_prepare(logs->logs_dir, entry, *keys, teams, max);
    };
    CloudLogReady ready = co_await runtime.blocking(std::move(prepare));
    if (ready.problem) {
      vec_push_unique(texts, std::move(*ready.problem));
      continue;
    }
    // Moved on: only this log's sealed body is held while it goes.
    auto upload = cloud_log_upload(runtime, ctx, entry.id, std::move(ready.team), std::move(ready.meta_b64),
                                   std::move(ready.body));
    auto sent = co_await std::move(upload);
    if (sent) {
      auto mark = [&logs, &entry] {
        cloud_log_mark_uploaded(logs->logs_dir, entry.id);
        return true;
      };
      co_await runtime.blocking(std::move(mark));
      continue;
    }
    if (cloud_upload_refused_stops(sent.error(), texts)) break;
  }

  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : "; ") + t;
  co_await cloud_upload_error_store(runtime, app, std::move(joined));
  for (std::string& t : texts) errors.push_back(std::move(t));
}

}  // namespace zarn
