// A session's log file: opened when the session starts (logs on), fed the raw terminal output,
// finished when the session ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sessions/session_log_tee.hpp"

namespace zarn {

struct AppState;

// Who opened the session, as the log's header and its "хто" line name them.
struct Who {
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::string os_user;
  std::string pc;
  std::optional<std::string> login;
  std::optional<std::string> local_ip;
  std::optional<std::string> seen_ip;
  bool operator==(const Who&) const = default;
};

// A new log in the logs folder, or nothing when logs are off or anything fails (the session
// then runs without one). `kind`: "ssh", "telnet", "serial" or "local".
std::shared_ptr<SessionLogWriter> session_log_open(AppState& state, std::string host, std::string host_id,
                                                   std::string kind, std::optional<Who> who,
                                                   std::optional<std::string> team_id);

}  // namespace zarn
