// libssh's text for a session's last failure, the one way every SSH stage reads it.
#pragma once

#include <libssh/libssh.h>

#include <string>
#include <string_view>

namespace zarn {

inline constexpr std::string_view kUnknownLibraryError = "невідома помилка libssh";

// The session's last libssh error, or `none` when libssh holds no text (a connection that
// closed cleanly passes what that means for it).
std::string library_error(ssh_session s, std::string_view none = kUnknownLibraryError);

}  // namespace zarn
