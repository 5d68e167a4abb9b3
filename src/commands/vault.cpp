// The vault commands: its state on this computer (status, lock, probe), creating, unlocking,
// recovering and re-keying it on the service, and saving a recovery key to a file. Key work,
// service calls and credential-store calls run on the blocking pool; nothing waits there with
// the database or a vault slot locked.
#include <filesystem>

#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "platform/private_file.hpp"
#include "settings/device_settings.hpp"
#include "util/secret_text.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/password_strength.hpp"
#include "vault/remote/vault_remote.hpp"
#include "vault/service_task.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

template <typename T>
Result<T> vault_crypto_result(std::expected<T, CryptoError> r) {
  if (!r) return std::unexpected(crypto_error_to_app_error(r.error()));
  return std::move(*r);
}

// The strength rule reads the signed-in e-mail from the credential store.
asio::awaitable<bool> vault_password_acceptable(Invocation& call, const SecretText& password) {
  auto task = [&call, &password] { return check_password_strength(password.str(), &call.states).acceptable; };
  const bool acceptable = co_await call.runtime.blocking(std::move(task));
  co_return acceptable;
}

asio::awaitable<Result<RemoteContext>> vault_signed_in(Invocation& call) {
  auto task = service_task([&call] { return remote_context_require(call.states, call.state<AuthState>()); });
  auto ctx = co_await call.runtime.blocking(std::move(task));
  co_return ctx;
}

asio::awaitable<Result<VaultInfo>> vault_fetch(Invocation& call, const RemoteContext& ctx) {
  auto info = co_await vault_remote_get(call.runtime, ctx);
  if (!info) co_return std::unexpected(remote_error_to_app_error(std::move(info.error())));
  co_return std::move(*info);
}

// The mark of the record as stored: the service's new version, or the next one after the
// version it was based on when the reply names none.
asio::awaitable<Result<VaultMark>> vault_store(Invocation& call, const RemoteContext& ctx,
                                               const VaultKeyRecord& record, std::int64_t if_version) {
  auto stored = co_await vault_remote_put(call.runtime, ctx, record, if_version);
  if (!stored) co_return std::unexpected(remote_error_to_app_error(std::move(stored.error())));
  co_return vault_mark_of(record, *stored > if_version ? *stored : if_version + 1);
}

// A password or recovery key changed here moves this computer's mark along, so that the
// other wrap changing later on another device is not taken for a new vault.
asio::awaitable<void> vault_mark_follow(Invocation& call, const VaultMark& mark) {
  auto task = [&call, &mark] {
    (void)call.state<AppState>().db.with([&](Database& db) { return vault_mark_store(db, mark); });
    return true;
  };
  co_await call.runtime.blocking(std::move(task));
}

Result<VaultKeyRecord> vault_record_of(const VaultInfo& info) {
  auto record = vault_key_record_take(info);
  if (!record) return std::unexpected(AppError::auth_error("Сейфу на сервері немає"));
  return std::move(*record);
}

// A clone of the unlocked keys, taken once: locking meanwhile does not take them from the command.
Result<std::shared_ptr<const VaultKeys>> vault_unlocked_keys(Invocation& call) {
  auto keys = call.state<VaultState>().keys();
  if (!keys) return std::unexpected(AppError::auth_error("Сейф заблоковано"));
  return keys;
}

// Keys unlocked for another account than the one signed in are no base for its record: they
// would put the wrong vault key, bound to the wrong account, into it.
Result<void> vault_same_account(const VaultKeys& keys, const VaultInfo& info) {
  if (keys.account_id != info.account_id) return std::unexpected(AppError::auth_error("Сейф заблоковано"));
  return {};
}

asio::awaitable<Result<void>> vault_open_session(Invocation& call, const std::string& account_id,
                                                 const Key32& key, bool remember, const VaultMark& mark) {
  auto task = service_task([&] {
    return vault_session_open(call.state<VaultState>(), call.state<AppState>(), call.states, account_id, key,
                              remember, mark);
  });
  auto opened = co_await call.runtime.blocking(std::move(task));
  co_return opened;
}

Json recovery_reply_json(const SecretText& recovery) {
  Json o;
  o["recovery_key"] = recovery.str();
  return o;
}

