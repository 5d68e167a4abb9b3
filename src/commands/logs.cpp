// The local session logs: recording switch and retention, the list, reading, search, export
// and the logs folder in the file manager.
#include <algorithm>
#include <system_error>

#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "logs/log_search.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "platform/open_url.hpp"
#include "sessions/session_log_tee.hpp"
#include "settings/device_settings.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using json = Json;

constexpr std::uint64_t kMinDays = 1;
constexpr std::uint64_t kMaxDays = 3650;

AppError invalid(std::string text) { return AppError::invalid_error(std::move(text)); }

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json entry_json(const LogEntry& e) {
  json out{{"id", e.id},           {"host", e.host},   {"host_id", e.host_id}, {"kind", e.kind},
           {"started", e.started}, {"ended", e.ended}, {"bytes", e.bytes}};
  log_who_serialize(out, e.who);
  out["cloud"] = optional_text(e.cloud);
  out["team_id"] = optional_text(e.team_id);
  return out;
}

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
    out = json::array();
  }
  co_return out;
}

asio::awaitable<Result<json>> logs_read(Invocation call) {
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
  if (query.query.empty()) co_return json::array();
  auto search = [logs = call.state<LogState>(), query = std::move(query)] {
    return logs_search(logs, query);
  };
  try {
    auto hits = co_await call.runtime.blocking(std::move(search));
    if (!hits) co_return std::unexpected(invalid("Помилка у виразі"));
    json out = json::array();
    for (const auto& h : *hits) {
      // The page marks these and runs no pattern of its own.
      json marks = json::array();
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

// One log, here and on the service. Signing in to the service is not built yet, so there is
// no service context: a log that was never uploaded goes from this computer alone, and one
// that lives on the service (uploaded, or only there) asks for sign-in first.
std::expected<void, std::string> cloud_log_delete(const fs::path& dir, const std::string& id) {
  std::optional<Header> header;
  if (auto path = log_path(dir, id)) header = log_header_read(*path);
  if (header && !header->cloud) return log_delete(dir, id);
  // Without the teams view nobody's role in a team is known.
  if (header && header->cloud->team_id)
    return std::unexpected("Журнал команди може видалити лише власник або адмін команди");
  std::error_code ec;
  if (header && !fs::exists(dir / (id + ".up"), ec)) return log_delete(dir, id);
  return std::unexpected("Спершу увійдіть через Google");
}

asio::awaitable<Result<json>> logs_delete(Invocation call) {
  auto remove = [dir = call.state<LogState>().logs_dir, id = call.args.text("id")] {
    return cloud_log_delete(dir, id);
  };
  auto done = co_await call.runtime.blocking(std::move(remove));
  if (!done) co_return std::unexpected(invalid(done.error()));
  co_return nullptr;
}

asio::awaitable<Result<json>> logs_delete_all(Invocation call) {
  auto remove_all = [logs = call.state<LogState>()] {
    std::uint64_t gone = 0;
    // One after another, in listing order; a log that cannot go stays and is not counted.
    for (const auto& entry : logs_list_all(logs))
      if (cloud_log_delete(logs.logs_dir, entry.id)) ++gone;
    return gone;
  };
  co_return json(co_await call.runtime.blocking(std::move(remove_all)));
}

}  // namespace

void register_log_commands(CommandRegistry& r) {
  r.add_sync("logs_status", logs_status);
  r.add_async("logs_set", logs_set);
  r.add_async("logs_list", logs_list);
  r.add_async("logs_read", logs_read);
  r.add_async("logs_search", search_logs);
  r.add_sync("logs_export", logs_export);
  r.add_sync("logs_open_folder", logs_open_folder);
  r.add_async("logs_delete", logs_delete);
  r.add_async("logs_delete_all", logs_delete_all);
}

}  // namespace zarn
