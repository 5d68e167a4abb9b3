/*
 * Reads bash, zsh and fish history out of one script's output and merges it into a list of
 * distinct commands with counts and times. history_sections splits the text at header lines,
 * history_section_entries decodes each section by its shell's format, and history_merge walks
 * everything backwards, leaving out commands that seem to hold a secret. Sections keep views into
 * the output, so that text must outlive them.
 */
#include "automation/shell_history.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "automation/secret_mask.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The first byte is the one the probe script prints as octal 036; header and script must change
// together.
constexpr std::string_view kHeader = "\x1eZARN ";
constexpr std::size_t kMinChars = 2;
constexpr std::size_t kMaxChars = 400;

// Command lines that carry a password in their arguments, in the order: sshpass, MySQL and
// MariaDB clients, user:password after -u, SMB user%password, URL credentials, assignments to
// *pass* names, pass: arguments, login with a password, chpasswd, a pipe into passwd, echo or
// printf into sudo -S, htpasswd in batch mode.
constexpr std::array<std::string_view, 12> kHistorySecretPatterns = {
    R"(\bsshpass\b.*\s-p\s*\S)",
    R"(\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b.*\s-p\S)",
    R"((?:\s-u\s*|\s--user[= ])[^\s:]+:\S)",
    R"(\s-U\s*\S+%\S)",
    R"([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s:@]+:[^/\s@]+@)",
    R"((?i)\b[a-z0-9_]*pass[a-z0-9_]*=\S)",
    R"(\bpass:\S)",
    R"(\blogin\b.*\s(?:-p\s*\S|--password[= ]\S))",
    R"(\bchpasswd\b)",
    R"(\|\s*(?:sudo\s+)?passwd\b)",
    R"(\b(?:echo|printf)\b.*\|\s*sudo\b.*\s-S\b)",
    R"(\bhtpasswd\b.*\s-\w*b)",
};

RE2::Options history_re_options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

struct HistoryPatterns {
  // A set tells in one scan whether any of its patterns matches, which is all that is asked here.
  RE2::Set secrets{history_re_options(), RE2::UNANCHORED};
  // Nine digits or more make a time: "#1700000000" is one, while "#123" stays an ordinary line.
  RE2 bash_history_timestamp{R"(^#(\d{9,})$)", history_re_options()};
  RE2 zsh_history_line{R"(^: (\d+):\d+;)", history_re_options()};
};

// Compiled on first use (a static's start is safe against callers racing to it), then only read.
const HistoryPatterns& history_patterns() {
  static const HistoryPatterns* c = [] {
    // Never deleted, so the patterns stay usable while the program shuts down.
    auto* made = new HistoryPatterns;
    for (auto pattern : kHistorySecretPatterns) made->secrets.Add(pattern, nullptr);
    // Patterns can be added only before Compile, and Match works only after it.
    made->secrets.Compile();
    return made;
  }();
  return *c;
}

std::optional<std::int64_t> parse_i64(std::string_view digits) {
  std::int64_t v = 0;
  const auto* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, v);
  // Too many digits for 64 bits give nothing, and the command is then kept without a time.
  if (ec != std::errc() || ptr != end || digits.empty()) return std::nullopt;
  return v;
}

std::string_view without_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A time line belongs to the command right after it: "#1700000000", "ls", "pwd" gives "ls" that
// time and "pwd" none. Of two time lines in a row the later one counts.
void bash_entries(const HistorySection& s, std::size_t first, std::vector<RawHistoryEntry>& out) {
  const auto& re = history_patterns().bash_history_timestamp;
  std::optional<std::int64_t> pending;
  for (std::size_t i = first; i < s.lines.size(); ++i) {
    const std::string line = replace_invalid_utf8(without_trailing_cr(s.lines[i]));
    std::string digits;
    if (RE2::FullMatch(line, re, &digits)) {
      pending = parse_i64(digits);
      continue;
    }
    out.push_back({trim(line), pending});
    pending.reset();
  }
}

