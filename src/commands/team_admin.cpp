// The team administration commands. Each opens a team context, prepares what only this
// computer can (a new team's id and key, the key wrapped to its creator, the name sealed under
// the team key), sends one request and reports the outcome; the service decides what the
// caller's role allows. Only leaving or deleting a team changes local data.
#include <algorithm>
#include <mutex>

#include "auth/stored_session.hpp"
#include "commands/detail/host_secrets.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_purge.hpp"
#include "vault/teams/team_wire.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

asio::awaitable<Result<TeamContext>> team_admin_context(Invocation& call) {
  auto opening = team_context_open(call.runtime, call.states, call.state<VaultState>(),
                                   call.state<AppState>(), call.state<AuthState>());
  auto ctx = co_await std::move(opening);
  co_return ctx;
}

std::unexpected<AppError> team_admin_invalid(std::string text) {
  return std::unexpected(AppError::invalid_error(std::move(text)));
}

// ---- team_create ----

// The POST body: the new id, the name sealed under key version 1 and that key wrapped to the
// creator. The key exists only inside this call and is zeroed when it returns.
std::expected<nlohmann::json, std::string> team_create_body(const std::string& team_id,
                                                            const std::string& name,
                                                            const IdentityKeyPair& creator) {
  const Key32 key = key_random();
  auto wrap = team_key_wrap(key, team_id, 1, creator.public_key);
  if (!wrap) return std::unexpected(format_crypto_error(wrap.error()));
  const std::vector<std::uint8_t> meta = team_meta_seal(key, team_id, 1, name);
  nlohmann::json body = nlohmann::json::object();
  body["id"] = team_id;
  body["meta"] = base64_encode(meta);
  body["key"] = {{"epk", base64_encode(wrap->epk)}, {"wrapped", base64_encode(wrap->wrapped)}};
  return body;
}

asio::awaitable<Result<Json>> team_create(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  auto name = team_name_check(call.args.text("name"));
  if (!name) co_return team_admin_invalid(std::move(name.error()));
  const std::string team_id = uuid_v4();
  auto body = team_create_body(team_id, *name, *ctx->identity);
  if (!body) co_return team_admin_invalid(std::move(body.error()));
  auto post = remote_request(call.runtime, ctx->remote, "POST", "/v1/teams", std::move(*body));
  auto posted = co_await std::move(post);
  if (!posted) co_return team_admin_invalid(remote_error_display(posted.error()));
  co_return team_id;
}

// ---- team_rename ----

// The name sealed under the team's current key, which this account must have been given.
std::expected<nlohmann::json, std::string> team_rename_body(const TeamInfo& team, const std::string& name,
                                                            const IdentityKeyPair& identity) {
  // Every key that opened, the current one among them, is zeroed when this returns.
  const TeamKeys keys = team_keys_unwrap(team, identity);
  const Key32* current = keys.find(team.key_version);
  if (!current) return std::unexpected("ключа команди ще немає — дочекайтеся, поки власник його видасть");
  nlohmann::json body = nlohmann::json::object();
  body["key_version"] = team.key_version;
  body["meta"] = base64_encode(team_meta_seal(*current, team.id, team.key_version, name));
  return body;
}

asio::awaitable<Result<Json>> team_rename(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  auto name = team_name_check(call.args.text("name"));
  if (!name) co_return team_admin_invalid(std::move(name.error()));
  const std::string& team_id = call.args.text("teamId");
  auto path = team_path(team_id, "/meta");
  if (!path) co_return error_of(path);
  auto fetch = teams_fetch(call.runtime, ctx->remote);
  auto list = co_await std::move(fetch);
  if (!list) co_return team_admin_invalid(remote_error_display(list.error()));
  const TeamInfo* team = team_find(*list, team_id);
  if (!team) co_return team_admin_invalid("команду не знайдено");
  auto body = team_rename_body(*team, *name, *ctx->identity);
  if (!body) co_return team_admin_invalid(std::move(body.error()));
  auto put = remote_request(call.runtime, ctx->remote, "PUT", std::move(*path), std::move(*body));
  auto stored = co_await std::move(put);
  if (!stored) co_return team_admin_invalid(remote_error_display(stored.error()));
  co_return nullptr;
}

// ---- team_answer_invite ----

asio::awaitable<Result<Json>> team_answer_invite(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  auto path = team_path(call.args.text("teamId"), call.args.boolean("accept") ? "/accept" : "/decline");
  if (!path) co_return error_of(path);
  auto answer = remote_request(call.runtime, ctx->remote, "POST", std::move(*path), std::nullopt);
  auto answered = co_await std::move(answer);
  if (!answered) co_return std::unexpected(remote_error_to_app_error(std::move(answered.error())));
  co_return nullptr;
}

// ---- team_delete, team_invite, team_set_role, team_set_expiry, team_remove_member ----

// The team's rows, entries and key files, on the blocking pool: the credential store may wait.
// In turn with host saves and deletes, so none writes an entry back for a host that went.
asio::awaitable<void> team_admin_purge(Invocation& call, std::string team_id) {
  auto job = [&call, team_id = std::move(team_id)] {
    std::lock_guard turn(host_secrets_turn());
    StoreHostSecrets secrets(call.states);
    team_local_purge(call.state<AppState>().db, secrets, call.state<VaultState>().keys_dir, team_id);
    return true;
  };
  (void)co_await call.runtime.blocking(std::move(job));
}

