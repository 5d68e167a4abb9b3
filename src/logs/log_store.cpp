/*
 * Works on the log folder directly and keeps no index, so a result reflects the files as they are
 * at the call. Header lines go from first_line to log_header_parse, for the listing as for a
 * single header, and one malformed member makes the whole header count as none, which also drops
 * the log from the listing. Pruning builds on that listing and on the set of open logs in
 * LogState, and deletes through log_delete. Reading and exporting share read_rest and
 * after_first_line, but only reading limits the size and changes line ends.
 */
#include "logs/log_store.hpp"

#include <algorithm>
#include <system_error>

#include "logs/session_log.hpp"
#include "platform/plain_files.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace fs = std::filesystem;

namespace {

using json_strict::json;
using json_strict::Record;

constexpr std::size_t kReadBuffer = 8192;
// Far beyond any header the writer makes; a longer first line is not one of ours.
constexpr std::size_t kHeaderLineLimit = 65536;
constexpr std::int64_t kDaySeconds = 86400;

constexpr std::string_view kBadId = "Некоректний журнал";
constexpr std::string_view kNoLog = "Журнал не знайдено (видалено?)";

// An optional text member: missing and null are both absent; any other type is a bad record.
bool optional_text(const Record& r, std::string_view name, std::optional<std::string>& out) {
  const json* v = r.get(name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// None here means a malformed record, not a missing tag. A tag without "team_id" is valid and
// comes back with an empty team.
std::optional<CloudTag> cloud_read(const json& v) {
  auto r = Record::of(v, "struct CloudTag", {"team_id"});
  if (!r) return std::nullopt;
  CloudTag tag;
  if (!optional_text(*r, "team_id", tag.team_id)) return std::nullopt;
  return tag;
}

std::optional<std::string> required_text(const Record& r, std::string_view name) {
  auto v = r.required(name);
  if (!v) return std::nullopt;
  auto text = json_strict::text(**v);
  if (!text) return std::nullopt;
  return *text;
}

// Reads on to the end of the file.
std::expected<std::string, std::string> read_rest(platform::PlainFile& file) {
  // Reading starts wherever the file stands, so a seek beforehand selects the part. An error
  // discards the bytes gathered so far.
  std::string bytes;
  char buffer[kReadBuffer];
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

// The text after the first line break; empty when there is none.
std::string_view after_first_line(std::string_view text) {
  const auto at = text.find('\n');
  return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

// The lines of `body` joined by "\n": a "\r" before a line break goes, and the break after the
// last line is not kept.
std::string joined_lines(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Only a "\r" directly before "\n" is dropped, a lone one stays: "a\r\nb\rc\r\n" becomes
    // "a\nb\rc" once the last break is taken off below.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool is_open_for_writing(const LogState& logs, const std::string& id) {
  // Without a set of open logs, no log counts as open.
  return logs.open && logs.open->with([&](const std::set<std::string>& open) { return open.contains(id); });
}

}  // namespace

std::optional<Who> log_who_read(const json& v) {
  auto r = Record::of(v, "struct Who", {"email", "name", "os_user", "pc", "login", "local_ip", "seen_ip"});
  if (!r) return std::nullopt;
  Who who;
  // These two are plain strings in Who, so they are read into optionals first and a missing one
  // becomes "". Writing the record back then gives an empty string where there was no member.
  std::optional<std::string> os_user, pc;
  if (!optional_text(*r, "email", who.email) || !optional_text(*r, "name", who.name) ||
      !optional_text(*r, "os_user", os_user) || !optional_text(*r, "pc", pc) ||
      !optional_text(*r, "login", who.login) || !optional_text(*r, "local_ip", who.local_ip) ||
      !optional_text(*r, "seen_ip", who.seen_ip))
    return std::nullopt;
  who.os_user = os_user.value_or("");
  who.pc = pc.value_or("");
  return who;
}

// Here beside its reader: the cloud log seals use both without the log writer.
void log_who_serialize(nlohmann::ordered_json& object, const std::optional<Who>& who) {
  // The null is read back as an absent member, so a header without a person survives the round
  // trip.
  if (!who) {
    object["who"] = nullptr;
    return;
  }
  nlohmann::ordered_json w = nlohmann::ordered_json::object();
  if (who->email) w["email"] = *who->email;
  if (who->name) w["name"] = *who->name;
  w["os_user"] = who->os_user;
  w["pc"] = who->pc;
  if (who->login) w["login"] = *who->login;
  if (who->local_ip) w["local_ip"] = *who->local_ip;
  if (who->seen_ip) w["seen_ip"] = *who->seen_ip;
  object["who"] = std::move(w);
}

bool log_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

std::optional<fs::path> log_path(const fs::path& logs_dir, std::string_view id) {
  if (!log_id_valid(id)) return std::nullopt;
  return logs_dir / (std::string(id) + ".log");
}

std::optional<Header> log_header_parse(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  const std::string trimmed = trim_end(line);
  if (!std::string_view(trimmed).starts_with(kLogHeaderPrefix)) return std::nullopt;
  auto value = json_strict::parse(std::string_view(trimmed).substr(kLogHeaderPrefix.size()));
  if (!value) return std::nullopt;
  auto r = Record::of(*value, "struct Header", {"host", "host_id", "kind", "started", "who", "cloud"});
  if (!r) return std::nullopt;
  Header header;
  auto host = required_text(*r, "host");
  auto host_id = required_text(*r, "host_id");
  auto kind = required_text(*r, "kind");
  auto started_at = r->required("started");
  // All four must be present before any is dereferenced below; a missing one rejects the header.
  if (!host || !host_id || !kind || !started_at) return std::nullopt;
  auto started = json_strict::signed_int(**started_at);
  if (!started) return std::nullopt;
  header.host = std::move(*host);
  header.host_id = std::move(*host_id);
  header.kind = std::move(*kind);
  header.started = *started;
  // An absent "who" is fine and leaves the field empty, but one that is present and malformed
  // rejects the header. The same holds for "cloud" below.
  if (const json* who = r->get("who")) {
    header.who = log_who_read(*who);
    if (!header.who) return std::nullopt;
  }
  if (const json* cloud = r->get("cloud")) {
    header.cloud = cloud_read(*cloud);
    if (!header.cloud) return std::nullopt;
  }
  return header;
}

namespace {

// The first line of an open file, its LF included; none when it cannot be read or is far
// longer than a header.
std::optional<std::string> first_line(platform::PlainFile& file) {
  std::string line;
  char buffer[kReadBuffer];
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return std::nullopt;
    // An empty file gives an empty line, which log_header_parse then turns down for lacking the
    // prefix.
    if (*n == 0) return line;
    const std::string_view got(buffer, *n);
    const auto lf = got.find('\n');
    line.append(got.substr(0, lf == std::string_view::npos ? got.size() : lf + 1));
    if (lf != std::string_view::npos) return line;
    // Checked only after a block without a line break, so the line can grow to at most 65536 +
    // 8192 = 73728 bytes before the reading is given up.
    if (line.size() > kHeaderLineLimit) return std::nullopt;
  }
}

}  // namespace

std::optional<Header> log_header_read(const fs::path& path) {
  auto file = platform::PlainFile::open_read(path);
  if (!file) return std::nullopt;
  auto line = first_line(*file);
  if (!line) return std::nullopt;
  return log_header_parse(*line);
}

std::vector<LogEntry> logs_list_all(const LogState& logs) {
  std::vector<LogEntry> list;
  std::error_code ec;
  fs::directory_iterator it(logs.logs_dir, ec);
  if (ec) return list;
  // A failure while stepping ends the walk, and the logs found up to then are still sorted and
  // returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // A bare ".log" would leave an empty id. "ab12.log" yields "ab12", and the ".up" markers fall
    // out here.
    if (name.size() <= 4 || !name.ends_with(".log")) continue;
    const std::string id = name.substr(0, name.size() - 4);
    if (!log_id_valid(id)) continue;
    // Size and time from the open file, so they belong to the header just read.
    auto file = platform::PlainFile::open_read(it->path());
    if (!file) continue;
    auto line = first_line(*file);
    if (!line) continue;
    auto header = log_header_parse(*line);
    if (!header) continue;
    LogEntry e;
    e.id = id;
    e.host = std::move(header->host);
    e.host_id = std::move(header->host_id);
    e.kind = std::move(header->kind);
    e.started = header->started;
    e.ended = file->modified() < 0 ? header->started : file->modified();
    e.bytes = file->size();
    e.who = std::move(header->who);
    if (header->cloud) {
      std::error_code marker_ec;
      // The upload state is nothing but the presence of the marker file; if that cannot be
      // determined, the log shows as pending.
      e.cloud = fs::exists(logs.logs_dir / (id + ".up"), marker_ec) ? "uploaded" : "pending";
      e.team_id = std::move(header->cloud->team_id);
    }
    list.push_back(std::move(e));
  }
  // Callers rely on this order: logs_prune takes the oldest logs from the back, and logs_search,
  // which stops at its limit, thereby favours the newest. The id settles ties so that the order
  // does not depend on the directory.
  std::ranges::stable_sort(list, [](const LogEntry& a, const LogEntry& b) {
    return a.started != b.started ? a.started > b.started : a.id > b.id;
  });
  return list;
}

std::expected<void, std::string> log_delete(const fs::path& logs_dir, std::string_view id) {
  auto path = log_path(logs_dir, id);
  if (!path) return std::unexpected(std::string(kBadId));
  std::error_code ignored;
  // The marker goes first, so a stop between the two removals leaves a log that can still be
  // listed and deleted, not a stray marker.
  fs::remove(logs_dir / (std::string(id) + ".up"), ignored);
  std::error_code ec;
  // Removing a file that does not exist sets no error, which is why a log already gone counts as
  // success.
  fs::remove(*path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::uint32_t logs_prune(const LogState& logs, std::uint32_t days, std::int64_t now) {
  // With `days` 30 and `now` 10000000 the cut-off is 10000000 - 2592000 = 7408000. A log last
  // written exactly then is kept, since only smaller times are removed.
  const std::int64_t cut_off = now - static_cast<std::int64_t>(days) * kDaySeconds;
  std::uint32_t deleted = 0;
  // A log still being written is never taken from under its session: the rest of that
  // session would be lost. It keeps counting towards the size.
  auto remove = [&](const LogEntry& e) {
    // The open check comes first, so log_delete is not even tried on a log in use.
    if (is_open_for_writing(logs, e.id) || !log_delete(logs.logs_dir, e.id)) return false;
    ++deleted;
    return true;
  };
  // Holds the logs that are recent enough and also the old ones that could not be removed, so that
  // the bytes of both count in the size pass.
  std::vector<LogEntry> left;
  for (auto& e : logs_list_all(logs))
    if (e.ended >= cut_off || !remove(e)) left.push_back(std::move(e));

  std::uint64_t total = 0;
  for (const auto& e : left) total += e.bytes;
  // From the back means by earliest start, while the age pass above went by last write. Three logs
  // of 500000000 bytes total 1500000000; removing the oldest leaves 1000000000, under the limit,
  // and the loop ends. A log that cannot be removed keeps its bytes in the total, and the next
  // newer one is tried.
  for (auto e = left.rbegin(); e != left.rend() && total > kLogsSizeLimit; ++e)
    if (remove(*e)) total -= e->bytes;
  return deleted;
}

void logs_retention_run(const LogState& logs, std::uint32_t days, const Clock& clock) {
  logs_prune(logs, days, clock.unix_seconds());
}

std::expected<LogText, std::string> log_read(const fs::path& logs_dir, std::string_view id) {
  auto path = log_path(logs_dir, id);
  if (!path) return std::unexpected(std::string(kBadId));
  auto file = platform::PlainFile::open_read(*path);
  if (!file) return std::unexpected(std::string(kNoLog));
  LogText out;
  // A file of exactly 4194304 bytes is still read whole. One of 5000000 bytes is read from offset
  // 805696.
  out.truncated = file->size() > kLogReadTail;
  if (out.truncated)
    if (auto sought = file->seek(file->size() - kLogReadTail); !sought)
      return std::unexpected(sought.error());
  auto bytes = read_rest(*file);
  if (!bytes) return std::unexpected(bytes.error());
  // The seek can land inside a multi-byte character. The replacement characters this causes stand
  // before the first line break and go with the cut line; a tail without any line break gives
  // empty text.
  const std::string text = replace_invalid_utf8(*bytes);
  // Cut off: the first line is a piece of one, so it goes; the rest is shown as stored.
  // Whole: the first line is the header.
  out.text = out.truncated ? std::string(after_first_line(text)) : joined_lines(after_first_line(text));
  return out;
}

std::expected<void, std::string> log_export(const fs::path& logs_dir, std::string_view id,
                                            const fs::path& target) {
  auto path = log_path(logs_dir, id);
  if (!path) return std::unexpected(std::string(kBadId));
  auto file = platform::PlainFile::open_read(*path);
  if (!file) return std::unexpected(std::string(kNoLog));
  auto bytes = read_rest(*file);
  if (!bytes) return std::unexpected(std::string(kNoLog));
  const std::string text = replace_invalid_utf8(*bytes);
  // The target is touched only after the log has been read completely, so a failed read leaves an
  // existing file there as it was. Line ends are written as stored.
  if (auto written = platform::plain_file_replace(target, after_first_line(text)); !written)
    return std::unexpected("Не вдалося зберегти: " + written.error());
  return {};
}

}  // namespace zarn