// zsh writes bytes 0x83..0x9d and NUL as 0x83 followed by the byte XOR 0x20.
std::string unmetafy(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) == 0x83) {
      // The pair 83 A3 becomes the single byte 83. A lone 83 at the end of the line has nothing to
      // decode and is dropped.
      if (++i < line.size()) out.push_back(static_cast<char>(line[i] ^ 0x20));
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

void zsh_entries(const HistorySection& s, std::size_t first, std::vector<RawHistoryEntry>& out) {
  const auto& re = history_patterns().zsh_history_line;
  bool continued = false;  // the line before ended with a backslash
  for (std::size_t i = first; i < s.lines.size(); ++i) {
    const auto raw = without_trailing_cr(s.lines[i]);
    const bool continues = raw.ends_with('\\');
    // A command spread over several lines is left out whole: the lines ending in a backslash and
    // also the one that closes it, which would make no sense alone.
    const bool skip = continued || continues;
    continued = continues;
    if (skip) continue;
    // Decoding must come before the UTF-8 repair, because the escaped bytes occur inside ordinary
    // multi-byte characters and would otherwise be replaced as invalid.
    const std::string line = replace_invalid_utf8(unmetafy(raw));
    re2::StringPiece match[2];
    if (re.Match(line, 0, line.size(), RE2::ANCHOR_START, match, 2)) {
      const auto ts = parse_i64(std::string_view(match[1].data(), match[1].size()));
      // ": 1700000000:0;ls -l" gives the time 1700000000 and the command "ls -l"; match[0] is the
      // prefix to cut off.
      out.push_back({trim(std::string_view(line).substr(match[0].size())), ts});
    } else {
      out.push_back({trim(line), std::nullopt});
    }
  }
}

// fish escapes a backslash as two and a line break as backslash n; nothing when it is one.
std::optional<std::string> fish_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // The pair is tested before the line break, so two backslashes followed by n give a
      // backslash and an n, not a break. A backslash before another character stays as it is.
      if (text[i + 1] == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
      if (text[i + 1] == 'n') return std::nullopt;
    }
    out.push_back(text[i]);
  }
  return out;
}

void fish_entries(const HistorySection& s, std::size_t first, std::vector<RawHistoryEntry>& out) {
  constexpr std::string_view kCmd = "- cmd: ";
  constexpr std::string_view kWhen = "  when: ";
  std::optional<std::size_t> last_cmd;  // the entry the next "when" belongs to
  for (std::size_t i = first; i < s.lines.size(); ++i) {
    const std::string line = replace_invalid_utf8(s.lines[i]);
    if (line.starts_with(kCmd)) {
      // Cleared before decoding, so that the time of a skipped multi-line command does not land on
      // the entry before it.
      last_cmd.reset();
      if (auto cmd = fish_unescape(std::string_view(line).substr(kCmd.size()))) {
        out.push_back({trim(*cmd), std::nullopt});
        // An index, not a pointer, since the vector may move when it grows.
        last_cmd = out.size() - 1;
      }
    } else if (line.starts_with(kWhen)) {
      if (last_cmd) out[*last_cmd].ts = parse_i64(trim(std::string_view(line).substr(kWhen.size())));
      last_cmd.reset();
    }
  }
}

std::optional<HistoryShell> shell_named(std::string_view word) {
  if (word == "bash") return HistoryShell::bash;
  if (word == "zsh") return HistoryShell::zsh;
  if (word == "fish") return HistoryShell::fish;
  return std::nullopt;
}

// Splits at blanks, tabs and carriage returns, so a header line ending in CR LF leaves no CR on
// its last word.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

// For each history file it can read, prints a header with the kind, the size in bytes and the
// login shell's base name ("/usr/bin/zsh" gives "zsh"), then the end of the file. The extra echo
// puts the next header on a line of its own even when the file lacks a final newline. The tail
// length must agree with kHistoryReadWindow, against which the size is compared.
std::string_view history_probe_script() {
  return "s=${SHELL:-sh}; sh=${s##*/}; for k in bash zsh fish; do case $k in "
         "bash) f=$HOME/.bash_history;; zsh) f=${ZDOTDIR:-$HOME}/.zsh_history;; "
         "fish) f=${XDG_DATA_HOME:-$HOME/.local/share}/fish/fish_history;; esac; "
         "if [ -f \"$f\" ] && [ -r \"$f\" ]; then "
         "printf \"\\036ZARN %s %s %s\\n\" \"$k\" \"$(wc -c < \"$f\" | tr -d \" \")\" \"$sh\"; "
         "tail -c 262144 \"$f\"; echo; fi; done";
}

void history_sections_sort(std::vector<HistorySection>& sections) {
  // The login shell goes last because history_merge starts from the back, which gives its commands
  // the first places. The stable sort keeps the script's order among the others.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const HistorySection& a, const HistorySection& b) { return !a.login && b.login; });
}

