/*
 * Stateless helpers that clean up raw strings for the importers. Bad input is never reported as an
 * error: a function gives back the caller's fallback, no value, or the text unchanged. Most trim
 * first, and the tag and group builders also limit the length of their result.
 */
#include "import/import_text.hpp"

#include <glib.h>

#include <array>
#include <utility>

#include "util/text.hpp"

namespace zarn {
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8. With an explicit length the check also fails on a NUL byte,
  // so such text comes back unchanged too.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(down);
  g_free(down);
  return out;
}

std::string unquote(std::string_view text) {
  std::string t = trim(text);
  // The size test keeps a lone quote from counting as both ends. White space inside the quotes
  // stays.
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  return t;
}

std::uint16_t parse_port(std::string_view text, std::uint16_t fallback) {
  const std::string t = trim(text);
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value stays below 2^32 before the next multiplication and
    // cannot overflow 64 bits, however long the input.
    if (value > 0xFFFFFFFFu) return fallback;
  }
  if (value < 1 || value > 65535) return fallback;
  return static_cast<std::uint16_t>(value);
}

// For example, "## Web Server, EU" becomes "web-server-eu". Runs are not collapsed: two spaces
// give two dashes.
std::optional<std::string> normalize_tag(std::string_view label) {
  std::string t = trim(label);
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  const std::string lowered = unicode_lower(trim(std::string_view(t).substr(hashes)));
  std::string tag;
  std::size_t kept = 0;
  // Only kept characters count towards the 32, and end dashes are removed afterwards, so a cut tag
  // can be shorter.
  for (std::size_t i = 0; i < lowered.size() && kept < 32;) {
    const std::size_t len = utf8_char_length(lowered, i);
    std::string ch = lowered.substr(i, len);
    i += len;
    // White space is replaced before controls are dropped, so a tab becomes a dash instead of
    // joining two words.
    if (has_white_space(ch)) ch = "-";
    if (ch == "#" || ch == "," || has_control(ch)) continue;
    tag += ch;
    ++kept;
  }
  const std::size_t first = tag.find_first_not_of('-');
  if (first == std::string::npos) return std::nullopt;
  return tag.substr(first, tag.find_last_not_of('-') - first + 1);
}

std::string percent_decode(std::string_view text) { return percent_decode_text(text); }

std::optional<std::string> folder_group(std::string_view path) {
  // Every session of a folder carries its group: one thousands of levels deep is cut here,
  // once, and the pieces past the cut are never joined.
  constexpr std::size_t kMaxBytes = kImportGroupChars * 4;
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is added too: "Prod\Web/ /db" gives "Prod /
  // Web / db".
  for (std::size_t i = 0; i <= path.size() && out.size() < kMaxBytes; ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    const std::string piece = trim(path.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    if (!out.empty()) out += " / ";
    out += piece;
  }
  if (out.empty()) return std::nullopt;
  return utf8_first_chars(out, kImportGroupChars);
}

// Callers split a record into fields before calling this, since a restored "%", "#" or "|" would
// look like a separator.
std::string moba_unescape(std::string_view text, std::string_view home) {
  // Each word over the whole text, in this order: a "%" made by one step may begin a later word.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords{{
      {"__PTVIRG__", ";"},
      {"__DBLQUO__", "\""},
      {"__PIPE__", "|"},
      {"__DIEZE__", "#"},
      {"__PERCENT__", "%"},
      {"_CurrentDrive_", "C"},
  }};
  std::string out(text);
  for (const auto& [word, by] : kWords) replace_all(out, word, by);
  // Done last, so escape words that happen to occur in the home path are left alone.
  replace_all(out, "_ProfileDir_", home);
  return out;
}

}  // namespace zarn