// ---- vault_status, vault_lock, vault_probe ----

Result<Json> vault_status(Invocation& call) {
  auto status = vault_status_read(call.state<VaultState>(), call.state<AppState>(), call.states);
  if (!status) return error_of(status);
  return vault_status_to_json(*status);
}

Result<Json> vault_lock(Invocation& call) {
  if (auto locked = vault_lock_run(call.state<VaultState>(), call.state<AppState>(), call.states); !locked)
    return error_of(locked);
  return nullptr;
}

asio::awaitable<Result<Json>> vault_probe(Invocation call) {
  auto ctx = co_await vault_signed_in(call);
  if (!ctx) co_return error_of(ctx);
  auto info = co_await vault_fetch(call, *ctx);
  if (!info) co_return error_of(info);
  co_return Json(info->exists);
}

// ---- vault_create ----

struct CreatedVault {
  Key32 vault_key;
  VaultKeyRecord record;
  SecretText recovery;
};

Result<CreatedVault> vault_create_task(const SecretText& password, const std::string& account_id) {
  CreatedVault out{key_random(), {}, {}};
  const Key32 recovery_key = key_random();
  auto made = kdf_new_and_wrap("", out.vault_key, password.str(), account_id);
  if (!made) return std::unexpected(crypto_error_to_app_error(made.error()));
  out.record = std::move(*made);
  out.record.wrapped_vk_rk = vault_key_wrap(recovery_wrap_key(recovery_key), out.vault_key, account_id);
  out.recovery = SecretText(recovery_key_format(recovery_key));
  return out;
}

// The vault exists on the service from its PUT on, and only its recovery key opens it once
// the password is forgotten: a local step that fails after the PUT hands the key back with its
// error.
AppError created_but_not_opened(AppError error, const SecretText& recovery) {
  std::string text = "Сейф створено, але тут його не відкрито: {}. Збережіть ключ відновлення: {}";
  text.replace(text.find("{}"), 2, error.message);
  text.replace(text.find("{}"), 2, recovery.str());
  error.message = std::move(text);
  return error;
}

asio::awaitable<Result<Json>> vault_create(Invocation call) {
  const SecretText password(call.args.text("password"));
  const bool remember = call.args.boolean("remember");
  if (!co_await vault_password_acceptable(call, password))
    co_return std::unexpected(AppError::invalid_error("Майстер-пароль недостатньо надійний"));
  auto ctx = co_await vault_signed_in(call);
  if (!ctx) co_return error_of(ctx);
  auto info = co_await vault_fetch(call, *ctx);
  if (!info) co_return error_of(info);
  if (info->exists)
    co_return std::unexpected(AppError::auth_error("Сейф уже існує — розблокуйте його майстер-паролем"));
  const std::string account_id = info->account_id;

  auto task = service_task([&password, &account_id] { return vault_create_task(password, account_id); });
  auto created = co_await call.runtime.blocking(std::move(task));
  if (!created) co_return error_of(created);

  // What can fail here before the service has the vault: the credential store, and the
  // database that the session then writes. A remembered key is written now and, should the
  // service refuse the vault, put back as it was.
  std::optional<SecretText> remembered_before;
  auto before = service_task([&]() -> Result<void> {
    auto read = call.state<AppState>().db.with([](Database& db) { return sync_state_get(db, "account_id"); });
    if (!read) return error_of(read);
    if (!remember) return {};
    auto old = vault_key_entry(call.states, account_id).get_secret();
    if (!old) return std::unexpected(AppError::auth_error(old.error()));
    if (*old) remembered_before.emplace(std::move(**old));
    return vault_key_remember(call.states, account_id, created->vault_key);
  });
  if (auto ready = co_await call.runtime.blocking(std::move(before)); !ready) co_return error_of(ready);

  auto stored = co_await vault_store(call, *ctx, created->record, 0);
  if (!stored) {
    auto undo = [&] {
      if (remember && remembered_before)
        (void)vault_key_entry(call.states, account_id).set_secret(remembered_before->str());
      else if (remember)
        vault_key_forget(call.states, account_id);
      return true;
    };
    co_await call.runtime.blocking(std::move(undo));
    co_return error_of(stored);
  }
  auto enter = service_task([&] {
    if (!remember) vault_key_forget(call.states, account_id);
    return vault_session_enter(call.state<VaultState>(), call.state<AppState>(), account_id,
                               created->vault_key, *stored);
  });
  if (auto opened = co_await call.runtime.blocking(std::move(enter)); !opened)
    co_return std::unexpected(created_but_not_opened(opened.error(), created->recovery));
  co_return recovery_reply_json(created->recovery);
}

