#include "vault/teams/team_access.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/connection.hpp"
#include "ssh/terminal_session.hpp"
#include "tunnels/agent_ports.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

// The service's time of the last team list that carried one, and the boot clock then.
struct ServerTimeAnchor {
  std::int64_t server_now = 0;
  std::chrono::nanoseconds received_at{0};
};

std::mutex& server_time_anchor_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<ServerTimeAnchor>& server_time_anchor() {
  static std::optional<ServerTimeAnchor> anchor;
  return anchor;
}

// One unresponsive server may hold its own close this long, never the others'.
constexpr auto kCutoffCloseLimit = std::chrono::seconds(5);
constexpr auto kCutoffClosePoll = std::chrono::milliseconds(20);

// Whether a session handed its close on has finished it: an SSH connection and its hops have
// ended; a telnet session stops its tasks at once.
bool cutoff_close_done(const LiveSession& session) {
  if (session.kind() != SessionKind::ssh) return true;
  const auto& ssh = static_cast<const SshSession&>(session);
  if (ssh.handle.client && ssh.handle.client->is_open()) return false;
  return std::ranges::none_of(ssh.handle.jump_hops, [](const auto& hop) { return hop && hop->is_open(); });
}

// Takes the sessions of `host_ids` out of the registry one at a time and closes them after, all
// at once, so a stopped server delays nobody else's end; waits for the closes up to the limit.
asio::awaitable<void> cutoff_sessions_close(asio::any_io_executor executor, SessionRegistry& sessions,
                                            const std::vector<std::string>& host_ids) {
  std::vector<std::string> ids;
  for (const auto& id : sessions.ids()) {
    auto host = sessions.host_of(id);
    if (host && std::ranges::find(host_ids, *host) != host_ids.end()) ids.push_back(id);
  }
  std::vector<std::shared_ptr<LiveSession>> closing;
  for (const auto& id : ids) {
    sessions.forget_host(id);
    auto session = sessions.take(id);
    if (!session) continue;  // ended meanwhile
    if (session->kind() == SessionKind::ssh) agent_ports_close_session(id);
    session->close();
    closing.push_back(std::move(session));
  }
  if (closing.empty()) co_return;
  asio::steady_timer timer(executor);
  const auto deadline = std::chrono::steady_clock::now() + kCutoffCloseLimit;
  while (std::chrono::steady_clock::now() < deadline &&
         !std::ranges::all_of(closing, [](const auto& s) { return cutoff_close_done(*s); })) {
    timer.expires_after(kCutoffClosePoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void server_time_anchor_set(const Clock& clock, std::int64_t server_now) {
  const auto at = clock.boot_time();
  std::lock_guard lock(server_time_anchor_mutex());
  server_time_anchor() = ServerTimeAnchor{server_now, at};
}

std::int64_t trusted_now(const Clock& clock, std::int64_t server_offset) {
  const std::int64_t candidate = std::max<std::int64_t>(0, clock.unix_seconds()) + server_offset;
  const auto boot = clock.boot_time();
  std::lock_guard lock(server_time_anchor_mutex());
  const auto& anchor = server_time_anchor();
  if (!anchor) return candidate;
  const auto elapsed = std::max(boot - anchor->received_at, std::chrono::nanoseconds(0));
  const std::int64_t floor =
      anchor->server_now + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return std::max(candidate, floor);
}

std::vector<TeamView> teams_expired(const std::vector<TeamView>& teams, std::int64_t now) {
  std::vector<TeamView> out;
  for (const auto& team : teams)
    if (team.expires_at && *team.expires_at <= now) out.push_back(team);
  return out;
}

TeamHostPairs team_hosts_collect(AppState& app) {
  auto hosts = app.db.with([](Database& db) { return hosts_list(db); });
  TeamHostPairs pairs;
  if (!hosts) return pairs;
  for (auto& host : *hosts)
    if (host.team_id) pairs.emplace_back(std::move(host.id), std::move(*host.team_id));
  return pairs;
}

asio::awaitable<std::vector<TeamEnded>> team_cutoff_run(Runtime& runtime, const ManagedStates& states,
                                                        std::vector<TeamView> ended, TeamHostPairs pairs,
                                                        std::vector<DeletedTeam> deleted,
                                                        std::int64_t server_offset) {
  const std::int64_t now = trusted_now(*clock_of(states), server_offset);
  auto sessions = states.get<SessionRegistry>();
  auto tunnels = states.get<TunnelRegistry>();
  std::vector<TeamEnded> out;
  out.reserve(ended.size());
  for (auto& team : ended) {
    TeamEnded record;
    record.team_id = team.id;
    record.name = std::move(team.name);
    for (const auto& [host_id, team_id] : pairs)
      if (team_id == team.id) record.host_ids.push_back(host_id);
    if (!record.host_ids.empty()) {
      if (sessions) co_await cutoff_sessions_close(runtime.executor(), *sessions, record.host_ids);
      if (tunnels)
        for (const auto& host_id : record.host_ids) tunnels_stop_for_host(*tunnels, host_id);
    }
    auto gone = std::ranges::find(deleted, team.id, &DeletedTeam::team_id);
    if (gone != deleted.end()) {
      record.deleted_by = gone->by;
      record.deleted_reason = gone->reason;
    } else {
      // A team that left the list within seconds of its end ran out rather than went.
      record.expired = team.expires_at && *team.expires_at <= now + 5;
    }
    out.push_back(std::move(record));
  }
  co_return out;
}

Json team_ended_to_json(const std::vector<TeamEnded>& ended) {
  Json out = Json::array();
  for (const auto& team : ended) {
    Json row = Json::object();
    row["team_id"] = team.team_id;
    row["name"] = team.name;
    row["expired"] = team.expired;
    row["host_ids"] = team.host_ids;
    row["deleted_by"] = team.deleted_by ? Json(*team.deleted_by) : Json(nullptr);
    row["deleted_reason"] = team.deleted_reason ? Json(*team.deleted_reason) : Json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace zarn
