// Sign-in status and cancel.
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"

namespace zarn {
namespace {

using json = Json;

// Whether sign-in is available in this build and who is signed in; never the token.
Result<json> auth_status(Invocation& call) {
  const auto& auth = call.state<AuthState>();
  const bool configured = auth_configured(auth);
  auto session = stored_session_load(auth);
  if (!session) return std::unexpected(AppError::auth_error(session.error().display_text()));
  json account = nullptr;
  if (*session) account = {{"email", (*session)->account.email}, {"name", (*session)->account.name}};
  return json{{"configured", configured}, {"account", std::move(account)}};
}

// Ends a sign-in that waits for the browser. The slot is emptied before the signal fires, so
// a second cancel finds nothing.
Result<json> auth_cancel(Invocation& call) {
  call.state<AuthState>().login_cancel.with([](std::function<void()>& cancel) {
    auto fire = std::exchange(cancel, nullptr);
    if (fire) fire();
  });
  return nullptr;
}

}  // namespace

void register_auth_commands(CommandRegistry& r) {
  r.add_sync("auth_status", auth_status);
  r.add_sync("auth_cancel", auth_cancel);
}

}  // namespace zarn
