// The AI command assistant: one shell command for the server of a live SSH terminal, asked of
// the maker's service with the server's context and the masked prompt and output, and the
// service's view of the user's assistant. Credential-store and service calls run on the
// blocking pool.
#include "auth/stored_session.hpp"
#include "automation/ai_assistant.hpp"
#include "automation/remote_probe.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "secrets/saved_secrets.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/terminal_session.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/service_task.hpp"

namespace zarn {
namespace {

AiLimits ai_limits_of(const ManagedStates& states) {
  auto placed = states.get<AiLimits>();
  return placed ? *placed : AiLimits{};
}

// The stored session's token; none when nobody is signed in.
Result<std::optional<std::string>> ai_token_now(const ManagedStates& states) {
  auto stored = stored_session_load(states);
  if (!stored) return std::unexpected(AppError::auth_error(auth_error_display(stored.error())));
  if (!*stored) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*stored)->token));
}

// A context on the service client with its user agent and this limit.
RemoteContext ai_context(const AuthState& auth, std::string token, std::chrono::milliseconds limit) {
  RemoteContext ctx = remote_context_open(auth, std::move(token));
  auto client = std::make_shared<RemoteHttpClient>(*ctx.client);
  client->timeout = limit;
  ctx.client = std::move(client);
  return ctx;
}

asio::awaitable<Result<Json>> ai_command(Invocation call) {
  const auto* states = &call.states;
  auto load = service_task([states] { return ai_token_now(*states); });
  auto token = co_await call.runtime.blocking(std::move(load));
  if (!token) co_return std::unexpected(token.error());
  if (!*token) co_return std::unexpected(AppError::auth_error("AI-асистент потребує входу через Google"));

  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  const RemoteInfo info = co_await remote_probe(**session);
  const std::optional<std::string> cwd = co_await remote_session_cwd(**session);

  auto* cache = &call.state<SavedSecretsCache>();
  auto* app = &call.state<AppState>();
  auto read = [states, cache, app] { return saved_secrets_get(*states, *cache, *app); };
  auto saved = co_await call.runtime.blocking(std::move(read));
  if (!saved) co_return std::unexpected(saved.error());

  const std::optional<std::string> output = call.args.optional_text("output");
  const AiMasked masked =
      ai_mask(call.args.text("prompt"), output ? std::optional<std::string_view>(*output) : std::nullopt,
              (*saved)->views);
  RemoteCall request{"POST", "/v1/ai/command",
                     ai_request_body(masked, call.args.text("lang"), info, cwd).dump(), "application/json"};
  auto ctx = ai_context(call.state<AuthState>(), std::move(**token), ai_limits_of(call.states).command);
  auto send = [ctx = std::move(ctx), request = std::move(request)] { return remote_send(ctx, request); };
  auto sent = co_await call.runtime.blocking(std::move(send));
  if (!sent)
    co_return std::unexpected(AppError::connection_error("Немає зв'язку з сервером Zarn: " + sent.error()));

  auto reply = nlohmann::json::parse(sent->body, nullptr, false);
  if (reply.is_discarded()) reply = nullptr;
  if (sent->status < 200 || sent->status > 299)
    co_return std::unexpected(ai_reply_error(sent->status, reply));
  co_return ai_answer(reply, masked);
}

// Signed out, or a session that cannot be read, answers without asking the service.
Result<Json> ai_status_now(const ManagedStates& states, const AuthState& auth) {
  auto token = ai_token_now(states);
  if (!token || !*token) return Json{{"signed_in", false}};
  auto ctx = ai_context(auth, std::move(**token), ai_limits_of(states).status);
  auto sent = remote_send(ctx, RemoteCall{"GET", "/v1/ai/status", std::nullopt, {}});
  if (!sent) return std::unexpected(AppError::connection_error(std::move(sent.error())));
  try {
    return ai_status_reply(Json::parse(sent->body));
  } catch (const Json::parse_error& e) {
    return std::unexpected(AppError::connection_error(e.what()));
  }
}

asio::awaitable<Result<Json>> ai_status(Invocation call) {
  auto status = service_task([&call] { return ai_status_now(call.states, call.state<AuthState>()); });
  auto answer = co_await call.runtime.blocking(std::move(status));
  co_return answer;
}

}  // namespace

void register_ai_commands(CommandRegistry& r) {
  r.add_async("ai_command", ai_command);
  r.add_async("ai_status", ai_status);
}

}  // namespace zarn
