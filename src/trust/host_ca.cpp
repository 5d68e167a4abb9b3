/*
 * Turns text lines into CA entries, picks those that apply to a server, and edits the file that
 * stores them. Reading and user input both end in host_ca_patterns_parse, so the patterns of every
 * entry built here share one spelling and can be compared as plain strings. Nothing is cached:
 * each lookup by path reads the file again, parses its lines and filters them with
 * host_pattern_match. Adding a CA takes two steps, host_ca_validate to build the entry and then
 * host_ca_append to store it. Both functions that write hold known_hosts_write_mutex from the read
 * to the write.
 */
#include "trust/host_ca.hpp"

#include <algorithm>
#include <array>

#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kMaxPatterns = 32, kMaxPatternsText = 512;
constexpr std::string_view kCertAuthority = "@cert-authority";

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ascii_lower_char);
  return s;
}

// The list split at ",", each piece trimmed and ASCII-lowered, empty pieces dropped.
std::vector<std::string> pattern_pieces(std::string_view list) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = list.find(',');
    std::string piece = lowered(trim(list.substr(0, comma)));
    if (!piece.empty()) out.push_back(std::move(piece));
    // Must come before the remove_prefix: with no comma left, comma + 1 wraps round to 0 and the
    // loop would never end.
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// Byte-wise: "*" any run (also none), "?" one byte; a miss after a "*" retries one byte on.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  constexpr auto none = std::string_view::npos;
  // star is the place of the last "*" seen and resume the text position where its run currently
  // ends. "*.ab" against "x.a.ab" first takes ".a" at position 1, misses at the second ".", then
  // goes back to just after the "*" and succeeds from position 3. Only the latest "*" is ever
  // retried, so there is no recursion.
  std::size_t p = 0, t = 0, star = none, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != none) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Space and comma are left out because they separate fields and patterns in the stored line; "!"
// is left out because it may stand only in front, where the caller strips it.
bool pattern_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':' || c == '[' || c == ']' || c == '*' || c == '?';
}

bool ascii_space(char c) { return c == ' ' || c == '\t'; }

// The comment of an OpenSSH key text: what follows the algorithm and the Base64 blob.
std::string key_comment(std::string_view text) {
  auto skip = [&](bool space) {
    while (!text.empty() && ascii_space(text.front()) == space) text.remove_prefix(1);
  };
  skip(false);
  skip(true);
  skip(false);
  return trim(text);
}

}  // namespace

