// Text helpers shared by the catalogue's checks: Unicode white space, control characters and
// UUID v4 ids. Lengths elsewhere are UTF-8 bytes, as stored.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// Leading and trailing Unicode white space removed.
std::string trim(std::string_view s);
// Trailing Unicode white space removed.
std::string trim_end(std::string_view s);
bool has_white_space(std::string_view s);
// U+0000..U+001F and U+007F..U+009F; `allow_tab` lets U+0009 through.
bool has_control(std::string_view s, bool allow_tab = false);
// A to Z lowered, every other byte as it is.
inline char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Every non-overlapping occurrence of `from` replaced by `to`, left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to);
// A new random UUID v4, lower-case hyphenated (36 characters).
std::string uuid_v4();
bool is_uuid(std::string_view s);
bool is_valid_utf8(std::string_view s);
// The code points of the text; a broken byte counts as one.
std::u32string code_points(std::string_view s);
// The byte length of the UTF-8 character at s[i]; a byte that starts no well-formed sequence
// counts alone, so that no ASCII byte after it is ever swallowed.
inline std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  for (std::size_t k = 1; k < len; ++k)
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}
// Whether the character of `len` bytes at s[i] is white space. ASCII is answered inline, for
// the readers that test every byte of a file.
inline bool white_space_at(std::string_view s, std::size_t i, std::size_t len) {
  if (len == 1) return s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r');
  return has_white_space(s.substr(i, len));
}
// One Unicode scalar value appended as UTF-8.
void append_utf8(std::string& out, char32_t c);
// UTF-16 code units as UTF-8: surrogate pairs joined, a lone surrogate as U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);
// "%xx" escapes decoded (a malformed one kept as it stands), then ill-formed UTF-8 replaced
// by U+FFFD.
std::string percent_decode_text(std::string_view text);
// The longest leading part of `text` that is valid UTF-8.
std::string utf8_valid_prefix(std::string_view text);
// The first `count` characters of `text`, a broken byte read as U+FFFD.
std::string utf8_first_chars(std::string_view text, std::size_t count);
// Whether `t` holds the literal `s` at byte `i`; compared inline, for the scans that look for
// a few short literals at marked bytes.
template <std::size_t N>
bool literal_at(std::string_view t, std::size_t i, const char (&s)[N]) {
  if (i > t.size() || t.size() - i < N - 1) return false;
  for (std::size_t k = 0; k + 1 < N; ++k)
    if (t[i + k] != s[k]) return false;
  return true;
}

// Whether the literal `s` ends just before byte `i` of `t`.
template <std::size_t N>
bool literal_before(std::string_view t, std::size_t i, const char (&s)[N]) {
  return i >= N - 1 && literal_at(t, i - (N - 1), s);
}

}  // namespace zarn
