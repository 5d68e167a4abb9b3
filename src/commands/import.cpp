// Host import: the scan of this computer's other SSH clients (OpenSSH, PuTTY, MobaXterm,
// SecureCRT, WinSCP) and Tailscale peers, a cloud account's servers, a file another program
// wrote or the user filled in, the example table, and saving the picked candidates.
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "import/candidate.hpp"
#include "import/client_stores.hpp"
#include "import/cloud/cloud_import.hpp"
#include "import/import_apply.hpp"
#include "import/import_file.hpp"
#include "import/putty.hpp"
#include "import/reg_store.hpp"
#include "import/ssh_config.hpp"
#include "import/tailscale.hpp"
#include "lock/app_lock.hpp"
#include "logs/log_who.hpp"
#include "platform/known_folders.hpp"

namespace zarn {
namespace {

using json = Json;

std::optional<std::string> candidate_list_check(const nlohmann::json& v) {
  auto list = candidates_from_json(v);
  if (!list) return list.error();
  return std::nullopt;
}

// What a reader found, with default users and the saved hosts marked, as the page's list.
Result<json> candidates_reply(Invocation& call, std::vector<Candidate> candidates) {
  fill_default_user(candidates, local_identity().user);
  auto saved = call.state<AppState>().db.with([](Database& db) { return hosts_list(db); });
  if (!saved) return std::unexpected(saved.error());
  mark_duplicates(candidates, *saved);
  return candidates_to_json(candidates);
}

asio::awaitable<Result<json>> import_scan(Invocation call) {
  const platform::UserDirs dirs = platform::user_dirs();
  const platform::Environment env = platform::environment();
  // The readers only read files, but an Include or a session folder can name many; keep them
  // off the task thread. A reader that ends abnormally loses only its own rows.
  struct Local {
    SshConfigRead ssh;
    std::vector<Candidate> putty;
  };
  Local local;
  try {
    local = co_await call.runtime.blocking([&dirs, &env] {
      return Local{read_ssh_config(dirs.home, ssh_config_default_user()),
                   read_local_putty_sessions(dirs, env)};
    });
  } catch (const std::exception&) {
  }
  std::vector<Candidate> candidates = std::move(local.ssh.candidates);
  std::move(local.putty.begin(), local.putty.end(), std::back_inserter(candidates));
  try {
    auto stores = co_await call.runtime.blocking([&dirs] {
      std::optional<WineRegStore> registry;
      if (dirs.wine_prefix) registry = WineRegStore::load(*dirs.wine_prefix / "user.reg");
      return scan_client_stores(dirs, registry ? &*registry : nullptr);
    });
    std::move(stores.begin(), stores.end(), std::back_inserter(candidates));
  } catch (const std::exception&) {
  }
  TailscaleScan tailscale = co_await read_tailscale_peers();
  std::move(tailscale.candidates.begin(), tailscale.candidates.end(), std::back_inserter(candidates));
  auto reply = candidates_reply(call, std::move(candidates));
  if (!reply) co_return std::unexpected(reply.error());
  // Every key first, the list moved in last: an object that grows copies what it holds.
  json out = {{"ssh_config_path", local.ssh.path ? json(*local.ssh.path) : json(nullptr)},
              {"ssh_config_note", local.ssh.note ? json(*local.ssh.note) : json(nullptr)},
              {"candidates", nullptr},
              {"tailscale_note", tailscale.note ? json(*tailscale.note) : json(nullptr)},
              {"tailscale_found", tailscale.found}};
  out["candidates"] = std::move(*reply);
  co_return out;
}

std::optional<std::string> cloud_creds_check(const nlohmann::json& v) {
  auto creds = cloud_creds_from_json(v);
  if (!creds) return creds.error();
  return std::nullopt;
}

asio::awaitable<Result<json>> import_cloud(Invocation call) {
  auto creds = cloud_creds_from_json(call.args.json("creds"));
  if (!creds) co_return std::unexpected(AppError::invalid_error(creds.error()));
  // The public bases unless test code placed a stand-in; nothing a user or a page sets can
  // move a token elsewhere.
  CloudEndpoints endpoints = public_cloud_endpoints();
  CloudClientOptions options;
  if (auto target = call.states.get<CloudTestTarget>())
    endpoints = target->endpoints, options = target->client;
  // The requests block while they wait for replies; keep them off the task threads. The
  // work is a named local: a lambda built inside the co_await would not survive the frame.
  auto list = [creds = std::move(*creds), endpoints, options] {
    return cloud_dispatch(creds, endpoints, options);
  };
  auto listed = co_await call.runtime.blocking(std::move(list));
  if (!listed) co_return std::unexpected(AppError::connection_error(listed.error()));
  std::vector<Candidate> candidates = std::move(*listed);
  fill_default_user(candidates, local_identity().user);
  auto saved = call.state<AppState>().db.with([](Database& db) { return hosts_list(db); });
  if (!saved) co_return std::unexpected(saved.error());
  mark_cloud_duplicates(candidates, *saved);
  co_return candidates_to_json(candidates);
}

asio::awaitable<Result<json>> import_file(Invocation call) {
  const std::filesystem::path path = call.args.text("path");
  auto home = platform::user_home_dir();
  const std::string profile = home ? home->string() : std::string();
  auto read = [path, profile] { return read_import_file(path, profile); };
  std::expected<std::vector<Candidate>, std::string> found;
  try {
    found = co_await call.runtime.blocking(std::move(read));
  } catch (const std::exception& e) {
    found = std::unexpected(std::string("Не вдалося прочитати файл: ") + e.what());
  }
  if (!found) co_return std::unexpected(AppError::invalid_error(found.error()));
  co_return candidates_reply(call, std::move(*found));
}

Result<json> import_csv_template(Invocation& call) {
  auto written = write_csv_template(call.args.text("path"));
  if (!written) return std::unexpected(AppError::invalid_error(written.error()));
  return json(nullptr);
}

// A big import comes from the page in parts, so that no one message holds the page's thread:
// "import_stage" keeps part 0, 1, 2... under the import's id, "import_apply_staged" saves them
// all as one apply once it is told how many parts there were. A part refused or missing makes
// the apply refuse, so nothing of such an import is written. One import is kept per window;
// another id replaces it, and one left alone for STAGE_IDLE_SECONDS is dropped at the next call.
constexpr std::int64_t STAGE_IDLE_SECONDS = 120;
constexpr const char* STAGE_GONE = "Імпорт перервано: почніть його знову";
constexpr std::size_t STAGE_MAX_ITEMS = 1'000'000;

struct StagedImport {
  std::string id;
  std::uint64_t parts = 0;
  std::vector<Candidate> items;
  std::int64_t touched = 0;
};
struct ImportStages : Guarded<std::optional<StagedImport>> {};

std::shared_ptr<ImportStages> import_stages(Invocation& call) {
  call.states.place(std::make_shared<ImportStages>());
  return call.states.get<ImportStages>();
}

void drop_idle_stage(std::optional<StagedImport>& staged, std::int64_t now) {
  if (staged && now - staged->touched > STAGE_IDLE_SECONDS) staged.reset();
}

// A page that stops sending (closed, reloaded, gone) calls nothing more: the stage is dropped
// here, so its candidates do not stay until the next import.
asio::awaitable<void> drop_stage_when_idle(std::shared_ptr<ImportStages> stages, std::shared_ptr<Clock> clock,
                                           std::string id) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(STAGE_IDLE_SECONDS + 1));
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    const bool over = stages->with([&](std::optional<StagedImport>& staged) {
      drop_idle_stage(staged, clock->unix_seconds());
      return !staged || staged->id != id;
    });
    if (over) co_return;
  }
}

