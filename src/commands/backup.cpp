// The strength meter's check and the backup commands: export, inspect and restore. The
// dispatcher refuses the three backup commands while the application is locked.
#include <filesystem>

#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "lock/app_lock.hpp"
#include "util/secret_text.hpp"
#include "vault/backup/backup_export.hpp"
#include "vault/backup/backup_file.hpp"
#include "vault/backup/backup_restore.hpp"
#include "vault/crypto/age.hpp"
#include "vault/password_strength.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

// The check reads the same buffer that is wiped, so the reply is complete before the wipe.
Result<Json> password_strength(Invocation& call) {
  std::string password = call.args.text("password");
  Json reply = password_strength_to_json(check_password_strength(password, &call.states));
  secret_wipe(password);
  return reply;
}

// The reader on the blocking pool: a refusal is "invalid" with its text.
asio::awaitable<Result<BackupContents>> backup_read_spawn(Invocation& call, std::string path,
                                                          SecretText passphrase) {
  // The job owns the path and the passphrase; it is mutable because the passphrase is moved on out
  // of the capture.
  auto read = [path = std::move(path),
               passphrase = std::move(passphrase)]() mutable -> Result<BackupContents> {
    // A refusal the reader returns and an exception it throws stay apart: the first becomes
    // "invalid", the second an auth error.
    try {
      auto contents = backup_read_task(path, std::move(passphrase));
      if (!contents) return std::unexpected(AppError::invalid_error(contents.error()));
      return std::move(*contents);
    } catch (const std::exception& e) {
      return std::unexpected(AppError::auth_error(e.what()));
    }
  };
  // The invocation is held by reference, so callers must await this while their own is alive; both
  // do so at once.
  co_return co_await call.runtime.blocking(std::move(read));
}

// Both callers declare the secrets before the context, so the context is destroyed first.
ApplyContext apply_context(Invocation& call, HostSecrets& secrets) {
  return ApplyContext{call.state<VaultState>().keys_dir, call.state<AppState>().db, secrets,
                      call.state<AppState>().known_hosts_path};
}

// One shape for both outcomes. An export that still needs confirmation has done false, a null
// summary and no warnings; a finished one has done true and a null need.
Json export_reply(bool done, const Json& need, const Json& attempts_left, const Json& wait_seconds,
                  const Json& summary, const std::vector<std::string>& warnings) {
  Json o;
  o["done"] = done;
  o["need"] = need;
  o["attempts_left"] = attempts_left;
  o["wait_seconds"] = wait_seconds;
  o["summary"] = summary;
  o["warnings"] = warnings;
  return o;
}

