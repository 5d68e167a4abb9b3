/*
 * Reads, searches and rewrites the program's known_hosts file, whose host lines have the form
 * "[host]:port key". Lookup and parsing work on lines already in memory; changes read the whole
 * file, edit the list and replace the file, all under one mutex. Lines that a change does not
 * concern, comments included, are written back. Two ways of matching are in use: exact comparison
 * with known_host_pattern, and the looser parse_entry, which also takes hand-written spellings.
 */
#include "trust/known_hosts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/private_file.hpp"
#include "platform/small_file.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Far more than any real list of trusted hosts; a file past it is not one.
constexpr std::size_t kMaxKnownHostsFile = 16 << 20;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

// The line split at its first ASCII space; nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> split_at_space(std::string_view line) {
  // Only the first space splits; further ones stay in the second part, which is why callers trim
  // it.
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, sp), line.substr(sp + 1)};
}

// Rust-style u16: optional "+", then decimal digits only.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v stays at or below 655359 and cannot overflow however long the
    // input is. "70000" fails at its fifth digit, while "0022" gives 22.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Accepts only a bracketed host field, so comments and "@cert-authority" lines give nothing. The
// host keeps its case as written.
std::optional<KnownHostEntry> parse_entry(std::string_view raw) {
  const std::string line = trim(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const auto parts = split_at_space(line);
  if (!parts || !parts->first.starts_with('[')) return std::nullopt;
  const std::string_view field = parts->first;
  // The last "]:" is taken, and colons inside the brackets do no harm: "[fe80::1]:22" has close at
  // 8, giving host "fe80::1" and port 22. The leading "[" keeps close at 1 or more, so close - 1
  // cannot wrap.
  const auto close = field.rfind("]:");
  if (close == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(field.substr(close + 2));
  if (!port) return std::nullopt;
  auto key = PublicKey::parse(trim(parts->second));
  if (!key) return std::nullopt;
  return KnownHostEntry{std::string(field.substr(1, close - 1)), *port, std::move(*key)};
}

std::string errno_text(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(err);
}

}  // namespace

nlohmann::ordered_json KnownHostRow::to_json() const {
  // An ordered object keeps insertion order, so the assignments below fix the order of the fields
  // in the output.
  nlohmann::ordered_json j;
  j["host"] = host;
  j["port"] = port;
  j["algorithm"] = algorithm;
  j["fingerprint"] = fingerprint;
  j["hosts"] = hosts;
  return j;
}

// Holds an unfinished line in partial_ between calls, so chunk borders do not matter: "ab\r"
// followed by "\ncd" yields the line "ab" and keeps "cd" until finish.
void LineSplitter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(chunk);
      return;
    }
    partial_.append(chunk.substr(0, lf));
    // The CR may have come at the end of the previous chunk; it is in partial_ either way.
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    lines_.push_back(std::move(partial_));
    // A moved-from string has an unspecified value; clearing it makes sure the next line starts
    // empty.
    partial_.clear();
    chunk.remove_prefix(lf + 1);
  }
}

// Adds a last line that had no newline, while "a\n" still gives one line and no empty one after
// it. The splitter is left empty and can be fed again.
std::vector<std::string> LineSplitter::finish() {
  if (!partial_.empty()) lines_.push_back(std::move(partial_));
  partial_.clear();
  return std::exchange(lines_, {});
}

std::vector<std::string> split_lines(std::string_view text) {
  LineSplitter s;
  s.feed(text);
  return s.finish();
}

// The normalised host field: " Example.COM " with port 22 becomes "[example.com]:22", the port
// being written even when it is 22. add stores this text and lookups compare against it, so a
// change of format would stop existing lines from being found.
std::string known_host_pattern(std::string_view host, std::uint16_t port) {
  std::string h = trim(host);
  std::transform(h.begin(), h.end(), h.begin(), ascii_lower_char);
  return "[" + h + "]:" + std::to_string(port);
}

// Leaves out lines that do not parse, whereas lookup_in_lines fails on a damaged key of the host
// it seeks.
std::vector<KnownHostEntry> parse_known_host_entries(std::span<const std::string> lines) {
  std::vector<KnownHostEntry> out;
  for (const auto& line : lines)
    if (auto e = parse_entry(line)) out.push_back(std::move(*e));
  return out;
}

std::expected<KnownHostLookup, std::string> lookup_in_lines(std::span<const std::string> lines,
                                                            std::string_view host, std::uint16_t port,
                                                            const PublicKey& key) {
  const std::string pattern = known_host_pattern(host, port);
  KnownHostLookup result;
  bool matched = false;
  // Every line of the host is read before deciding: a damaged one fails the lookup even
  // after a matching key, so a broken entry is never hidden behind a good one.
  for (const auto& raw : lines) {
    const std::string line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto parts = split_at_space(line);
    // The stored field must equal the normalised pattern byte for byte; it is not lowered first.
    if (!parts || parts->first != pattern) continue;
    const auto stored = PublicKey::parse(trim(parts->second));
    if (!stored) return std::unexpected(std::string(kKnownHostsDamaged));
    // A host may have several keys and one equal key is enough. With A and B stored, offering B is
    // a match, while offering C is changed with both fingerprints. The changed status set below is
    // provisional until all lines are read.
    matched = matched || *stored == key;
    result.status = KnownHostLookup::Status::changed;
    result.known_fingerprints.push_back(stored->fingerprint());
  }
  if (matched) return KnownHostLookup{KnownHostLookup::Status::match, {}};
  return result;
}