bool host_pattern_match(std::string_view patterns, std::string_view host, std::uint16_t port) {
  const std::string h = lowered(trim(host));
  const std::string bracketed = "[" + h + "]:" + std::to_string(port);
  // A match is only noted, not returned, since a later "!" piece can still refuse:
  // "*.example.com,!db.example.com" covers web.example.com but not db.example.com. A list with
  // only "!" pieces never matches.
  bool matched = false;
  for (const auto& piece : pattern_pieces(patterns)) {
    const bool negated = piece.front() == '!';
    const std::string_view pattern = std::string_view(piece).substr(negated ? 1 : 0);
    // For Example.com and port 2222 the two texts are "example.com" and "[example.com]:2222", so
    // "[*.com]:2222" matches on that port alone.
    if (!wildcard_match(pattern, pattern.starts_with('[') ? bracketed : h)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

std::expected<std::string, std::string> host_ca_patterns_parse(std::string_view typed) {
  const auto pieces = pattern_pieces(typed);
  // all_of is also true for an empty list, so blank input and a list of only "!" patterns get the
  // same answer: neither could ever match a host.
  if (std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.front() == '!'; }))
    return std::unexpected("Вкажіть, для яких серверів діє центр сертифікації (напр. *.example.com)");
  // The length limit applies to the text as typed. The joined result is never longer, so a
  // normalised list passes again when its line is read back.
  if (pieces.size() > kMaxPatterns || typed.size() > kMaxPatternsText)
    return std::unexpected("Забагато шаблонів");
  std::string joined;
  for (const auto& piece : pieces) {
    const std::string_view body = std::string_view(piece).substr(piece.front() == '!' ? 1 : 0);
    if (body.empty() || !std::all_of(body.begin(), body.end(), pattern_char))
      return std::unexpected("Шаблон «" + piece + "»: лише латиниця, цифри, «.», «-», «*» і «?»");
    if (!joined.empty()) joined += ',';
    joined += piece;
  }
  return joined;
}

std::optional<HostCaEntry> host_ca_line_parse(std::string_view line) {
  const std::string t = trim(line);
  if (!std::string_view(t).starts_with(kCertAuthority)) return std::nullopt;
  const std::string rest = trim(std::string_view(t).substr(kCertAuthority.size()));
  // The first space ends the pattern list, so a list written with spaces after its commas is not
  // read as one list.
  const auto space = rest.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string key_text = trim(std::string_view(rest).substr(space + 1));
  auto key = PublicKey::parse(key_text);
  if (!key) return std::nullopt;
  auto patterns = host_ca_patterns_parse(std::string_view(rest).substr(0, space));
  if (!patterns) return std::nullopt;
  return HostCaEntry{std::move(*patterns), std::move(*key), key_comment(key_text)};
}

std::vector<HostCaEntry> host_cas_in_lines(std::span<const std::string> lines) {
  std::vector<HostCaEntry> out;
  for (const auto& line : lines)
    if (auto e = host_ca_line_parse(line)) out.push_back(std::move(*e));
  return out;
}

std::expected<std::vector<HostCaEntry>, std::string> host_cas_load(const std::filesystem::path& path) {
  auto lines = read_lines_or_empty(path);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return host_cas_in_lines(*lines);
}

std::vector<HostCaEntry> host_cas_for_host_in_lines(std::span<const std::string> lines, std::string_view host,
                                                    std::uint16_t port) {
  auto cas = host_cas_in_lines(lines);
  std::erase_if(cas, [&](const HostCaEntry& e) { return !host_pattern_match(e.patterns, host, port); });
  return cas;
}

std::expected<std::vector<HostCaEntry>, std::string> host_cas_for_host(const std::filesystem::path& path,
                                                                       std::string_view host,
                                                                       std::uint16_t port) {
  auto lines = read_lines_or_empty(path);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return host_cas_for_host_in_lines(*lines, host, port);
}

std::expected<HostCaEntry, std::string> host_ca_validate(std::string_view key_text,
                                                         std::string_view patterns) {
  // Own copies, because both may be replaced below by parts of rest, which lives only inside the
  // block.
  std::string key_part = trim(key_text);
  std::string typed = trim(patterns);
  if (std::string_view(key_part).starts_with(kCertAuthority)) {
    const std::string rest = trim(std::string_view(key_part).substr(kCertAuthority.size()));
    const auto space = rest.find_first_of(" \t");
    if (space == std::string::npos)
      return std::unexpected("Після шаблонів має бути ключ центру сертифікації");
    // Patterns given separately win over those in the pasted line. For a plain key with none
    // given, typed stays empty and host_ca_patterns_parse refuses it.
    if (typed.empty()) typed = rest.substr(0, space);
    key_part = trim(std::string_view(rest).substr(space + 1));
    if (key_part.empty()) return std::unexpected("Після шаблонів має бути ключ центру сертифікації");
  }
  auto key = PublicKey::parse(key_part);
  if (!key)
    return std::unexpected("Це не відкритий ключ SSH (очікується рядок ssh-ed25519 AAAA… з файлу ca.pub)");
  auto normal = host_ca_patterns_parse(typed);
  if (!normal) return std::unexpected(normal.error());
  return HostCaEntry{std::move(*normal), std::move(*key), key_comment(key_part)};
}

std::expected<bool, std::string> host_ca_append(const std::filesystem::path& path, const HostCaEntry& entry) {
  // Taken before the read, so no other writer can change the file between the read and the
  // replacement. The mutex is not recursive: a caller must not hold it already.
  std::lock_guard lock(known_hosts_write_mutex());
  auto lines = read_lines_or_empty(path);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // The comment does not count, but pattern order does: "a,b" and "b,a" are two entries. The
  // patterns are compared and written as given, so the entry must already be normalised.
  for (const auto& have : host_cas_in_lines(*lines))
    if (have.patterns == entry.patterns && have.key == entry.key) return false;
  lines->push_back(std::string(kCertAuthority) + " " + entry.patterns + " " + entry.key.openssh_line());
  if (auto written = write_lines_atomic(path, *lines); !written) return std::unexpected(written.error());
  return true;
}

std::expected<void, std::string> host_ca_remove_line(const std::filesystem::path& path,
                                                     std::string_view patterns, const PublicKey& key) {
  std::lock_guard lock(known_hosts_write_mutex());
  auto lines = read_lines_or_empty(path);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // The line's patterns are normalised by parsing but the argument is not, so pass them as an
  // entry holds them; "*.Example.com" would remove nothing. Lines that do not parse as a CA, host
  // keys among them, stay.
  std::erase_if(*lines, [&](const std::string& line) {
    const auto entry = host_ca_line_parse(line);
    return entry && entry->patterns == patterns && entry->key == key;
  });
  return write_lines_atomic(path, *lines);
}

Json host_ca_row_json(const HostCaEntry& entry) {
  return Json{{"patterns", entry.patterns},
              {"algorithm", entry.key.algorithm},
              {"fingerprint", entry.key.fingerprint()},
              {"comment", utf8_valid_prefix(entry.comment)}};
}

Json host_ca_openssh_candidates(const std::filesystem::path& openssh, const std::filesystem::path& own) {
  Json out = Json::array();
  auto text = platform::read_small_file(openssh, 16u << 20);
  // One invalid byte anywhere gives an empty list, since the text goes into JSON.
  if (!text || !is_valid_utf8(*text)) return out;
  std::vector<HostCaEntry> offered;
  for (const auto& line : split_lines(*text)) {
    const std::string t = trim(line);
    if (!std::string_view(t).starts_with(kCertAuthority)) continue;
    // With empty patterns the line's own are used. Unlike host_ca_line_parse, this also accepts a
    // tab between patterns and key.
    auto entry = host_ca_validate(t, "");
    if (!entry) continue;
    // Comments count here, so the same CA under two comments is offered twice; the comparison with
    // the own file below ignores them.
    const bool repeat = std::ranges::any_of(offered, [&](const HostCaEntry& e) {
      return e.patterns == entry->patterns && e.key == entry->key && e.comment == entry->comment;
    });
    if (!repeat) offered.push_back(std::move(*entry));
  }
  // If the own file cannot be read it counts as empty, and every CA found is offered.
  const auto mine = host_cas_load(own).value_or(std::vector<HostCaEntry>{});
  for (const auto& entry : offered) {
    const bool trusted = std::ranges::any_of(
        mine, [&](const HostCaEntry& m) { return m.patterns == entry.patterns && m.key == entry.key; });
    if (trusted) continue;
    out.push_back(
        Json{{"view", host_ca_row_json(entry)},
             {"key", trim(entry.comment.empty() ? entry.key.openssh_line()
                                                : entry.key.openssh_line() + " " + entry.comment)}});
  }
  return out;
}

std::span<const std::string_view> cert_host_key_algorithms() {
  // Static, because the returned span points into the array after the call ends.
  static constexpr std::array<std::string_view, 7> kAlgorithms{"ssh-ed25519-cert-v01@openssh.com",
                                                               "ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                                               "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                                                               "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                                                               "rsa-sha2-512-cert-v01@openssh.com",
                                                               "rsa-sha2-256-cert-v01@openssh.com",
                                                               "ssh-rsa-cert-v01@openssh.com"};
  return kAlgorithms;
}

}  // namespace zarn
