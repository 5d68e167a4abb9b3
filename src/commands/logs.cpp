// The session logs: recording switch and retention, the list, reading, search, export, the
// logs folder in the file manager, and their cloud side: the cloud switch, deleting a log here
// and on the service, and who in a team sees the team's logs.
#include <algorithm>
#include <set>
#include <system_error>

#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "logs/log_search.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "platform/open_url.hpp"
#include "sessions/session_log_tee.hpp"
#include "settings/device_settings.hpp"
#include "vault/cloudlogs/cloud_log_fetch.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/service_task.hpp"
#include "vault/teams/team_context.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using json = Json;

// Serves the session logs to the page, both the files in the logs folder and their sealed copies
// on the service. Local listing, reading and search go to blocking workers with their own copies
// of the log state, while the switches live in the database as device settings. Cloud handlers
// first open a service context, then send a request or unseal what came back. Deletion joins the
// two sides: the local header and upload marker decide whether the service must be asked, and
// where it must, the file goes only after the service agrees or no longer has the log.
constexpr std::uint64_t kMinDays = 1;
constexpr std::uint64_t kMaxDays = 3650;

AppError invalid(std::string text) { return AppError::invalid_error(std::move(text)); }

// An absent value becomes an explicit null, so the field is present in the reply either way.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json entry_json(const LogEntry& e) {
  json out{{"id", e.id},           {"host", e.host},   {"host_id", e.host_id}, {"kind", e.kind},
           {"started", e.started}, {"ended", e.ended}, {"bytes", e.bytes}};
  log_who_serialize(out, e.who);
  out["cloud"] = optional_text(e.cloud);
  out["team_id"] = optional_text(e.team_id);
  return out;
}

// Counts by walking the listing on each call, with no stored total that could drift from the
// folder. The retention period and the switch come from the database.
Result<json> logs_status(Invocation& call) {
  AppState& app = call.state<AppState>();
  std::uint64_t count = 0, bytes = 0;
  for (const auto& e : logs_list_all(call.state<LogState>())) {
    ++count;
    bytes += e.bytes;
  }
  const bool enabled = logs_enabled_setting(app);
  const std::uint32_t days = app.db.with([](Database& db) { return read_logs_days(db); });
  return json{{"enabled", enabled}, {"days", days}, {"count", count}, {"bytes", bytes}};
}

asio::awaitable<Result<json>> logs_set(Invocation call) {
  AppState& app = call.state<AppState>();
  const bool enabled = call.args.boolean("enabled");
  // Keeps the period between the two limits before it is stored: 0 days becomes 1, and 5000
  // becomes 3650. Without the lower limit a zero would go straight to the pruning below.
  const auto days =
      static_cast<std::uint32_t>(std::clamp(call.args.unsigned_number("days"), kMinDays, kMaxDays));
  auto stored = app.db.with([&](Database& db) -> Result<void> {
    if (auto r = set_device_setting(db, "logs_enabled", enabled ? "1" : "0"); !r) return r;
    return set_device_setting(db, "logs_days", std::to_string(days));
  });
  if (!stored) co_return std::unexpected(stored.error());
  // The new period applies at once; what the pass does is not the answer's concern.
  auto prune = [logs = call.state<LogState>(), days, now = clock_of(call.states)->unix_seconds()] {
    return logs_prune(logs, days, now);
  };
  try {
    co_await call.runtime.blocking(std::move(prune));
  } catch (const std::exception&) {
  }
  co_return nullptr;
}

asio::awaitable<Result<json>> logs_list(Invocation call) {
  auto list = [logs = call.state<LogState>()] { return logs_list_all(logs); };
  json out = json::array();
  try {
    for (const auto& e : co_await call.runtime.blocking(std::move(list))) out.push_back(entry_json(e));
  } catch (const std::exception&) {
    // An exception may come when some rows are already in the array. It is emptied again, so the
    // page gets either the full list or none, never a part.
    out = json::array();
  }
  co_return out;
}

