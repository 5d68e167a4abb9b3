#include "logs/log_search.hpp"

#include <re2/re2.h>

#include "logs/log_store.hpp"
#include "platform/plain_files.hpp"
#include "util/text.hpp"

namespace zarn {

std::expected<LogPattern, LogSearchError> LogPattern::compile(std::string_view query, bool regex,
                                                              bool case_sensitive) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kSearchPatternMemory);
  options.set_case_sensitive(case_sensitive);
  const std::string pattern = regex ? std::string(query) : RE2::QuoteMeta(query);
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) return std::unexpected(LogSearchError::bad_pattern);
  LogPattern p;
  p.re_ = std::move(re);
  return p;
}

bool LogPattern::matches(std::string_view line) const { return RE2::PartialMatch(line, *re_); }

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
    if (number++ == 0) return true;
    std::string_view line = raw;
    if (!is_valid_utf8(raw)) {
      decoded = replace_invalid_utf8(raw);
      line = decoded;
    }
    if (!pattern.matches(line)) return true;
    hits.push_back({log.id, log.host, log.started, number - 1, utf8_first_chars(line, kSearchHitChars)});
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