// The order matters: passphrase strength, then the lock's gate, and only then the snapshot, the
// document and the file. A refusal at either of the first two steps leaves before any backup
// content is collected.
asio::awaitable<Result<Json>> backup_export(Invocation call) {
  SecretText passphrase(call.args.text("passphrase"));
  std::optional<std::string> confirm = call.args.optional_text("confirm");
  // An empty confirmation counts as none, so "" and a missing argument reach the gate alike.
  if (confirm && confirm->empty()) confirm.reset();
  // Wipes the confirmation on every way out, early returns and exceptions included. Declared after
  // the text it refers to, it is destroyed before it.
  struct Wipe {
    std::optional<std::string>& text;
    ~Wipe() {
      if (text) secret_wipe(*text);
    }
  } wipe{confirm};
  const std::filesystem::path path = call.args.text("path");
  const Json settings_arg = call.args.json("settings");

  // Judged with the backup's own words, before any lock secret is looked at.
  const PasswordStrength strength = passphrase_strength(passphrase.str(), BACKUP_PASSPHRASE_INPUTS);
  if (!strength.acceptable)
    co_return std::unexpected(AppError::invalid_error(strength.warning.value_or("Фраза надто проста")));

  // A clock before 1970 counts as 0: -5 becomes 0. The same reading serves the gate and the
  // document.
  const std::int64_t now = std::max<std::int64_t>(0, clock_of(call.states)->unix_seconds());
  auto& state = call.state<AppState>();
  // Three outcomes: an error, a reply that stops the export, or an empty value that lets it go on.
  auto gate = state.db.with([&](Database& db) { return lock_confirm_gate(db, confirm, now); });
  if (!gate) co_return std::unexpected(gate.error());
  // Not an error: the page gets what is needed, the attempts left and the wait, and can call
  // again.
  if (const auto& r = *gate)
    co_return export_reply(false, (*r)["need"], (*r)["attempts_left"], (*r)["wait_seconds"], nullptr, {});

  std::optional<nlohmann::json> settings;
  // Copied by way of its text; a JSON null leaves the optional empty instead of storing a null.
  if (!settings_arg.is_null()) settings = nlohmann::json::parse(settings_arg.dump());
  StoreHostSecrets secrets(call.states);
  ApplyContext ctx = apply_context(call, secrets);
  // References are enough here, since this frame stays suspended, with both objects in it, until
  // the job ends.
  auto snapshot =
      co_await call.runtime.blocking([&ctx, &settings] { return backup_snapshot(ctx, settings); });
  if (!snapshot) co_return std::unexpected(AppError::auth_error(snapshot.error()));
  auto document = backup_json_write(snapshot->items, now);
  if (!document) co_return std::unexpected(AppError::auth_error(document.error()));

  const BackupSummary summary = document->summary;
  // Takes over the document's text and the passphrase, so neither may be used below; the summary
  // was copied for the reply.
  auto write = [doc = std::move(document->text), passphrase = std::move(passphrase),
                path]() mutable -> std::expected<void, std::string> {
    // The work factor is obtained inside the job too, so its time is spent on the pool and a throw
    // from it becomes an ordinary error text.
    try {
      return backup_write_task(std::move(doc), std::move(passphrase), path, age_calibrated_work_factor());
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto written = co_await call.runtime.blocking(std::move(write));
  if (!written) co_return std::unexpected(AppError::auth_error(written.error()));
  co_return export_reply(true, nullptr, 5, 0, backup_counts(summary), snapshot->warnings);
}

// Reads the file just as a restore does but builds no apply context, so nothing is applied.
asio::awaitable<Result<Json>> backup_inspect(Invocation call) {
  SecretText passphrase(call.args.text("passphrase"));
  auto contents = co_await backup_read_spawn(call, call.args.text("path"), std::move(passphrase));
  if (!contents) co_return std::unexpected(contents.error());
  Json reply = backup_counts(contents->summary);
  reply["trust"] = backup_trust(contents->items);
  co_return reply;
}

// The whole file must be read successfully before any item is applied; a wrong passphrase or a bad
// file ends here first.
asio::awaitable<Result<Json>> backup_restore(Invocation call) {
  SecretText passphrase(call.args.text("passphrase"));
  auto contents = co_await backup_read_spawn(call, call.args.text("path"), std::move(passphrase));
  if (!contents) co_return std::unexpected(contents.error());
  StoreHostSecrets secrets(call.states);
  ApplyContext ctx = apply_context(call, secrets);
  auto apply = [&ctx, items = std::move(contents->items)]() mutable {
    return backup_restore_items(ctx, std::move(items));
  };
  // Yields a report, not a Result, so there is no error branch: the page gets the report either
  // way.
  RestoreReport report = co_await call.runtime.blocking(std::move(apply));
  co_return restore_report_json(report);
}

}  // namespace

// Only the strength check is sync; the backup rows suspend while the pool works.
void register_backup_commands(CommandRegistry& r) {
  r.add_sync("password_strength", password_strength);
  r.add_async("backup_export", backup_export);
  r.add_async("backup_inspect", backup_inspect);
  r.add_async("backup_restore", backup_restore);
}

}  // namespace zarn
