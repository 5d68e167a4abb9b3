// Host import: the scan of this computer's other SSH clients, a file another program wrote or the
// user filled in, the example table, and saving the picked candidates.
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "hosts/host_row.hpp"
#include "import/candidate.hpp"
#include "import/import_apply.hpp"
#include "import/import_file.hpp"
#include "import/ssh_config.hpp"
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

std::filesystem::path import_home() {
  auto home = platform::user_home_dir();
  return home ? *home : std::filesystem::path(".");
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
  // The readers only read files, but an Include can name many; keep them off the task thread.
  auto read = [] { return read_ssh_config(import_home(), ssh_config_default_user()); };
  SshConfigRead ssh;
  try {
    ssh = co_await call.runtime.blocking(std::move(read));
  } catch (const std::exception&) {
  }
  auto candidates = candidates_reply(call, std::move(ssh.candidates));
  if (!candidates) co_return std::unexpected(candidates.error());
  json out = json::object();
  out["ssh_config_path"] = ssh.path ? json(*ssh.path) : json(nullptr);
  out["candidates"] = std::move(*candidates);
  out["tailscale_note"] = nullptr;
  out["tailscale_found"] = false;
  co_return out;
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

Result<json> apply_import(Invocation& call) {
  auto items = candidates_from_json(call.args.json("items"));
  if (!items) return std::unexpected(AppError::invalid_error(items.error()));
  auto saved = call.state<AppState>().db.with([&](Database& db) { return import_apply(db, *items); });
  if (!saved) return std::unexpected(saved.error());
  return json(*saved);
}

}  // namespace

void register_import_commands(CommandRegistry& r) {
  r.add_async("import_scan", import_scan);
  r.add_sync("import_apply", apply_import, {{"items", candidate_list_check}});
  r.add_async("import_file", import_file);
  r.add_sync("import_csv_template", import_csv_template);
}

}  // namespace zarn
