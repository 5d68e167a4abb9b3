// The SSH keys of this computer: the list, what a key file is, the folder of a listed key
// shown in the file manager, a free name for a new key, and making one.
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "keys/key_generate.hpp"
#include "keys/key_inventory.hpp"
#include "platform/known_folders.hpp"
#include "platform/open_url.hpp"
#include "util/clock.hpp"
#include "util/secret_text.hpp"

namespace zarn {
namespace {

std::uint64_t now_of(Invocation& call) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_of(call.states)->unix_seconds()));
}

Result<Json> ssh_keys_list(Invocation& call) {
  const auto& vault = call.state<VaultState>();
  Json rows = Json::array();
  for (const auto& row : ssh_dir_key_scan(user_ssh_dir(), own_key_file(vault.keys_dir), now_of(call)))
    rows.push_back(ssh_key_row_json(row));
  return rows;
}

Result<Json> key_file_info_command(Invocation& call) {
  auto info = key_file_info(call.args.text("path"));
  if (!info) return nullptr;
  return Json{{"algorithm", info->algorithm}, {"fido2", info->fido2}, {"encrypted", info->encrypted}};
}

// Only a key the list shows, and only its folder: the file itself is neither selected nor
// opened.
Result<Json> ssh_key_reveal(Invocation& call) {
  auto row = key_file_resolve(call.state<VaultState>().keys_dir, call.args.text("path"), now_of(call));
  if (!row) return std::unexpected(AppError::invalid_error(row.error()));
  const std::string folder = std::filesystem::path(row->path).parent_path().string();
  const auto opener = call.states.get<platform::UrlOpener>();
  if (!opener) return std::unexpected(AppError::invalid_error("Не вдалося відкрити теку: no file manager"));
  if (auto opened = opener->open(folder); !opened)
    return std::unexpected(AppError::invalid_error("Не вдалося відкрити теку: " + opened.error()));
  return nullptr;
}

Result<Json> ssh_key_defaults_command(Invocation& call) {
  const auto d = ssh_key_defaults(call.args.text("kind"), user_ssh_dir(), platform::user_name(),
                                  platform::computer_name());
  return Json{{"name", d.name}, {"comment", d.comment}, {"dir", d.dir}};
}

asio::awaitable<Result<Json>> ssh_key_generate(Invocation call) {
  const auto passphrase = call.args.optional_text("passphrase");
  const SecretText secret(passphrase.value_or(""));
  auto make = [name = call.args.text("name"), kind = call.args.text("kind"),
               comment = call.args.text("comment"), secret, now = now_of(call)] {
    return ssh_keygen_blocking(user_ssh_dir(), name, kind, comment,
                               secret.empty() ? std::nullopt : std::optional<std::string_view>(secret.str()),
                               now);
  };
  try {
    auto row = co_await call.runtime.blocking(std::move(make));
    if (!row) co_return std::unexpected(AppError::invalid_error(row.error()));
    co_return ssh_key_row_json(*row);
  } catch (const std::exception& e) {
    co_return std::unexpected(AppError::invalid_error(e.what()));
  }
}

}  // namespace

void register_key_commands(CommandRegistry& r) {
  r.add_sync("key_file_info", key_file_info_command);
  r.add_sync("ssh_key_defaults", ssh_key_defaults_command);
  r.add_async("ssh_key_generate", ssh_key_generate);
  r.add_sync("ssh_key_reveal", ssh_key_reveal);
  r.add_sync("ssh_keys_list", ssh_keys_list);
}

}  // namespace zarn
