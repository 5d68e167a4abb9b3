/*
 * Reads and builds UTF-8 text with two decoders of different strictness. The lenient one yields a
 * code point for whatever it meets and moves on, and serves trimming, the white space and control
 * tests and the split into code points. The strict one measures a well-formed sequence or answers
 * 0, and serves validation, repair and the prefix cuts. Percent-decoding collects raw bytes and
 * ends in the same repair step. The UUID functions stand apart, and nothing here keeps state
 * between calls.
 */
#include "util/text.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace zarn {
namespace {

// Decodes one UTF-8 code point at s[i]; advances i. Broken bytes decode as themselves.
char32_t next(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte such as 0x82 falls through to 1.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, which keeps the loop below
  // inside `s`.
  if (i + len > s.size()) len = 1;
  // The mask keeps the payload bits of the lead byte, and each further byte adds six. For E2 82
  // AC: 0x2, then 0x82, then 0x20AC.
  char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    if (!is_space(next(s, i))) {
      start = at;
      break;
    }
    // Moves past each space, so text of white space alone leaves `start` at the size and the
    // result is empty.
    start = i;
  }
  return trim_end(s.substr(start));
}

std::string trim_end(std::string_view s) {
  // The scan runs forwards because next() can only step that way. `end` stays just past the last
  // character that is not white space, so inner spaces are kept: "a b " gives 3.
  std::size_t end = 0, i = 0;
  while (i < s.size())
    if (!is_space(next(s, i))) end = i;
  return std::string(s.substr(0, end));
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_space(next(s, i))) return true;
  return false;
}

bool has_control(std::string_view s, bool allow_tab) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next(s, i);
    if (allow_tab && c == 0x09) continue;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string uuid_v4() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high digit of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, 10, so that digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes land at characters 8, 13, 18 and 23, where is_uuid looks for
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// Checks the shape alone, in either letter case; the version and variant digits are not looked at.
bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  std::size_t len = 0;
  // Bounds for the second byte only. They shut out overlong forms (after E0 and F0), surrogates
  // (after ED) and values above U+10FFFF (after F4).
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  if (i + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned b = s[i + k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t len = sequence_length(s, in.size(), i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string percent_decode_text(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Repair waits until all escapes are decoded, since one character may span several: "%C3%A9" is
  // valid only as a pair.
  return replace_invalid_utf8(bytes);
}

std::string replace_invalid_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t len = sequence_length(s, in.size(), i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so the next is judged afresh: E2 followed by "A" gives U+FFFD and
      // "A".
      ++i;
    } else {
      out.append(in.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string utf8_valid_prefix(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t len = sequence_length(s, in.size(), at);
    if (len == 0) break;
    at += len;
  }
  return std::string(in.substr(0, at));
}

std::string utf8_first_chars(std::string_view in, std::size_t count) {
  // Repairing first makes each broken byte one whole character, so the count below includes it.
  const std::string clean = replace_invalid_utf8(in);
  const auto* s = reinterpret_cast<const unsigned char*>(clean.data());
  std::size_t at = 0;
  for (std::size_t taken = 0; at < clean.size() && taken < count; ++taken)
    at += std::max<std::size_t>(1, sequence_length(s, clean.size(), at));
  return clean.substr(0, at);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would match at `done` again and again, and the loop would not end.
  if (from.empty()) return;
  std::string out;
  std::size_t done = 0;
  // The search goes on in the unchanged `text`, so inserted text is not searched again: "a" to
  // "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  // A match moves `done` to at least 1, so 0 means there was none and `text` stays as it is.
  if (done == 0) return;
  out.append(text, done, std::string::npos);
  text = std::move(out);
}

}  // namespace zarn