asio::awaitable<Result<json>> logs_read(Invocation call) {
  // The folder and the id are copied into the job, so the worker needs nothing from the invocation
  // while it reads.
  auto read = [dir = call.state<LogState>().logs_dir, id = call.args.text("id")] {
    return log_read(dir, id);
  };
  try {
    auto got = co_await call.runtime.blocking(std::move(read));
    if (!got) co_return std::unexpected(invalid(got.error()));
    co_return json{{"text", got->text}, {"truncated", got->truncated}};
  } catch (const std::exception& e) {
    co_return std::unexpected(invalid(e.what()));
  }
}

asio::awaitable<Result<json>> search_logs(Invocation call) {
  LogSearchQuery query{call.args.text("query"), call.args.boolean("regex"),
                       call.args.boolean("caseSensitive"), call.args.optional_text("hostId")};
  // An empty query ends here with no hits, before a worker is taken or a log opened.
  if (query.query.empty()) co_return json::array();
  auto search = [logs = call.state<LogState>(), query = std::move(query)] {
    return logs_search(logs, query);
  };
  try {
    auto hits = co_await call.runtime.blocking(std::move(search));
    // A search that returns an error is reported as a faulty expression, whatever its own text
    // was. Exceptions keep their message and are handled below.
    if (!hits) co_return std::unexpected(invalid("Помилка у виразі"));
    json out = json::array();
    for (const auto& h : *hits) {
      // The page marks these and runs no pattern of its own.
      json marks = json::array();
      // A mark becomes a pair of start and end: one from 4 to 9 is sent as [4, 9].
      for (const auto& m : h.marks) marks.push_back(json::array({m.start, m.end}));
      out.push_back(json{{"id", h.id},
                         {"host", h.host},
                         {"started", h.started},
                         {"line", h.line},
                         {"text", h.text},
                         {"marks", std::move(marks)}});
    }
    co_return out;
  } catch (const std::exception& e) {
    co_return std::unexpected(invalid(e.what()));
  }
}

// Copies one log to the path the page gave, on the calling thread; the store's own message is
// passed on when that fails.
Result<json> logs_export(Invocation& call) {
  const auto& dir = call.state<LogState>().logs_dir;
  if (auto done = log_export(dir, call.args.text("id"), call.args.text("path")); !done)
    return std::unexpected(invalid(done.error()));
  return nullptr;
}

Result<json> logs_open_folder(Invocation& call) {
  const fs::path& dir = call.state<LogState>().logs_dir;
  std::error_code ec;
  // Made here first, the folder is the user's alone, as the session logs make it.
  if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return std::unexpected(invalid(ec.message()));
  // The program places the system's opener (no shell: the path goes as one argument, taken
  // literally); tests place a recording one.
  const auto opener = call.states.get<platform::UrlOpener>();
  if (!opener) return std::unexpected(invalid("Не вдалося відкрити теку: no file manager"));
  if (auto opened = opener->open(dir.string()); !opened)
    return std::unexpected(invalid("Не вдалося відкрити теку: " + opened.error()));
  return nullptr;
}

// Turning uploads on needs synchronisation to be on already, and a missing setting counts as off.
// Turning them off has no such condition. The check and the write share one turn at the database,
// so the switch cannot change between them.
Result<json> logs_cloud_set(Invocation& call) {
  const bool enabled = call.args.boolean("enabled");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    if (enabled) {
      auto sync = sync_state_get(db, "enabled");
      if (!sync) return error_of(sync);
      if (!*sync || **sync != "1")
        return std::unexpected(AppError::auth_error(std::string(kCloudLogsNeedSync)));
      if (auto r = set_device_setting(db, "logs_cloud", "1"); !r) return error_of(r);
      return nullptr;
    }
    if (auto r = set_device_setting(db, "logs_cloud", "0"); !r) return error_of(r);
    // Nothing goes up any more, so the last upload's complaint is stale.
    if (auto r = sync_state_set(db, "logs_cloud_error", ""); !r) return error_of(r);
    return nullptr;
  });
}

