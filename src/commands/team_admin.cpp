// The team administration commands. Each opens a team context, prepares what only this
// computer can (a new team's id and key, the key wrapped to its creator, the name sealed under
// the team key), sends one request and reports the outcome; the service decides what the
// caller's role allows. Only leaving or deleting a team changes local data.
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_keys.hpp"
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

}  // namespace

void register_team_admin_commands(CommandRegistry& r) {
  r.add_async("team_answer_invite", team_answer_invite);
  r.add_async("team_create", team_create);
  r.add_async("team_rename", team_rename);
}

}  // namespace zarn
