/*
 * Runs a query over the body lines of the stored logs. The query is compiled once, then the
 * listing from logs_list_all is walked and each log that passes the host filter is read in blocks,
 * which LogLines cuts into lines for the pattern to test. One vector of hits is shared by the
 * whole run, and its size is also the stop signal: a false from the line callback travels back
 * through LogLines and search_log and ends the walk.
 */
#include "logs/log_search.hpp"

#include <re2/re2.h>

#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "platform/plain_files.hpp"
#include "util/text.hpp"

namespace zarn {

std::expected<LogPattern, LogSearchError> LogPattern::compile(std::string_view query, bool regex,
                                                              bool case_sensitive) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kSearchPatternMemory);
  options.set_case_sensitive(case_sensitive);
  // A literal query is escaped, so both kinds run through the same RE2 calls: "a.b" becomes "a\.b"
  // and its dot matches only a dot.
  const std::string pattern = regex ? std::string(query) : RE2::QuoteMeta(query);
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) return std::unexpected(LogSearchError::bad_pattern);
  LogPattern p;
  p.re_ = std::move(re);
  p.regex_ = regex;
  return p;
}

namespace {

// The length of the "[HH:MM:SS] " a log line starts with, or 0 without one.
std::size_t log_stamp_size(std::string_view line) {
  constexpr std::string_view shape = "[00:00:00] ";
  if (line.size() < shape.size()) return 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A '0' in the shape accepts any digit, the other characters must be equal. "[12:34:56] ls"
    // gives 11; "[99:99:99] " passes too, as ranges are not checked.
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return 0;
  }
  return shape.size();
}

}  // namespace

// A literal query can therefore hit the stamp itself, while the regular expression "^ls" matches
// "[12:34:56] ls".
std::size_t LogPattern::skipped(std::string_view line) const { return regex_ ? log_stamp_size(line) : 0; }

bool LogPattern::matches(std::string_view line) const {
  return RE2::PartialMatch(line.substr(skipped(line)), *re_);
}

std::vector<HitMark> LogPattern::marks(std::string_view line, std::string_view shown) const {
  // The stamp is ASCII: its bytes are its UTF-16 units.
  const std::size_t skip = skipped(line);
  const auto offset = static_cast<std::uint32_t>(skip);
  line.remove_prefix(skip);
  shown.remove_prefix(std::min(skip, shown.size()));
  std::vector<HitMark> out;
  const re2::StringPiece input(line.data(), line.size());
  re2::StringPiece m;
  // UTF-16 units before byte `counted`, carried forward as the matches move right.
  std::size_t counted = 0;
  std::uint32_t units = 0;
  // Continuation bytes add nothing and a four-byte character adds two units, a surrogate pair:
  // "aé😀" is 7 bytes but 4 units. The count never runs backwards, so calls must come with rising
  // offsets.
  auto units_at = [&](std::size_t byte) {
    for (; counted < byte; ++counted) {
      const auto b = static_cast<unsigned char>(shown[counted]);
      if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
  };
  std::size_t pos = 0;
  // The whole line is searched, not just the shown part, so a match running over the cut is still
  // found. Giving `pos` to Match instead of a shortened line keeps "^" from matching again further
  // on.
  while (pos < shown.size() && out.size() < kSearchHitMarks &&
         re_->Match(input, pos, line.size(), RE2::UNANCHORED, &m, 1)) {
    const auto start = static_cast<std::size_t>(m.data() - line.data());
    if (start >= shown.size()) break;
    // An empty match, as "x*" gives on "ab", marks nothing; without a step forward it would be
    // found again for ever.
    if (m.empty()) {
      // On to the next character.
      pos = start + 1;
      while (pos < line.size() && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80) ++pos;
      continue;
    }
    const std::size_t end = std::min(start + m.size(), shown.size());
    const std::uint32_t from = units_at(start);
    out.push_back({offset + from, offset + units_at(end)});
    pos = start + m.size();
  }
  return out;
}

namespace {

constexpr std::size_t kSearchReadBuffer = 8192;

// Adds the hits of one log; false once the limit is reached.
bool search_log(const LogEntry& log, const std::filesystem::path& file_path, const LogPattern& pattern,
                std::vector<SearchHit>& hits) {
  auto file = platform::PlainFile::open_read(file_path);
  if (!file) return true;
  std::uint64_t number = 0;  // the header is line 0
  std::string decoded;
  auto on_line = [&](std::string_view raw) {
    // The header raises the count to 1 and the first body line to 2, hence the `number - 1` stored
    // in a hit.
    if (number++ == 0) return true;
    std::string_view line = raw;
    if (!is_valid_utf8(raw)) {
      decoded = replace_invalid_utf8(raw);
      line = decoded;
    }
    if (!pattern.matches(line)) return true;
    std::string text = utf8_first_chars(line, kSearchHitChars);
    auto marks = pattern.marks(line, text);
    hits.push_back({log.id, log.host, log.started, number - 1, std::move(text), std::move(marks)});
    // Tested after the push, so the hit that reaches the limit is kept.
    return hits.size() < kSearchHitLimit;
  };
  LogLines lines;
  char buffer[kSearchReadBuffer];
  for (;;) {
    auto n = file->read(buffer);
    // A read error ends this log only; what it found so far stays.
    if (!n) return true;
    if (*n == 0) return lines.finish(on_line);
    if (!lines.feed(std::string_view(buffer, *n), on_line)) return false;
  }
}

}  // namespace

std::expected<std::vector<SearchHit>, LogSearchError> logs_search(const LogState& logs,
                                                                  const LogSearchQuery& query) {
  std::vector<SearchHit> hits;
  if (query.query.empty()) return hits;
  auto pattern = LogPattern::compile(query.query, query.regex, query.case_sensitive);
  if (!pattern) return std::unexpected(pattern.error());
  for (const LogEntry& log : logs_list_all(logs)) {
    if (query.host_id && log.host_id != *query.host_id) continue;
    auto path = log_path(logs.logs_dir, log.id);
    if (!path) continue;
    if (!search_log(log, *path, *pattern, hits)) break;
  }
  return hits;
}

}  // namespace zarn