Result<json> logs_cloud_status(Invocation& call) {
  // The three raw settings, each empty when nothing has been stored. They are read in one turn at
  // the database, so that the reply does not mix values from before and after a change.
  struct Stored {
    std::optional<std::string> sync, cloud, error;
  };
  auto stored = call.state<AppState>().db.with([](Database& db) -> Result<Stored> {
    auto sync = sync_state_get(db, "enabled");
    if (!sync) return error_of(sync);
    auto cloud = device_setting_get(db, "logs_cloud");
    if (!cloud) return error_of(cloud);
    auto error = sync_state_get(db, "logs_cloud_error");
    if (!error) return error_of(error);
    return Stored{std::move(*sync), std::move(*cloud), std::move(*error)};
  });
  if (!stored) return error_of(stored);
  const std::size_t pending = cloud_logs_pending(call.state<LogState>()).size();
  // An empty optional is not equal to "1", so settings that were never written read as off, and a
  // missing complaint becomes an empty text.
  return json{{"enabled", stored->cloud == "1"},
              {"available", stored->sync == "1"},
              {"pending", pending},
              {"error", stored->error.value_or("")}};
}

constexpr std::string_view kTeamLogDeleteRefused =
    "Журнал команди може видалити лише власник або адмін команди";

// What the logs folder holds of one id.
struct LocalLogCopy {
  bool present = false;
  std::optional<CloudTag> cloud;
  bool uploaded = false;
};

// Looks up one log by id. An id with no valid path and a file whose header cannot be read both
// come back as no local copy, which sends the caller to the service.
LocalLogCopy local_copy_of(const fs::path& dir, std::string_view id) {
  LocalLogCopy out;
  const auto path = log_path(dir, id);
  if (!path) return out;
  auto header = log_header_read(*path);
  if (!header) return out;
  out.present = true;
  out.cloud = std::move(header->cloud);
  std::error_code ec;
  // The marker lies beside the log: for the id abc it is a file named abc.up. If its presence
  // cannot be determined, the log counts as not uploaded.
  out.uploaded = fs::exists(dir / (std::string(id) + ".up"), ec);
  return out;
}

// Decides from the team data held in the local database, without asking the service. A team that
// is not found there gives no right to delete.
bool team_role_deletes(AppState& app, const std::string& team_id) {
  return app.db.with([&](Database& db) {
    const TeamsView view = teams_view_load(db);
    const TeamView* team = teams_view_find(view, team_id);
    return team && (team->role == "owner" || team->role == "admin");
  });
}

// Recognises the service's refusal by a phrase in its message, and replaces it with the text used
// for the local check. A change of wording on the service would make this fall back to the general
// error text.
std::string delete_refusal(const RemoteError& error) {
  if (error.kind == RemoteError::Kind::server && error.message.find("власник або адмін") != std::string::npos)
    return std::string(kTeamLogDeleteRefused);
  return remote_error_display(error);
}

// A log the service does not know counts as deleted, so repeating a deletion that was cut short
// can still remove the local file. The test depends on the message text, either the phrase or the
// HTTP 404 in it.
bool deleted_already(const RemoteError& error) {
  return error.kind == RemoteError::Kind::server && (error.message.find("не знайдено") != std::string::npos ||
                                                     error.message.find("HTTP 404") != std::string::npos);
}

asio::awaitable<std::expected<void, std::string>> log_delete_on_pool(Runtime& runtime, fs::path dir,
                                                                     std::string id) {
  auto remove = [dir = std::move(dir), id = std::move(id)] { return log_delete(dir, id); };
  co_return co_await runtime.blocking(std::move(remove));
}

