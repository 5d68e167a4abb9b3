// The sign-in commands: Google sign-in, status, cancel, sign-out and the ping that finds a
// session the service no longer accepts.
#include "auth/google_sign_in.hpp"
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "util/secret_text.hpp"
#include "util/watch.hpp"

namespace zarn {
namespace {

using json = Json;

// Whether sign-in is available in this build and who is signed in; never the token.
Result<json> auth_status_now(const ManagedStates& states, const AuthState& auth) {
  const bool configured = auth_configured(auth);
  auto early = auth.early_session ? auth.early_session->take() : std::nullopt;
  auto session = early ? std::move(*early) : stored_session_load(states);
  if (!session) return std::unexpected(auth_error_to_app_error(session.error()));
  json account = nullptr;
  if (*session) account = account_serialize((*session)->account);
  json reply = json::object();
  reply["configured"] = configured;
  reply["account"] = std::move(account);
  return reply;
}

// The keyring may wait on an unlock prompt or a wedged bus: never on the window's thread.
asio::awaitable<Result<json>> auth_status(Invocation call) {
  auto status = [&call] { return auth_status_now(call.states, call.state<AuthState>()); };
  auto answer = co_await call.runtime.blocking(std::move(status));
  co_return answer;
}

// Ends a sign-in that waits for the browser. The slot is emptied before the signal fires, so
// a second cancel finds nothing.
Result<json> auth_cancel(Invocation& call) {
  auto cancel =
      call.state<AuthState>().cancel_slot.with([](SignInSlot& slot) { return std::exchange(slot, {}); });
  if (cancel.cancel) cancel.cancel();
  return nullptr;
}

// Ends the session here and, best effort, on the service. The keyring and the request block:
// not on a task thread.
asio::awaitable<Result<json>> auth_logout(Invocation call) {
  auto sign_out = [&call] { return session_sign_out(call.states, call.state<AuthState>()); };
  auto done = co_await call.runtime.blocking(std::move(sign_out));
  if (!done) co_return std::unexpected(auth_error_to_app_error(done.error()));
  co_return nullptr;
}

// False only when no session is stored or the service refused it (401, which also deletes the
// entry); a service that cannot be reached or fails keeps the user signed in.
Result<json> auth_ping_now(const ManagedStates& states, const AuthState& auth) {
  auto stored = stored_session_load(states);
  if (!stored) return std::unexpected(auth_error_to_app_error(stored.error()));
  if (!*stored) return false;
  json body = json::object();
  body["app_version"] = "0.2.8";
  body["device"] = sign_in_device_name();
  body["os"] = "linux";
  HttpsRequest ping{"POST", service_base_url(auth) + "/v1/ping", body.dump(), "application/json",
                    std::move((*stored)->token)};
  auto reply = https_call(auth_http_client(auth), ping);
  secret_wipe(ping.bearer);
  if (!reply || reply->status != 401) return true;
  if (auto deleted = stored_session_delete(states); !deleted)
    return std::unexpected(auth_error_to_app_error(deleted.error()));
  return false;
}

asio::awaitable<Result<json>> auth_ping(Invocation call) {
  auto ping = [&call] { return auth_ping_now(call.states, call.state<AuthState>()); };
  auto answer = co_await call.runtime.blocking(std::move(ping));
  co_return answer;
}

// Signs in with Google. A run waiting for the browser already is superseded: it ends as
// cancelled, and only it.
asio::awaitable<Result<json>> auth_login(Invocation call) {
  auto& auth = call.state<AuthState>();
  // A fire after the run's wait ended reaches nothing: the wait no longer listens.
  const SignInRun run(auth);
  // Tests place shorter limits; the program places none.
  const auto placed = call.states.get<CallbackLimits>();
  const CallbackLimits limits = placed ? *placed : CallbackLimits{};
  // Built before the co_await: g++ 12 mishandles the temporaries of a co_await expression.
  auto signing_in = google_sign_in(call.states, call.runtime, sign_in_settings(auth), run.cancel(), limits);
  auto account = co_await std::move(signing_in);
  if (!account) co_return std::unexpected(auth_error_to_app_error(account.error()));
  co_return account_serialize(*account);
}

}  // namespace

void register_auth_commands(CommandRegistry& r) {
  r.add_async("auth_status", auth_status);
  r.add_sync("auth_cancel", auth_cancel);
  r.add_async("auth_logout", auth_logout);
  r.add_async("auth_ping", auth_ping);
  r.add_async("auth_login", auth_login);
}

}  // namespace zarn
