// The account commands: deleting the account, or only its vault, on the service, and ending sync
// on this computer, optionally with the synced hosts. Each forgets the remembered vault key,
// clears the sync tables and empties the keys in memory. Credential-store calls and file
// removals run with the database free: a Secret Service call may wait on a prompt.
#include <filesystem>
#include <mutex>

#include "auth/stored_session.hpp"
#include "commands/detail/host_secrets.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "lock/app_lock.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/team_local.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/service_task.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

// The service's deletion of `path`; when it fails nothing here has changed.
Result<void> account_remote_delete(Invocation& call, const std::string& path,
                                   std::optional<std::string> body) {
  auto ctx = remote_context_require(call.states, call.state<AuthState>());
  if (!ctx) return error_of(ctx);
  RemoteCall request{"DELETE", path, std::move(body), {}};
  if (request.body) request.content_type = "application/json";
  auto checked = remote_response_check(remote_send(*ctx, request));
  if (!checked) return std::unexpected(remote_error_to_app_error(std::move(checked.error())));
  return {};
}

// What follows a deletion on the service: the remembered key, the sync tables, the keys in
// memory. A local failure stops there; the service's deletion stands.
Result<void> account_local_end(Invocation& call) {
  auto& app = call.state<AppState>();
  auto account = app.db.with([](Database& db) { return sync_state_get(db, "account_id"); });
  if (!account) return error_of(account);
  if (*account) vault_key_forget(call.states, **account);
  if (auto cleared = app.db.with([](Database& db) { return sync_tables_clear(db); }); !cleared)
    return cleared;
  vault_keys_clear(call.state<VaultState>());
  return {};
}

// ---- account_delete ----

asio::awaitable<Result<Json>> account_delete(Invocation call) {
  // The decisions per team go to the service as they came.
  nlohmann::json teams = call.args.json("teams");
  if (teams.is_null()) teams = nlohmann::json::object();
  if (!teams.is_object())
    co_return std::unexpected(AppError::invalid_error(
        std::string(R"(command "account_delete": invalid argument "teams": expected an object, found a )") +
        teams.type_name()));
  nlohmann::json body = nlohmann::json::object();
  body["teams"] = std::move(teams);
  auto task = service_task([&call, text = body.dump()]() -> Result<void> {
    if (auto gone = account_remote_delete(call, "/v1/account", text); !gone) return gone;
    if (auto ended = account_local_end(call); !ended) return ended;
    // The account is gone: a logout the service refuses changes nothing for the user.
    (void)session_sign_out(call.states, call.state<AuthState>());
    return {};
  });
  auto done = co_await call.runtime.blocking(std::move(task));
  if (!done) co_return error_of(done);
  co_return nullptr;
}

// ---- vault_reset_remote ----

// The user stays signed in, with sync off and every local item kept for a new vault.
asio::awaitable<Result<Json>> vault_reset_remote(Invocation call) {
  auto task = service_task([&call]() -> Result<void> {
    if (auto gone = account_remote_delete(call, "/v1/vault", std::nullopt); !gone) return gone;
    return account_local_end(call);
  });
  auto done = co_await call.runtime.blocking(std::move(task));
  if (!done) co_return error_of(done);
  co_return nullptr;
}

// ---- sync_sign_out ----

// What goes with a host once its row has: its tunnels, as when the host is deleted, then its
// entries and key file, each failure ignored. Ids a file or an entry cannot be named by have none.
void signed_out_hosts_finish(Invocation& call, const std::vector<std::string>& hosts) {
  const std::filesystem::path& keys_dir = call.state<VaultState>().keys_dir;
  for (const std::string& id : hosts) {
    tunnels_stop_for_host(call.state<TunnelRegistry>(), id);
    for (auto key : {host_secret_key(id), proxy_secret_key(id)})
      if (key) (void)secret_store_delete(call.states, *key);
    if (auto file = host_key_file_path(keys_dir, id)) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
    }
  }
}

// The rows go in one hold of the database; the entries and files after it, also when the
// removal stopped partway, so no host that went leaves its secrets behind.
Result<Json> sync_sign_out(Invocation& call) {
  const bool remove_local = call.args.boolean("removeLocal");
  // In turn with host saves and deletes: none writes an entry back for a host that went.
  std::unique_lock turn(host_secrets_turn(), std::defer_lock);
  if (remove_local) turn.lock();
  std::optional<std::string> account;
  std::vector<std::string> hosts;
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  auto cleared = call.state<AppState>().db.with([&](Database& db) -> Result<void> {
    const LockStatusHold hold(db, now);
    auto stored = sync_state_get(db, "account_id");
    if (!stored) return error_of(stored);
    account = std::move(*stored);
    if (remove_local)
      if (auto removed = synced_rows_delete(db, hosts); !removed) return removed;
    return sync_tables_clear(db);
  });
  if (account) vault_key_forget(call.states, *account);
  signed_out_hosts_finish(call, hosts);
  if (!cleared) return error_of(cleared);
  vault_keys_clear(call.state<VaultState>());
  return static_cast<std::int64_t>(hosts.size());
}

}  // namespace

void register_account_commands(CommandRegistry& r) {
  r.add_async("account_delete", account_delete);
  r.add_async("sync_sign_out", on_blocking_pool(sync_sign_out));
  r.add_async("vault_reset_remote", vault_reset_remote);
}

}  // namespace zarn
