// The signed-in service session kept in the OS credential store under "session".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "util/guarded.hpp"

namespace zarn {

// Sign-in settings fixed by the build, and the cancel signal of a sign-in in progress.
struct AuthState {
  std::string auth_url;
  std::string token_url;
  std::string service_base;
  std::string client_id;
  std::string client_secret;  // empty for a public client; never logged or sent to the page
  std::string ca_file;        // test builds only: the stand-in's CA, trusted in place of the system's store
  Guarded<std::function<void()>> login_cancel;
};

// Sign-in needs a client id and a service to sign in to.
inline bool auth_configured(const AuthState& auth) {
  return !auth.client_id.empty() && !auth.service_base.empty();
}

struct Account {
  std::string email;
  std::string name;
};

struct StoredSession {
  std::string token;  // never leaves the back end
  Account account;
};

// The stored session, or none. Sign-in and the credential store arrive in later steps; until
// then no session can have been stored, so this answers none.
Result<std::optional<StoredSession>> stored_session_load(const AuthState& auth);

// Signs out of the service: the logout request arrives with sign-in; until then this only
// deletes the local "session" entry. Failures are ignored, as its callers do anyway.
void session_sign_out(const ManagedStates& states, const AuthState& auth);

}  // namespace zarn
