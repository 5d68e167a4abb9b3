// File commands on the SFTP client of a live SSH session: listing, home folder, new folder,
// rename, delete, and the cancel of a running transfer.
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/sftp_files.hpp"
#include "sftp/sftp_session.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

AppError as_app_error(const SftpError& e) { return AppError::sftp_error(e.text); }

// Raises the cancel flag of a running transfer; the transfer sees it at its next block. An
// unknown or finished id changes nothing.
Result<Json> sftp_cancel(Invocation& call) {
  const std::string& id = call.args.text("transferId");
  call.state<AppState>().transfers.with([&](auto& transfers) {
    if (auto it = transfers.find(id); it != transfers.end()) it->second->store(true);
  });
  return nullptr;
}

asio::awaitable<Result<Json>> sftp_list(Invocation call) {
  auto client = co_await sftp_for_session(call.state<AppState>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto entries = co_await sftp_list_dir(**client, call.args.text("path"));
  if (!entries) co_return std::unexpected(as_app_error(entries.error()));
  Json out = Json::array();
  for (const auto& e : *entries) out.push_back(sftp_entry_json(e));
  co_return out;
}

asio::awaitable<Result<Json>> sftp_home(Invocation call) {
  auto client = co_await sftp_for_session(call.state<AppState>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto home = co_await sftp_home_dir(**client);
  if (!home) co_return std::unexpected(as_app_error(home.error()));
  co_return Json(*home);
}

asio::awaitable<Result<Json>> sftp_mkdir(Invocation call) {
  auto client = co_await sftp_for_session(call.state<AppState>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto name = check_file_name(trim(call.args.text("name")));
  if (!name) co_return std::unexpected(AppError::invalid_error(name.error()));
  auto made = co_await (*client)->mkdir(join_remote_path(call.args.text("dir"), *name));
  if (!made) co_return std::unexpected(as_app_error(made.error()));
  co_return nullptr;
}

asio::awaitable<Result<Json>> sftp_rename(Invocation call) {
  auto client = co_await sftp_for_session(call.state<AppState>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto name = check_file_name(trim(call.args.text("newName")));
  if (!name) co_return std::unexpected(AppError::invalid_error(name.error()));
  const std::string& path = call.args.text("path");
  // A bare name stays in the folder it is in (the server's current one), never "/".
  const std::string folder = parent_dir(path);
  const std::string target = folder.empty() ? *name : join_remote_path(folder, *name);
  auto renamed = co_await (*client)->rename(path, target);
  if (!renamed) co_return std::unexpected(as_app_error(renamed.error()));
  co_return nullptr;
}

asio::awaitable<Result<Json>> sftp_delete(Invocation call) {
  auto client = co_await sftp_for_session(call.state<AppState>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto gone = co_await sftp_delete_path(**client, call.args.text("path"));
  if (!gone) co_return std::unexpected(as_app_error(gone.error()));
  co_return nullptr;
}

}  // namespace

void register_sftp_commands(CommandRegistry& r) {
  r.add_sync("sftp_cancel", sftp_cancel);
  r.add_async("sftp_delete", sftp_delete);
  r.add_async("sftp_home", sftp_home);
  r.add_async("sftp_list", sftp_list);
  r.add_async("sftp_mkdir", sftp_mkdir);
  r.add_async("sftp_rename", sftp_rename);
}

}  // namespace zarn
