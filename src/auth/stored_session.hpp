// The signed-in service session kept in the OS credential store under "session".
#pragma once

#include <optional>
#include <string>

#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"

namespace zarn {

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
