// Search over the body lines of every local session log: plain text or a regular expression
// (linear time, compiled once), newest log first, at most kSearchHitLimit hits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/session_log.hpp"

namespace re2 {
class RE2;
}

namespace zarn {

inline constexpr std::size_t kSearchHitLimit = 500;
inline constexpr std::size_t kSearchHitChars = 400;
// At most this many matches are marked in one hit's text.
inline constexpr std::size_t kSearchHitMarks = 100;

// Where a match stands in a hit's text, in UTF-16 code units as the page counts them.
struct HitMark {
  std::uint32_t start = 0, end = 0;
  bool operator==(const HitMark&) const = default;
};
inline constexpr std::int64_t kSearchPatternMemory = 1'048'576;
// A longer line is matched on its first this many bytes only; the writer's lines are short.
inline constexpr std::size_t kSearchLineLimit = 1'048'576;

enum class LogSearchError {
  bad_pattern,  // the query does not compile, or its compiled form is over the memory limit
};

// What a search line must match: the query literally, or as a regular expression. A regular
// expression sees the line's text after the writer's "[HH:MM:SS] " stamp, so that anchors and
// digits mean what the user saw in the terminal.
class LogPattern {
 public:
  static std::expected<LogPattern, LogSearchError> compile(std::string_view query, bool regex,
                                                           bool case_sensitive);
  // `line` is valid UTF-8.
  bool matches(std::string_view line) const;
  // The non-empty matches in `line` that start inside `shown`, its first bytes, cut to it;
  // left to right, at most kSearchHitMarks; counted from the start of `line`, stamp included.
  std::vector<HitMark> marks(std::string_view line, std::string_view shown) const;

 private:
  std::size_t skipped(std::string_view line) const;
  std::shared_ptr<const re2::RE2> re_;
  bool regex_ = false;
};

// A log's bytes fed in pieces, cut into lines at each "\n" (the "\n" removed, a "\r" before it
// kept). `on_line(std::string_view)` returns false to stop; `feed` and `finish` then do too.
class LogLines {
 public:
  template <typename OnLine>
  bool feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      const auto lf = bytes.find('\n');
      keep(bytes.substr(0, lf));
      if (lf == std::string_view::npos) break;
      bytes.remove_prefix(lf + 1);
      const bool go_on = on_line(std::string_view(line_));
      line_.clear();
      started_ = false;
      if (!go_on) return false;
    }
    return true;
  }
  // The last line when the bytes did not end with "\n".
  template <typename OnLine>
  bool finish(OnLine&& on_line) {
    if (!started_) return true;
    started_ = false;
    const bool go_on = on_line(std::string_view(line_));
    line_.clear();
    return go_on;
  }

 private:
  void keep(std::string_view piece) {
    started_ = started_ || !piece.empty();
    piece =
        piece.substr(0, std::min(piece.size(), kSearchLineLimit - std::min(kSearchLineLimit, line_.size())));
    line_.append(piece);
  }
  std::string line_;
  bool started_ = false;
};

struct LogSearchQuery {
  std::string query;
  bool regex = false;
  bool case_sensitive = false;
  std::optional<std::string> host_id;  // only the logs of this host
};

struct SearchHit {
  std::string id;
  std::string host;
  std::int64_t started = 0;
  std::uint64_t line = 0;  // 1 is the first line after the header
  std::string text;        // the line's first kSearchHitChars characters
  std::vector<HitMark> marks;
};

// The hits in listing order and, within a log, in line order. An empty query finds nothing
// and opens no file. Logs that cannot be opened or read are passed over.
std::expected<std::vector<SearchHit>, LogSearchError> logs_search(const LogState& logs,
                                                                  const LogSearchQuery& query);

}  // namespace zarn
