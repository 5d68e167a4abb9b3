// Who and where this is: the local user and the computer's name, as the session logs and the
// sign-in name them.
#pragma once

#include <optional>
#include <string>

namespace zarn {

struct LocalIdentity {
  std::string user;      // at most 64 characters; empty when unknown
  std::string computer;  // at most 64 characters; empty when unknown
};

// USERNAME, USER or LOGNAME; COMPUTERNAME, else the kernel's host name, else HOSTNAME.
LocalIdentity local_identity();

// The variable's value without surrounding white space; none when unset, not UTF-8 or blank.
std::optional<std::string> env_text(const char* name);

}  // namespace zarn
