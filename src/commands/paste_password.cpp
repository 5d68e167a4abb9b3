// Pasting a saved host's password into a live SSH or telnet terminal, as typed input without
// Enter. Another host's password asks for the application lock's secret first; the session's
// own host's does not.
#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/host_row.hpp"
#include "hosts/team_rules.hpp"
#include "lock/app_lock.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "telnet/telnet_session.hpp"
#include "util/asio.hpp"

namespace zarn {
namespace {

AppError refusal(std::string text) { return AppError::invalid_error(std::move(text)); }

Json paste_reply(bool done, const Json& need, const Json& attempts_left, const Json& wait_seconds) {
  Json o;
  o["done"] = done;
  o["need"] = need;
  o["attempts_left"] = attempts_left;
  o["wait_seconds"] = wait_seconds;
  return o;
}

// Zeroes the confirmation text however the command ends.
struct ConfirmWipe {
  std::optional<std::string>& text;
  ~ConfirmWipe() {
    if (text) secret_wipe(*text);
  }
};

asio::awaitable<Result<Json>> session_paste_password(Invocation call) {
  std::optional<std::string> confirm = call.args.optional_text("confirm");
  ConfirmWipe wipe{confirm};
  auto& state = call.state<AppState>();
  const std::string session_id = call.args.text("sessionId");
  const std::string host_id = call.args.text("hostId");

  auto live = call.state<SessionRegistry>().find_any(session_id);
  if (!live || (live->kind() != SessionKind::ssh && live->kind() != SessionKind::telnet))
    co_return std::unexpected(refusal("Вставити пароль можна лише в термінал SSH або Telnet"));
  live.reset();  // not held over the keyring's wait
  const bool own_host = call.state<SessionRegistry>().host_of(session_id) == host_id;

  const std::int64_t now = clock_of(call.states)->unix_seconds();
  std::optional<HostRow> pasted;
  auto gate = state.db.with([&](Database& db) -> Result<std::optional<Json>> {
    auto host = host_get(db, host_id);
    if (!host) return std::unexpected(host.error());
    if (host->auth_type != AuthType::password || !host->has_secret)
      return std::unexpected(refusal("Для цього хоста немає збереженого пароля"));
    if (team_secret_denied(db, host->team_id))
      return std::unexpected(refusal("З роллю «Лише підключення» пароль хоста команди не вставляється"));
    pasted = *host;
    if (own_host) return std::optional<Json>{};
    auto reply = lock_confirm_gate(db, confirm, now);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return std::optional<Json>{};
    const Json& r = **reply;
    return std::optional<Json>(paste_reply(false, r["need"], r["attempts_left"], r["wait_seconds"]));
  });
  if (!gate) co_return std::unexpected(gate.error());
  if (*gate) co_return std::move(**gate);

  auto key = host_secret_key(host_id);
  if (!key) co_return std::unexpected(key.error());
  // The keyring may take seconds; it waits on a thread of its own, not a runtime worker that
  // live sessions need.
  auto read_job = [&call, &key] { return secret_store_get(call.states, *key); };
  auto stored = co_await run_on_own_thread(std::move(read_job));
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return std::unexpected(secret_not_found_error());
  SecretText password(std::move(**stored));
  secret_wipe(**stored);  // a short text leaves its bytes behind when moved

  // The session may have ended while the keyring was read.
  live = call.state<SessionRegistry>().find_any(session_id);
  if (!live) co_return std::unexpected(AppError::not_found_error("сесію"));
  if (live->kind() == SessionKind::telnet) {
    // The raw queue for secrets: never echoed locally, logged or seen by detection.
    auto telnet = std::static_pointer_cast<TelnetSession>(live);
    auto sent = telnet->connection->send({TelnetInput::Secret{std::move(password)}});
    if (!sent) co_return std::unexpected(AppError::connection_error(sent.error()));
  } else {
    auto terminal = live->live_terminal();
    if (!terminal) co_return std::unexpected(refusal("У вкладці «лише файли» немає терміналу"));
    auto sent = co_await terminal->write(password.str());
    if (!sent) co_return std::unexpected(AppError::connection_error(sent.error()));
  }
  // The target is the saved host the terminal belongs to, when it still exists.
  std::optional<std::string> target;
  if (auto session_host = call.state<SessionRegistry>().host_of(session_id))
    target = state.db.with([&](Database& db) -> std::optional<std::string> {
      auto row = host_get(db, *session_host);
      if (!row) return std::nullopt;
      return row->name;
    });
  audit_outbox_add(call.app, call.states, state, *pasted, "secret.paste", std::nullopt, target);
  co_return paste_reply(true, nullptr, 5, 0);
}

}  // namespace

void register_paste_password_commands(CommandRegistry& r) {
  r.add_async("session_paste_password", session_paste_password);
}

}  // namespace zarn
