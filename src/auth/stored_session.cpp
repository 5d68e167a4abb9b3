#include "auth/stored_session.hpp"

namespace zarn {

Result<std::optional<StoredSession>> stored_session_load(const AuthState&) {
  return std::optional<StoredSession>{};
}

}  // namespace zarn
