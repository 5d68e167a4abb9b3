// One SecureCRT session file (one ".ini" per session, a setting per line) as an import
// candidate. Nothing here fails: a file without a host or of another protocol gives none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "import/candidate.hpp"

namespace zarn {

// Reads the lines S:"key"=text and D:"key"=hex: the host, the protocol (SSH2 or Telnet, in any
// letter case; SSH2 when absent), the port, the user and, for SSH, the key file. `name` and
// `group` are the caller's (from the file's name and folder). Source "securecrt"; the user
// name may be empty.
std::optional<Candidate> parse_securecrt_session(std::string_view text, std::string_view name,
                                                 std::optional<std::string> group);

}  // namespace zarn
