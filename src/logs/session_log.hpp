// A session's log file: opened when the session starts (logs on), fed the raw terminal output,
// finished when the session ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "sessions/session_log_tee.hpp"
#include "util/guarded.hpp"

namespace zarn {

struct AppState;
class ManagedStates;

// The ids of the session logs open for writing: a reader (the size pass, the cloud upload)
// leaves those alone. Shared with each open log, which takes its id out when it finishes.
using OpenLogs = Guarded<std::set<std::string>>;

// The logs folder and the logs open in it; a managed state.
struct LogState {
  std::filesystem::path logs_dir;
  std::shared_ptr<OpenLogs> open = std::make_shared<OpenLogs>();
};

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
// then runs without one). `kind`: "ssh", "telnet", "serial" or "local". Its header is on disk
// when it returns, and its id is in the open logs until it finishes. Blocking: it reads the
// settings under the database lock and the saved passwords from the credential store, so
// no lock of a log may be held around it. The writer's members are called under its lock():
// write() takes raw output (complete lines reach the file at once, secrets redacted),
// finish() writes the last line and the end marker; both do nothing once it is closed.
std::shared_ptr<SessionLogWriter> session_log_open(AppState& state, const LogState& logs, std::string host,
                                                   std::string host_id, std::string kind,
                                                   std::optional<Who> who,
                                                   std::optional<std::string> team_id);
// The same with the Clock and the credential store placed in `states` (the program places
// neither, so the one above, with the system's, is what it uses).
std::shared_ptr<SessionLogWriter> session_log_open(const ManagedStates& states, AppState& state,
                                                   const LogState& logs, std::string host,
                                                   std::string host_id, std::string kind,
                                                   std::optional<Who> who,
                                                   std::optional<std::string> team_id);

// The body of a log stops at this many bytes, with a notice in place of what would pass it.
inline constexpr std::uint64_t kLogBodyCap = 52'428'800;

// The device setting "logs_cloud" and the sync state "enabled" both read "1"; anything else,
// a read error too, is off. Takes the database lock.
bool logs_cloud_enabled(AppState& state);

// Writes the key "who" into `object`: the record with its members in the header's order and
// absent ones left out, or null.
void log_who_serialize(nlohmann::ordered_json& object, const std::optional<Who>& who);

}  // namespace zarn