// ---- vault_unlock ----

asio::awaitable<Result<Json>> vault_unlock(Invocation call) {
  const SecretText password(call.args.text("password"));
  const bool remember = call.args.boolean("remember");
  auto ctx = co_await vault_signed_in(call);
  if (!ctx) co_return error_of(ctx);
  auto info = co_await vault_fetch(call, *ctx);
  if (!info) co_return error_of(info);
  auto record = vault_record_of(*info);
  if (!record) co_return error_of(record);

  auto task = service_task([&]() -> Result<Key32> {
    auto mp_key = kdf_derive(password.str(), record->kdf);
    if (!mp_key) return std::unexpected(crypto_error_to_app_error(mp_key.error()));
    return vault_crypto_result(vault_key_unwrap(*mp_key, record->wrapped_vk_mp, info->account_id));
  });
  auto key = co_await call.runtime.blocking(std::move(task));
  if (!key) co_return error_of(key);
  if (auto opened = co_await vault_open_session(call, info->account_id, *key, remember, vault_mark_of(*info));
      !opened)
    co_return error_of(opened);
  co_return nullptr;
}

// ---- vault_recover ----

struct RecoveredVault {
  Key32 vault_key;
  VaultKeyRecord record;
};

asio::awaitable<Result<Json>> vault_recover(Invocation call) {
  const SecretText recovery(call.args.text("recoveryKey"));
  const SecretText password(call.args.text("newPassword"));
  const bool remember = call.args.boolean("remember");
  if (!co_await vault_password_acceptable(call, password))
    co_return std::unexpected(AppError::invalid_error("Новий майстер-пароль недостатньо надійний"));
  auto ctx = co_await vault_signed_in(call);
  if (!ctx) co_return error_of(ctx);
  auto info = co_await vault_fetch(call, *ctx);
  if (!info) co_return error_of(info);
  auto record = vault_record_of(*info);
  if (!record) co_return error_of(record);

  auto task = service_task([&]() -> Result<RecoveredVault> {
    auto recovery_key = recovery_key_parse(recovery.str());
    if (!recovery_key) return std::unexpected(crypto_error_to_app_error(recovery_key.error()));
    auto vault_key =
        vault_key_unwrap(recovery_wrap_key(*recovery_key), record->wrapped_vk_rk, info->account_id);
    if (!vault_key) return std::unexpected(crypto_error_to_app_error(vault_key.error()));
    auto rewrapped = kdf_new_and_wrap(record->wrapped_vk_rk, *vault_key, password.str(), info->account_id);
    if (!rewrapped) return std::unexpected(crypto_error_to_app_error(rewrapped.error()));
    return RecoveredVault{std::move(*vault_key), std::move(*rewrapped)};
  });
  auto recovered = co_await call.runtime.blocking(std::move(task));
  if (!recovered) co_return error_of(recovered);
  auto stored = co_await vault_store(call, *ctx, recovered->record, info->version);
  if (!stored) co_return error_of(stored);
  if (auto opened =
          co_await vault_open_session(call, info->account_id, recovered->vault_key, remember, *stored);
      !opened)
    co_return error_of(opened);
  co_return nullptr;
}

// What re-wrapping the vault key starts from: the unlocked keys, the signed-in context and the
// service's record, which must be of the same account.
struct UnlockedRecord {
  std::shared_ptr<const VaultKeys> keys;
  RemoteContext ctx;
  VaultInfo info;
  VaultKeyRecord record;
};

asio::awaitable<Result<UnlockedRecord>> vault_unlocked_record(Invocation& call) {
  auto keys = vault_unlocked_keys(call);
  if (!keys) co_return error_of(keys);
  auto ctx = co_await vault_signed_in(call);
  if (!ctx) co_return error_of(ctx);
  auto info = co_await vault_fetch(call, *ctx);
  if (!info) co_return error_of(info);
  auto record = vault_record_of(*info);
  if (!record) co_return error_of(record);
  if (auto same = vault_same_account(**keys, *info); !same) co_return error_of(same);
  co_return UnlockedRecord{std::move(*keys), std::move(*ctx), std::move(*info), std::move(*record)};
}

