#include "auth/stored_session.hpp"

#include "secrets/secret_store.hpp"

namespace zarn {

Result<std::optional<StoredSession>> stored_session_load(const AuthState&) {
  return std::optional<StoredSession>{};
}

void session_sign_out(const ManagedStates& states, const AuthState&) {
  (void)credential_entry_new(states, "session").delete_secret();
}

}  // namespace zarn