std::vector<HistorySection> history_sections(std::string_view output) {
  std::vector<HistorySection> sections;
  // True only after a section was pushed, so sections.back() exists wherever it is used. Lines
  // before the first header or under an unknown kind are ignored.
  bool in_known = false;  // the latest header named a kind we read
  std::size_t at = 0;
  while (at < output.size()) {
    auto lf = output.find('\n', at);
    // A last line without a newline still counts; `at` then passes the end and the loop stops.
    if (lf == std::string_view::npos) lf = output.size();
    const auto line = output.substr(at, lf - at);
    at = lf + 1;
    if (line.starts_with(kHeader)) {
      const auto w = words(replace_invalid_utf8(line.substr(kHeader.size())));
      const auto kind = w.empty() ? std::nullopt : shell_named(w[0]);
      in_known = kind.has_value();
      if (!kind) continue;
      HistorySection s;
      s.kind = *kind;
      if (w.size() > 1) {
        std::uint64_t size = 0;
        auto [ptr, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), size);
        // A size that does not parse counts as not truncated, so the first line is then kept.
        s.truncated = ec == std::errc() && ptr == w[1].data() + w[1].size() && size > kHistoryReadWindow;
      }
      s.login = w.size() > 2 && w[2] == w[0];
      sections.push_back(std::move(s));
    } else if (in_known) {
      sections.back().lines.push_back(line);
    }
  }
  history_sections_sort(sections);
  return sections;
}

std::vector<RawHistoryEntry> history_section_entries(const HistorySection& section) {
  std::vector<RawHistoryEntry> out;
  // A truncated section starts at an arbitrary byte, so its first line may be the rest of a longer
  // one and is skipped.
  const std::size_t first = section.truncated ? 1 : 0;
  switch (section.kind) {
    case HistoryShell::bash:
      bash_entries(section, first, out);
      break;
    case HistoryShell::zsh:
      zsh_entries(section, first, out);
      break;
    case HistoryShell::fish:
      fish_entries(section, first, out);
      break;
  }
  return out;
}

bool history_command_acceptable(std::string_view command, std::span<const std::string_view> saved_secrets) {
  const std::size_t chars = code_points(command).size();
  // Lengths are in code points, both limits included. This also drops the empty commands that
  // blank lines turn into.
  if (chars < kMinChars || chars > kMaxChars) return false;
  if (has_control(command)) return false;
  // The quick scan comes first, so the costlier masking runs just for commands in which it may
  // find something.
  if (mask_secrets_may_find(command, saved_secrets) &&
      !mask_secrets(command, saved_secrets).replacements.empty())
    return false;
  return !history_patterns().secrets.Match(command, nullptr);
}

// Expects the sections in the order of history_sections_sort. Going backwards, the first sight of
// a command is its latest use and sets its place: "ls", "pwd", "ls" gives "ls" with count 2, then
// "pwd" with count 1.
std::vector<HistoryEntry> history_merge(std::span<const HistorySection> sections,
                                        std::span<const std::string_view> saved_secrets) {
  constexpr std::size_t kRejected = static_cast<std::size_t>(-1);
  std::vector<HistoryEntry> results;
  std::unordered_map<std::string, std::size_t> seen;  // command to its result, or kRejected
  for (auto section = sections.rbegin(); section != sections.rend(); ++section) {
    auto raw = history_section_entries(*section);
    for (auto entry = raw.rbegin(); entry != raw.rend(); ++entry) {
      // Entered as rejected and changed to an index on acceptance, so each distinct command is
      // judged once however often it occurs.
      auto [it, fresh] = seen.try_emplace(entry->cmd, kRejected);
      if (fresh) {
        // Once the list is full, new commands are turned away before the secret checks, while
        // those already listed go on being counted.
        if (results.size() < kHistoryLimit && history_command_acceptable(entry->cmd, saved_secrets)) {
          it->second = results.size();
          results.push_back({entry->cmd, 1, entry->ts});
        }
        continue;
      }
      if (it->second == kRejected) continue;
      auto& result = results[it->second];
      ++result.count;
      // The latest known time wins, and an entry without a time does not erase one.
      if (entry->ts) result.ts = result.ts ? std::max(*result.ts, *entry->ts) : *entry->ts;
    }
  }
  return results;
}

std::vector<HistoryEntry> shell_history_parse(std::string_view output,
                                              std::span<const std::string_view> saved_secrets) {
  const auto sections = history_sections(output);
  return history_merge(sections, saved_secrets);
}

}  // namespace zarn
