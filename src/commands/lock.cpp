// The application lock's commands, and the wipe of this computer's data behind a forgotten
// secret.
#include <filesystem>

#include "auth/google_sign_in.hpp"
#include "auth/stored_session.hpp"
#include "commands/detail/host_secrets.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "lock/app_lock.hpp"
#include "secrets/saved_secrets.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using json = Json;

json attempt(bool ok, std::int64_t attempts_left, std::int64_t wait_seconds) {
  json o;
  o["ok"] = ok;
  o["attempts_left"] = attempts_left;
  o["wait_seconds"] = wait_seconds;
  return o;
}

// The reply of a verification that did not pass.
std::optional<json> not_verified(const VerifyOutcome& outcome) {
  if (auto* f = std::get_if<Failed>(&outcome)) return attempt(false, f->attempts_left, f->wait_seconds);
  if (auto* w = std::get_if<Waiting>(&outcome)) return attempt(false, 0, w->wait_seconds);
  return std::nullopt;
}

// Whoever is signed in now owns a new secret; no session, or an unreadable one, owns nothing.
std::optional<std::string> current_owner(const ManagedStates& states) {
  if (!states.get<AuthState>()) return std::nullopt;
  auto session = stored_session_load(states);
  if (!session || !*session) return std::nullopt;
  return (*session)->account.email;
}

LockKind kind_arg(const Invocation& call) {
  return call.args.text("kind") == "pin" ? LockKind::pin : LockKind::password;
}

// Copies of secrets from the page are overwritten once used.
struct WipedText {
  std::string text;
  ~WipedText() { secret_wipe(text); }
};

Result<json> lock_status(Invocation& call) {
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  // Asked by the page on the main thread: while a long writer holds the database, its copy
  // answers rather than a wait of seconds with no frame drawn.
  auto& guarded = call.state<AppState>().db;
  auto read = [&](Database& db) { return lock_status_read(db, now); };
  auto status = guarded.try_with(read);
  if (!status) {
    if (auto held = lock_status_held(now)) return lock_status_to_json(*held);
    status = guarded.with(read);
  }
  if (!*status) return error_of(*status);
  return lock_status_to_json(**status);
}

Result<json> lock_setup(Invocation& call) {
  WipedText secret{call.args.text("secret")};
  const auto owner = current_owner(call.states);
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto hash = device_setting_get(db, "lock_hash");
    if (!hash) return error_of(hash);
    if (*hash)
      return std::unexpected(
          AppError::invalid_error("Блокування вже ввімкнено — спершу змініть або вимкніть його"));
    if (auto r = lock_secret_set(db, secret.text, kind_arg(call), owner); !r) return error_of(r);
    return nullptr;
  });
}

Result<json> lock_change(Invocation& call) {
  WipedText current{call.args.text("current")};
  WipedText secret{call.args.text("secret")};
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  const auto owner = current_owner(call.states);
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto outcome = lock_verify(db, current.text, now);
    if (!outcome) return error_of(outcome);
    if (auto refused = not_verified(*outcome)) return *refused;
    if (auto r = lock_secret_set(db, secret.text, kind_arg(call), owner); !r) return error_of(r);
    return attempt(true, 5, 0);
  });
}

Result<json> lock_disable(Invocation& call) {
  WipedText current{call.args.text("current")};
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto outcome = lock_verify(db, current.text, now);
    if (!outcome) return error_of(outcome);
    if (auto refused = not_verified(*outcome)) return *refused;
    if (auto r = app_lock_clear(db); !r) return error_of(r);
    return attempt(true, 5, 0);
  });
}

Result<json> lock_set_auto(Invocation& call) {
  const auto minutes = std::min<std::uint64_t>(call.args.unsigned_number("minutes"), 1440);
  auto r = call.state<AppState>().db.with(
      [&](Database& db) { return set_device_setting(db, "lock_auto", std::to_string(minutes)); });
  if (!r) return error_of(r);
  return nullptr;
}

Result<json> lock_engage(Invocation& call) {
  auto hash =
      call.state<AppState>().db.with([](Database& db) { return device_setting_get(db, "lock_hash"); });
  if (!hash) return error_of(hash);
  if (*hash) {
    APP_LOCKED.store(true);
    call.state<SavedSecretsCache>().forget();
  }
  return nullptr;
}

Result<json> lock_unlock(Invocation& call) {
  WipedText secret{call.args.text("secret")};
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto outcome = lock_verify(db, secret.text, now);
    if (!outcome) return error_of(outcome);
    if (auto refused = not_verified(*outcome)) return *refused;
    return attempt(true, 5, 0);
  });
}

// ---- lock_wipe ----

// The running sessions would keep their servers open after the data behind them is gone.
void wipe_close_sessions(SessionRegistry& sessions) { sessions.close_all(); }

// Their listeners and links would keep forwarding to hosts that are no longer saved.
void wipe_stop_tunnels(TunnelRegistry& tunnels) { tunnels_stop_all(tunnels); }

constexpr const char* kWipeBatch =
    "DELETE FROM tunnels; DELETE FROM snippets; DELETE FROM hosts; DELETE FROM groups; "
    "DELETE FROM notes; DELETE FROM variables; "
    "DELETE FROM sync_items; DELETE FROM sync_state; DELETE FROM device_settings; "
    "DELETE FROM sync_audit; DELETE FROM audit_outbox;";