// The one request of a command; the service's refusal is "auth" with its text.
asio::awaitable<Result<void>> team_admin_send(Invocation& call, const TeamContext& ctx, std::string method,
                                              Result<std::string> path, std::optional<nlohmann::json> body) {
  if (!path) co_return std::unexpected(path.error());
  auto request =
      remote_request(call.runtime, ctx.remote, std::move(method), std::move(*path), std::move(body));
  auto sent = co_await std::move(request);
  if (!sent) co_return std::unexpected(remote_error_to_app_error(std::move(sent.error())));
  co_return Result<void>{};
}

// The member's path: the e-mail exactly as given, as one encoded segment.
Result<std::string> team_member_path(const Invocation& call, std::string_view tail = {}) {
  std::string rest = "/members/" + path_segment_encode(call.args.text("email"));
  rest += tail;
  return team_path(call.args.text("teamId"), rest);
}

asio::awaitable<Result<Json>> team_delete(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  const std::string team_id = call.args.text("teamId");
  auto sending = team_admin_send(call, *ctx, "DELETE", team_path(team_id), std::nullopt);
  auto sent = co_await std::move(sending);
  if (!sent) co_return error_of(sent);
  // Only once the service has let the team go: after a refusal everything here stays.
  auto purging = team_admin_purge(call, team_id);
  co_await std::move(purging);
  co_return nullptr;
}

asio::awaitable<Result<Json>> team_invite(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  nlohmann::json body = {{"email", trim(call.args.text("email"))},
                         {"role", call.args.optional_text("role").value_or("member")}};
  if (auto expires = call.args.optional_signed("expiresAt")) body["expires_at"] = *expires;
  auto sending =
      team_admin_send(call, *ctx, "POST", team_path(call.args.text("teamId"), "/invites"), std::move(body));
  auto sent = co_await std::move(sending);
  if (!sent) co_return error_of(sent);
  co_return nullptr;
}

asio::awaitable<Result<Json>> team_set_role(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  nlohmann::json body = {{"role", call.args.text("role")}};
  auto sending = team_admin_send(call, *ctx, "PUT", team_member_path(call, "/role"), std::move(body));
  auto sent = co_await std::move(sending);
  if (!sent) co_return error_of(sent);
  co_return nullptr;
}

asio::awaitable<Result<Json>> team_set_expiry(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  // Null is access without end.
  nlohmann::json body = {{"expires_at", nullptr}};
  if (auto expires = call.args.optional_signed("expiresAt")) body["expires_at"] = *expires;
  auto sending = team_admin_send(call, *ctx, "PUT", team_member_path(call, "/expiry"), std::move(body));
  auto sent = co_await std::move(sending);
  if (!sent) co_return error_of(sent);
  co_return nullptr;
}

bool team_email_matches(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

// Whether this device's view lists the person as an active member of the team: only then could
// they have read its secrets. The caller holds the database lock.
bool team_member_was_active(Database& db, std::string_view team_id, std::string_view email) {
  const TeamsView view = teams_view_load(db);
  const TeamView* team = teams_view_find(view, team_id);
  return team != nullptr && std::ranges::any_of(team->members, [&](const MemberView& m) {
           return m.status == "active" && team_email_matches(m.email, email);
         });
}

asio::awaitable<Result<Json>> team_remove_member(Invocation call) {
  auto ctx = co_await team_admin_context(call);
  if (!ctx) co_return error_of(ctx);
  const std::string team_id = call.args.text("teamId");
  const std::string email = call.args.text("email");
  const bool myself = call.args.boolean("myself");
  auto& app = call.state<AppState>();
  // Read before the request: once the service has removed the person, the next view will not
  // list them.
  const bool reminders_due =
      !myself && app.db.with([&](Database& db) { return team_member_was_active(db, team_id, email); });
  auto sending = team_admin_send(call, *ctx, "DELETE", team_member_path(call), std::nullopt);
  auto sent = co_await std::move(sending);
  if (!sent) co_return error_of(sent);
  if (reminders_due) {
    const std::int64_t now = clock_of(call.states)->unix_seconds();
    // A failure here is the command's, but the removal on the service stands.
    auto added = app.db.with([&](Database& db) { return secret_reminders_add(db, team_id, email, now); });
    if (!added) co_return error_of(added);
  }
  if (myself) {
    auto purging = team_admin_purge(call, team_id);
    co_await std::move(purging);
  }
  co_return nullptr;
}

}  // namespace

void register_team_admin_commands(CommandRegistry& r) {
  r.add_async("team_answer_invite", team_answer_invite);
  r.add_async("team_create", team_create);
  r.add_async("team_rename", team_rename);
  r.add_async("team_delete", team_delete);
  r.add_async("team_invite", team_invite);
  r.add_async("team_set_role", team_set_role);
  r.add_async("team_set_expiry", team_set_expiry);
  r.add_async("team_remove_member", team_remove_member);
}

}  // namespace zarn