// One log, here and on the service: a log that never went up is only removed here; one the
// service holds goes there first, and the local copy stays when the service says no.
asio::awaitable<std::expected<void, std::string>> cloud_log_delete(Runtime& runtime,
                                                                   const std::optional<RemoteContext>& ctx,
                                                                   AppState& app, fs::path dir,
                                                                   std::string id) {
  auto look = [dir, id] { return local_copy_of(dir, id); };
  const LocalLogCopy local = co_await runtime.blocking(std::move(look));
  if (local.present && !local.cloud) co_return co_await log_delete_on_pool(runtime, dir, id);
  // The role is checked before the upload marker, so an ordinary member cannot remove a team's log
  // even while it is still waiting to go up.
  if (local.present && local.cloud->team_id) {
    auto role = [&app, team = *local.cloud->team_id] { return team_role_deletes(app, team); };
    if (!co_await runtime.blocking(std::move(role)))
      co_return std::unexpected(std::string(kTeamLogDeleteRefused));
  }
  // Tagged for the cloud but never uploaded: the service holds nothing, so the file is removed
  // here, with no session needed.
  if (local.present && !local.uploaded) co_return co_await log_delete_on_pool(runtime, dir, id);
  // What is left has either been uploaded or has no copy here, so the service must be asked and a
  // session is required.
  if (!ctx) co_return std::unexpected("Спершу увійдіть через Google");
  // An id becomes part of a path only once it is known to be one.
  if (!log_id_valid(id)) co_return std::unexpected(std::string(kCloudLogBad));
  auto request = remote_request(runtime, *ctx, "DELETE", "/v1/logs/" + path_segment_encode(id), std::nullopt);
  auto sent = co_await std::move(request);
  // For an uploaded log, a 404 goes on to remove the local file, while an HTTP 500 returns here
  // and the file stays, so the two sides do not part.
  if (!sent && !deleted_already(sent.error())) co_return std::unexpected(delete_refusal(sent.error()));
  if (!local.present) co_return std::expected<void, std::string>{};
  co_return co_await log_delete_on_pool(runtime, dir, id);
}

// The service context when there is a stored session; deleting local logs needs none.
asio::awaitable<std::optional<RemoteContext>> optional_remote(Invocation& call) {
  auto open = [&states = call.states, &auth = call.state<AuthState>()] {
    try {
      auto ctx = remote_context_require(states, auth);
      return ctx ? std::optional<RemoteContext>(std::move(*ctx)) : std::nullopt;
    } catch (const std::exception&) {
      return std::optional<RemoteContext>();
    }
  };
  co_return co_await call.runtime.blocking(std::move(open));
}

asio::awaitable<Result<json>> logs_delete(Invocation call) {
  // The context stays in this frame because the deletion takes it by reference and uses it across
  // its suspensions.
  const auto ctx = co_await optional_remote(call);
  auto removing = cloud_log_delete(call.runtime, ctx, call.state<AppState>(), call.state<LogState>().logs_dir,
                                   call.args.text("id"));
  auto done = co_await std::move(removing);
  if (!done) co_return std::unexpected(invalid(done.error()));
  co_return nullptr;
}

// Deletes the listed logs with one service context opened at the start, and answers with the
// number that went: of 5 logs with one refused, the reply is 4. Logs that exist only on the
// service are not in the local listing and are not touched.
asio::awaitable<Result<json>> logs_delete_all(Invocation call) {
  const auto ctx = co_await optional_remote(call);
  const LogState& logs = call.state<LogState>();
  auto list = [logs] { return logs_list_all(logs); };
  std::uint64_t gone = 0;
  // One after another, in listing order; a log that cannot go stays and is not counted.
  for (const auto& entry : co_await call.runtime.blocking(std::move(list))) {
    auto removing = cloud_log_delete(call.runtime, ctx, call.state<AppState>(), logs.logs_dir, entry.id);
    if (co_await std::move(removing)) ++gone;
  }
  co_return json(gone);
}

// Joins two sources in one row: the host, times and bytes come from the unsealed description,
// while the author, rights, size and upload time come from the service's record. The two sizes are
// therefore separate figures.
json cloud_row(const CloudLog& log, const Meta& meta, bool local) {
  json row{{"id", log.id},       {"host", meta.host},       {"host_id", meta.host_id},
           {"kind", meta.kind},  {"started", meta.started}, {"ended", meta.ended},
           {"bytes", meta.bytes}};
  log_who_serialize(row, meta.who);
  row["team_id"] = optional_text(log.team_id);
  row["author"] = log.author;
  row["mine"] = log.mine;
  row["can_delete"] = log.can_delete;
  row["local"] = local;
  row["size"] = log.size;
  row["uploaded_at"] = log.created_at;
  return row;
}