// Steps 1 to 7 of the wipe, on a thread of its own (the credential store may take seconds) and
// in turn with the saves and deletes of hosts: a save either ends before the rows go, and its
// entries go with them, or starts after the wipe; none writes an entry back behind it.
Result<void> wipe_rows_and_entries(Invocation& call) {
  std::lock_guard turn(host_secrets_turn());
  auto& state = call.state<AppState>();
  std::optional<std::string> account;
  std::vector<std::string> host_ids;
  auto emptied = state.db.with([&](Database& db) -> Result<void> {
    if (auto id = sync_state_get(db, "account_id"); id && *id && !(*id)->empty()) account = **id;
    auto hosts = hosts_list(db);
    if (!hosts) return error_of(hosts);
    for (const HostRow& h : *hosts) host_ids.push_back(h.id);
    return db.exec_batch(kWipeBatch);
  });
  if (!emptied) return emptied;

  wipe_close_sessions(call.state<SessionRegistry>());
  wipe_stop_tunnels(call.state<TunnelRegistry>());
  for (const std::string& id : host_ids) {
    // Ids that name no entry of their own have no entry to delete.
    if (auto key = host_secret_key(id)) (void)secret_store_delete(call.states, *key);
    if (auto key = proxy_secret_key(id)) (void)secret_store_delete(call.states, *key);
  }
  if (account) vault_key_forget(call.states, *account);
  // The unlocked vault's account too, should the sync state have named none or another.
  if (auto keys = call.state<VaultState>().keys(); keys && keys->account_id != account)
    vault_key_forget(call.states, keys->account_id);
  call.state<SavedSecretsCache>().forget();
  return {};
}

// Equal but for the case of A to Z: other letters, in whatever case, must match byte for byte.
bool same_owner(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Removes a forgotten lock once the owner's Google account signs in again. The new session is
// stored only when it is the owner's: whoever sits at a locked computer must not swap the
// owner's session for one of their own.
asio::awaitable<Result<json>> lock_reset_google(Invocation call) {
  auto& app = call.state<AppState>();
  auto& auth = call.state<AuthState>();
  auto owner = app.db.with([](Database& db) { return device_setting_get(db, "lock_owner"); });
  if (!owner) co_return error_of(owner);
  if (!*owner) co_return std::unexpected(AppError::invalid_error("Блокування вмикали без Google-акаунта"));
  const auto placed = call.states.get<CallbackLimits>();
  AuthResult<StoredSession> session = std::unexpected(AuthError::cancelled());
  {
    const SignInRun run(auth);
    const CallbackLimits limits = placed ? *placed : CallbackLimits{};
    auto signing_in =
        google_sign_in_session(call.states, call.runtime, sign_in_settings(auth), run.cancel(), limits);
    session = co_await std::move(signing_in);
  }
  if (!session) co_return std::unexpected(auth_error_to_app_error(session.error()));
  if (!same_owner(session->account.email, **owner)) {
    auto logout = [&auth, token = std::move(session->token)]() mutable {
      service_logout(auth, std::move(token));
      return true;
    };
    co_await call.runtime.blocking(std::move(logout));
    co_return std::unexpected(AppError::invalid_error("Блокування вмикав інший акаунт (" + **owner + ")"));
  }
  auto store = [&call, &session] { return stored_session_save(call.states, *session); };
  auto stored = co_await call.runtime.blocking(std::move(store));
  secret_wipe(session->token);
  if (!stored) co_return std::unexpected(auth_error_to_app_error(stored.error()));
  auto cleared = app.db.with([](Database& db) { return app_lock_clear(db); });
  if (!cleared) co_return error_of(cleared);
  co_return nullptr;
}

asio::awaitable<Result<json>> lock_wipe(Invocation call) {
  auto job = [&call] { return wipe_rows_and_entries(call); };
  if (auto wiped = co_await run_on_own_thread(std::move(job)); !wiped) co_return error_of(wiped);
  auto& state = call.state<AppState>();
  // The unlocked vault too: signing in again must not reach the vault without its password.
  auto& vault = call.state<VaultState>();
  vault_keys_clear(vault);
  std::error_code ec;
  std::filesystem::remove_all(vault.keys_dir, ec);
  std::filesystem::remove(state.known_hosts_path, ec);
  // Signing out deletes keyring entries too: not on a runtime worker.
  auto sign_out = [&call] {
    (void)session_sign_out(call.states, call.state<AuthState>());
    return true;
  };
  co_await run_on_own_thread(std::move(sign_out));
  APP_LOCKED.exchange(false);
  co_return nullptr;
}

}  // namespace

void register_lock_commands(CommandRegistry& r) {
  r.add_sync("lock_status", lock_status);
  r.add_sync("lock_setup", lock_setup);
  r.add_sync("lock_change", lock_change);
  r.add_sync("lock_disable", lock_disable);
  r.add_sync("lock_set_auto", lock_set_auto);
  r.add_sync("lock_engage", lock_engage);
  r.add_sync("lock_unlock", lock_unlock);
  r.add_async("lock_reset_google", lock_reset_google);
  r.add_async("lock_wipe", lock_wipe);
}

}  // namespace zarn