std::vector<KnownHostRow> known_host_rows(std::span<const KnownHostEntry> entries,
                                          std::span<const KnownHostSavedHost> saved) {
  std::vector<KnownHostRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    KnownHostRow r{e.host, e.port, e.key.algorithm, e.key.fingerprint(), {}};
    // Several saved hosts may share an address and port, so a row can collect more than one name,
    // or none.
    for (const auto& s : saved)
      if (s.port == e.port && ascii_iequal(s.address, e.host)) r.hosts.push_back(s.name);
    rows.push_back(std::move(r));
  }
  // Sorts by host bytes, then by port as a number; several keys of one host and port stay in file
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const KnownHostRow& a, const KnownHostRow& b) {
    if (const int c = a.host.compare(b.host); c != 0) return c < 0;
    return a.port < b.port;
  });
  return rows;
}

// Splits at the first bar only: "a|b|c" gives "a" and "b|c". Either half may be empty.
std::optional<std::pair<std::string, std::string>> local_ref_split(std::string_view text) {
  const auto bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

std::expected<std::vector<std::string>, std::string> read_lines_or_empty(const fs::path& path) {
  auto read = platform::read_small_file(path, kMaxKnownHostsFile);
  if (!read) {
    using Kind = platform::SmallFileError::Kind;
    const auto& e = read.error();
    // Only a missing file counts as empty, which lets the first add create it. Were other failures
    // treated so, a change would overwrite the existing entries with an almost empty list.
    if (e.kind == Kind::missing) return std::vector<std::string>{};
    return std::unexpected(errno_text(e.kind == Kind::open ? "open" : "read", path, e.error));
  }
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return std::unexpected(std::string(kKnownHostsNotUtf8));
  return split_lines(text);
}

// Ends each line with LF, so a file that had CRLF endings comes back with LF, and an unterminated
// last line gains its newline.
std::expected<void, std::string> write_lines_atomic(const fs::path& path,
                                                    std::span<const std::string> lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  // The temporary name is fixed, the full path with ".tmp" appended, so two writers at once would
  // share it; the writers below hold known_hosts_write_mutex for the whole change.
  fs::path tmp = path;
  tmp += ".tmp";
  // Trusted keys are private, and the file is never seen half-written.
  return platform::private_file_write_atomic(path, tmp, text);
}

// Covers threads of this process only. The mutex is not recursive, so code holding it must not
// call add, forget, remove_line or remove_entry.
std::mutex& known_hosts_write_mutex() {
  static std::mutex m;
  return m;
}

std::expected<KnownHostLookup, std::string> KnownHosts::lookup(std::string_view host, std::uint16_t port,
                                                               const PublicKey& key) const {
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return lookup_in_lines(*lines, host, port, key);
}

// Never replaces a key: the same key already stored succeeds without a write, and a different one
// is an error until the old line is removed. A damaged line for the host also stops the add.
std::expected<void, std::string> KnownHosts::add(std::string_view host, std::uint16_t port,
                                                 const PublicKey& key) const {
  // Lookup and write under one lock, so a concurrent add cannot slip in between.
  std::lock_guard lock(known_hosts_write_mutex());
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto found = lookup_in_lines(*lines, host, port, key);
  if (!found) return std::unexpected(std::move(found.error()));
  switch (found->status) {
    case KnownHostLookup::Status::match:
      return {};
    case KnownHostLookup::Status::changed:
      return std::unexpected(std::string(kKnownHostsOtherKey));
    case KnownHostLookup::Status::unknown:
      break;
  }
  lines->push_back(known_host_pattern(host, port) + " " + key.openssh_line());
  return write_lines_atomic(path_, *lines);
}

// Drops every key of the host and port. The key text is not parsed, so damaged lines, which would
// make lookups fail, go too.
std::expected<void, std::string> KnownHosts::forget(std::string_view host, std::uint16_t port) const {
  std::lock_guard lock(known_hosts_write_mutex());
  const std::string pattern = known_host_pattern(host, port);
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // Untrimmed on purpose: only lines that begin with the host field are ours to drop.
  std::erase_if(*lines, [&](const std::string& line) {
    const auto parts = split_at_space(line);
    return parts && parts->first == pattern;
  });
  return write_lines_atomic(path_, *lines);
}

std::expected<void, std::string> KnownHosts::remove_line(std::string_view host, std::uint16_t port,
                                                         const PublicKey& key) const {
  std::lock_guard lock(known_hosts_write_mutex());
  const std::string pattern = known_host_pattern(host, port);
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::erase_if(*lines, [&](const std::string& line) {
    if (const auto parts = split_at_space(line); parts && parts->first == pattern) {
      const auto stored = PublicKey::parse(trim(parts->second));
      // For a line with the normalised field the key alone decides, and one whose key does not
      // parse stays.
      return stored && *stored == key;
    }
    // A hand-written line (upper case, "+22", indented) as the list shows it.
    const auto entry = parse_entry(line);
    // The host is compared as passed, without lowering, so it must be spelled as the parsed entry
    // has it.
    return entry && entry->host == host && entry->port == port && entry->key == key;
  });
  return write_lines_atomic(path_, *lines);
}

// Compares parsed entries, so spacing does not matter and every duplicate goes, but the host's
// case must agree.
std::expected<void, std::string> KnownHosts::remove_entry(const KnownHostEntry& entry) const {
  std::lock_guard lock(known_hosts_write_mutex());
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::erase_if(*lines, [&](const std::string& line) {
    const auto e = parse_entry(line);
    return e && *e == entry;
  });
  return write_lines_atomic(path_, *lines);
}

// Takes no lock and keeps file order; sorting is left to known_host_rows.
std::expected<std::vector<KnownHostEntry>, std::string> KnownHosts::entries() const {
  auto lines = read_lines_or_empty(path_);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return parse_known_host_entries(*lines);
}

}  // namespace zarn