Result<json> import_stage(Invocation& call) {
  const std::string id = call.args.text("importId");
  const std::uint64_t part = call.args.unsigned_number("part");
  auto items = candidates_from_json(call.args.json("items"));
  if (!items) return std::unexpected(AppError::invalid_error(items.error()));
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  auto stages = import_stages(call);
  if (part == 0) call.runtime.spawn(drop_stage_when_idle(stages, clock_of(call.states), id));
  return stages->with([&](std::optional<StagedImport>& staged) -> Result<json> {
    drop_idle_stage(staged, now);
    if (part == 0) staged = StagedImport{id, 0, {}, now};
    if (!staged || staged->id != id || staged->parts != part) {
      staged.reset();
      return std::unexpected(AppError::invalid_error(STAGE_GONE));
    }
    if (staged->items.size() + items->size() > STAGE_MAX_ITEMS) {
      staged.reset();
      return std::unexpected(AppError::invalid_error("Забагато хостів для одного імпорту"));
    }
    std::move(items->begin(), items->end(), std::back_inserter(staged->items));
    ++staged->parts;
    staged->touched = now;
    return json(staged->items.size());
  });
}

// Many thousand rows take seconds: they are written on the blocking pool, with the count so
// far sent as "zarn://import-progress" {done, total}, while the window goes on drawing.
asio::awaitable<Result<json>> apply_candidates(Invocation& call, std::vector<Candidate> items) {
  AppState* app = &call.state<AppState>();
  AppHandle* events = &call.app;
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  auto apply = [app, events, now, list = std::move(items)]() -> Result<json> {
    const ImportProgress progress = [events](std::uint64_t done, std::uint64_t total) {
      events->emit("zarn://import-progress", json{{"done", done}, {"total", total}});
    };
    auto saved = app->db.with([&](Database& db) {
      const LockStatusHold hold(db, now);
      return import_apply(db, list, progress);
    });
    if (!saved) return std::unexpected(saved.error());
    return json(*saved);
  };
  co_return co_await call.runtime.blocking(std::move(apply));
}

asio::awaitable<Result<json>> apply_import(Invocation call) {
  auto items = candidates_from_json(call.args.json("items"));
  if (!items) co_return std::unexpected(AppError::invalid_error(items.error()));
  co_return co_await apply_candidates(call, std::move(*items));
}

asio::awaitable<Result<json>> apply_staged_import(Invocation call) {
  const std::string id = call.args.text("importId");
  const std::uint64_t parts = call.args.unsigned_number("parts");
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  // Taken out whether or not the apply succeeds: a failed import is sent again from the start.
  auto items = import_stages(call)->with([&](std::optional<StagedImport>& staged) {
    drop_idle_stage(staged, now);
    std::optional<std::vector<Candidate>> out;
    if (staged && staged->id == id && staged->parts == parts) out = std::move(staged->items);
    staged.reset();
    return out;
  });
  if (!items) co_return std::unexpected(AppError::invalid_error(STAGE_GONE));
  co_return co_await apply_candidates(call, std::move(*items));
}

}  // namespace

void register_import_commands(CommandRegistry& r) {
  r.add_async("import_scan", import_scan);
  r.add_async("import_apply", apply_import, {{"items", candidate_list_check}});
  r.add_sync("import_stage", import_stage, {{"items", candidate_list_check}});
  r.add_async("import_apply_staged", apply_staged_import);
  r.add_async("import_file", import_file);
  r.add_async("import_cloud", import_cloud, {{"creds", cloud_creds_check}});
  r.add_sync("import_csv_template", import_csv_template);
}

}  // namespace zarn
