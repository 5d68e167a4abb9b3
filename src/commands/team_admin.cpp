// The team administration commands. Each opens a team context, prepares what only this
// computer can (a new team's id and key, the key wrapped to its creator, the name sealed under
// the team key), sends one request and reports the outcome; the service decides what the
// caller's role allows. Only leaving or deleting a team changes local data.
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

asio::awaitable<Result<TeamContext>> team_admin_context(Invocation& call) {
  auto opening = team_context_open(call.runtime, call.states, call.state<VaultState>(),
                                   call.state<AppState>(), call.state<AuthState>());
  auto ctx = co_await std::move(opening);
  co_return ctx;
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
}

}  // namespace zarn