// Lists the logs on the service. Their descriptions arrive sealed, so the account's keys are
// opened first and team keys are added when needed; each row is then marked by whether a local log
// has the same id.
asio::awaitable<Result<json>> logs_cloud_list(Invocation call) {
  auto opening = cloud_log_call_open(call.runtime, call.states, call.state<AppState>(),
                                     call.state<VaultState>(), call.state<AuthState>());
  auto cloud = co_await std::move(opening);
  if (!cloud) co_return error_of(cloud);
  auto listing = cloud_logs_fetch(call.runtime, cloud->remote);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(remote_error_to_app_error(std::move(listed.error())));
  TeamLogKeys teams;
  // Team keys cost another load from the service, so they are fetched only when at least one
  // listed log belongs to a team. Otherwise the set stays empty.
  if (std::ranges::any_of(listed->logs, [](const CloudLog& l) { return l.team_id.has_value(); })) {
    auto loading = team_log_keys_load(call.runtime, cloud->remote, cloud->identity);
    teams = co_await std::move(loading);
  }
  // The ids are gathered once into a set, so the loop below looks each log up there and does not
  // list the folder again for every row.
  auto local_ids = [logs = call.state<LogState>()] {
    std::set<std::string> ids;
    for (auto& e : logs_list_all(logs)) ids.insert(std::move(e.id));
    return ids;
  };
  const std::set<std::string> local = co_await call.runtime.blocking(std::move(local_ids));
  json rows = json::array();
  std::uint64_t unreadable = 0;
  for (const CloudLog& log : listed->logs) {
    const std::optional<Meta> meta = cloud_log_meta_unseal(log, *cloud->keys, teams);
    // A log whose description cannot be unsealed is counted, not shown, and does not fail the
    // list: with 10 logs and 2 such, the reply has 8 rows and unreadable is 2.
    if (!meta) {
      ++unreadable;
      continue;
    }
    rows.push_back(cloud_row(log, *meta, local.contains(log.id)));
  }
  co_return json{{"logs", std::move(rows)}, {"keep_days", listed->keep_days}, {"unreadable", unreadable}};
}

asio::awaitable<Result<json>> logs_cloud_fetch(Invocation call) {
  auto fetching = cloud_log_fetch(call.runtime, call.states, call.state<AppState>(), call.state<VaultState>(),
                                  call.state<AuthState>(), call.args.text("id"));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return error_of(fetched);
  // Success is answered with null: the fetched log itself is not part of the reply.
  co_return nullptr;
}

// Sets whether a whole team sees its logs. The cloud log requirement, the session and the team
// path are checked in turn, each ending the call with its own error, so the request is sent only
// when all three hold.
asio::awaitable<Result<json>> team_logs_visibility(Invocation call) {
  auto require = service_task([&app = call.state<AppState>()] { return cloud_logs_require(app); });
  if (auto ready = co_await call.runtime.blocking(std::move(require)); !ready) co_return error_of(ready);
  auto open = service_task([&states = call.states, &auth = call.state<AuthState>()] {
    return remote_context_require(states, auth);
  });
  auto ctx = co_await call.runtime.blocking(std::move(open));
  if (!ctx) co_return error_of(ctx);
  auto path = team_path(call.args.text("teamId"), "/logs-visibility");
  if (!path) co_return error_of(path);
  auto put = remote_request(call.runtime, std::move(*ctx), "PUT", std::move(*path),
                            nlohmann::json{{"all", call.args.boolean("all")}});
  auto stored = co_await std::move(put);
  if (!stored) co_return std::unexpected(remote_error_to_app_error(std::move(stored.error())));
  co_return nullptr;
}

}  // namespace

void register_log_commands(CommandRegistry& r) {
  r.add_sync("logs_status", logs_status);
  r.add_async("logs_set", logs_set);
  r.add_async("logs_list", logs_list);
  r.add_async("logs_read", logs_read);
  // The handler's name is turned round because the store already has a function called
  // logs_search, which the handler itself calls.
  r.add_async("logs_search", search_logs);
  r.add_sync("logs_export", logs_export);
  r.add_sync("logs_open_folder", logs_open_folder);
  r.add_async("logs_delete", logs_delete);
  r.add_async("logs_delete_all", logs_delete_all);
  r.add_sync("logs_cloud_status", logs_cloud_status);
  r.add_sync("logs_cloud_set", logs_cloud_set);
  r.add_async("logs_cloud_list", logs_cloud_list);
  r.add_async("logs_cloud_fetch", logs_cloud_fetch);
  r.add_async("team_logs_visibility", team_logs_visibility);
}

}  // namespace zarn
