/*
 * Reads libssh's error text, using the fallback for a null session.
 */
#include "ssh/detail/library_error.hpp"

namespace zarn {

std::string library_error(ssh_session s, std::string_view none) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return e && *e ? std::string(e) : std::string(none);
}

}  // namespace zarn
