// The local store of session logs: the logs folder itself, read afresh on every call. Lists
// the logs by their header lines, maps ids to files, reads and exports one log, deletes logs
// and keeps the folder within its age and size limits. Takes no application lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/session_log.hpp"
#include "util/clock.hpp"

namespace zarn {

// Every log file starts with this text and the header's JSON on the same line.
inline constexpr std::string_view kLogHeaderPrefix = "# Zarn session log v1 ";
// A log is meant for the cloud; a personal log has no team.
struct CloudTag {
  std::optional<std::string> team_id;
  bool operator==(const CloudTag&) const = default;
};

// The record of a log's first line.
struct Header {
  std::string host;
  std::string host_id;
  std::string kind;
  std::int64_t started = 0;
  std::optional<Who> who;
  std::optional<CloudTag> cloud;
  bool operator==(const Header&) const = default;
};

// One listed log.
struct LogEntry {
  std::string id;
  std::string host;
  std::string host_id;
  std::string kind;
  std::int64_t started = 0;
  std::int64_t ended = 0;  // last write, Unix seconds; `started` for a time before 1970
  std::uint64_t bytes = 0;
  std::optional<Who> who;
  std::optional<std::string> cloud;  // "uploaded" or "pending"; none without a cloud tag
  std::optional<std::string> team_id;
};

inline constexpr std::uint64_t kLogsSizeLimit = 1'073'741'824;  // over all listed logs
inline constexpr std::uint64_t kLogReadTail = 4'194'304;        // what reading shows at most

// 1 to 63 characters of 0-9, a-f, A-F and "-": nothing that can leave the folder.
bool log_id_valid(std::string_view id);
// The log file of `id`, or none for an id that is not valid.
std::optional<std::filesystem::path> log_path(const std::filesystem::path& logs_dir, std::string_view id);

// The "who" record as the header holds it: every member optional; none when it is no such
// record. Also the reader of a cloud log's meta.
std::optional<Who> log_who_read(const nlohmann::json& v);

// The header of a first line (its line end included or not), or none when it is not one.
std::optional<Header> log_header_parse(std::string_view line);
// The header of a log file, or none when the file is unreadable as a log.
std::optional<Header> log_header_read(const std::filesystem::path& path);

// Every readable log of the folder, newest start first (ties: the greater id first). A
// missing or unreadable folder gives an empty list.
std::vector<LogEntry> logs_list_all(const LogState& logs);

// Removes the log's ".up" marker (whatever that gives), then the log; a log that is not there
// is deleted already. Fails with "Некоректний журнал" or the system's text.
std::expected<void, std::string> log_delete(const std::filesystem::path& logs_dir, std::string_view id);

// Deletes the logs last written more than `days` days before `now`, then the oldest ones
// while all together hold more than kLogsSizeLimit bytes. Logs open for writing are never
// deleted here. Returns how many were deleted; failures are passed over.
std::uint32_t logs_prune(const LogState& logs, std::uint32_t days, std::int64_t now);
// The one pass of the retention thread started at start-up.
void logs_retention_run(const LogState& logs, std::uint32_t days, const Clock& clock);

// The body of a log for the viewer: without its header line and with "\n" line ends, or, for
// a file over kLogReadTail bytes, its last kLogReadTail bytes from the first whole line on,
// as stored (`truncated`).
struct LogText {
  std::string text;
  bool truncated = false;
};
std::expected<LogText, std::string> log_read(const std::filesystem::path& logs_dir, std::string_view id);
// Writes the log's body, everything after its header line, to `target`.
std::expected<void, std::string> log_export(const std::filesystem::path& logs_dir, std::string_view id,
                                            const std::filesystem::path& target);

}  // namespace zarn