// ---- vault_change_password ----

asio::awaitable<Result<Json>> vault_change_password(Invocation call) {
  const SecretText password(call.args.text("newPassword"));
  if (!co_await vault_password_acceptable(call, password))
    co_return std::unexpected(AppError::invalid_error("Новий майстер-пароль недостатньо надійний"));
  auto opened = co_await vault_unlocked_record(call);
  if (!opened) co_return error_of(opened);
  auto& [keys, ctx, info, record] = *opened;

  const VaultKeys& unlocked = *keys;
  auto task = service_task([&] {
    return vault_crypto_result(
        kdf_new_and_wrap(record.wrapped_vk_rk, unlocked.vault_key, password.str(), unlocked.account_id));
  });
  auto rewrapped = co_await call.runtime.blocking(std::move(task));
  if (!rewrapped) co_return error_of(rewrapped);
  auto stored = co_await vault_store(call, ctx, *rewrapped, info.version);
  if (!stored) co_return error_of(stored);
  co_await vault_mark_follow(call, *stored);
  co_return nullptr;
}

// ---- vault_new_recovery ----

asio::awaitable<Result<Json>> vault_new_recovery(Invocation call) {
  auto opened = co_await vault_unlocked_record(call);
  if (!opened) co_return error_of(opened);
  auto& [keys, ctx, info, record] = *opened;

  // Cheap work (random bytes, HKDF, one seal): on the command's own task.
  SecretText recovery;
  {
    const Key32 recovery_key = key_random();
    record.wrapped_vk_rk = vault_key_wrap(recovery_wrap_key(recovery_key), keys->vault_key, keys->account_id);
    recovery = SecretText(recovery_key_format(recovery_key));
  }
  auto stored = co_await vault_store(call, ctx, record, info.version);
  if (!stored) co_return error_of(stored);
  co_await vault_mark_follow(call, *stored);
  co_return recovery_reply_json(recovery);
}

// ---- save_recovery_file ----

// Built in one buffer, so no copy of the key is left behind by a growing text.
SecretText recovery_file_text(const std::string& recovery_key) {
  constexpr std::string_view head = "Zarn — ключ відновлення сейфу\r\n\r\n";
  constexpr std::string_view tail =
      "\r\n\r\nЗбережіть цей файл у надійному місці (менеджер паролів, флешка, роздруківка).\r\n"
      "Якщо забудете майстер-пароль, лише цей ключ дозволить відновити доступ до синхронізованих "
      "хостів.\r\nНікому його не передавайте.\r\n";
  std::string text;
  text.reserve(head.size() + recovery_key.size() + tail.size());
  text.append(head).append(recovery_key).append(tail);
  return SecretText(std::move(text));
}

// Only the user may read it, and it is never seen half-written: a hidden sibling renamed over it.
Result<Json> save_recovery_file(Invocation& call) {
  const std::filesystem::path target(call.args.text("path"));
  if (target.filename().empty()) return std::unexpected(AppError::storage_error("Некоректний шлях"));
  const std::filesystem::path tmp = target.parent_path() / ("." + target.filename().string() + ".zarn-tmp");
  const SecretText text = recovery_file_text(call.args.text("recoveryKey"));
  auto written = platform::private_file_write_atomic(target, tmp, text.str());
  if (!written) return std::unexpected(AppError::storage_error(written.error()));
  return nullptr;
}

}  // namespace

void register_vault_commands(CommandRegistry& r) {
  r.add_sync("vault_status", vault_status);
  r.add_sync("vault_lock", vault_lock);
  r.add_async("vault_probe", vault_probe);
  r.add_async("vault_create", vault_create);
  r.add_async("vault_unlock", vault_unlock);
  r.add_async("vault_recover", vault_recover);
  r.add_async("vault_change_password", vault_change_password);
  r.add_async("vault_new_recovery", vault_new_recovery);
  r.add_sync("save_recovery_file", save_recovery_file);
}

}  // namespace zarn
