/*
 * Turns raw text into a normalised http or https URL, or tells text that is no URL from a URL of
 * another kind. The text is cleaned, split at its scheme and sent to one of three paths: http,
 * https, ws, wss and ftp are parsed and rebuilt in full, while file and other schemes are only
 * checked so that the right error can be chosen. Hosts in brackets go to the IPv6 parser; others
 * are percent-decoded, converted to ASCII and, if they end in a number, read as IPv4. The helpers
 * pass views into the cleaned string, which the entry function keeps alive until the result is
 * built.
 */
#include "util/web_url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zarn {
namespace {

using Fail = std::unexpected<WebUrlError>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', which gives 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// --- Percent-encode sets. Every byte of a multi-byte UTF-8 sequence is >= 0x80 and so in all
// of them, which is what percent-encoding the code point's UTF-8 bytes needs.
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The sets build on each other: userinfo adds to path, and path adds to query. The range '[' to
// '^' covers the brackets, the backslash and the caret.
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// '%' is in none of the sets used here, so escapes already in the input pass through: "%20" stays
// "%20" and does not become "%2520".
void percent_encode(std::string& out, std::string_view in, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Decodes in a single pass, so "%2541" becomes "%41" and not "A". An escape that is cut short
    // or not hex is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The parser works on code points; bytes that are not UTF-8 stand for U+FFFD, as they would
// once the text became a browser string.
std::string clean_input(std::string_view raw) {
  // Trims controls and spaces from both ends. The casts to unsigned char matter: where char is
  // signed, bytes from 0x80 up would be negative and be trimmed as well.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end;) {
    const char c = raw[i];
    // Tabs and line breaks are dropped wherever they stand, so a URL wrapped over two lines is
    // joined again.
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(raw.substr(0, end), i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  // '%' is refused here but not in opaque hosts. A domain is tested after decoding, so a '%' still
  // present is a literal one.
  return is_forbidden_host_code_point(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// --- IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  // Index of the next group to write. A "::" also takes up one group, which stays zero.
  int group = 0;
  // Index of the first group after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end give NUL, so looking ahead needs no bounds check of its own.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++group;
  }
  while (!eof()) {
    if (group == 8) return std::nullopt;
    // The colon that ends a group is consumed with that group, so one found here is the second
    // half of "::", which may appear only once.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++group;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four digits. A fifth is then neither a colon nor the end, and the address is
    // refused below.
    while (length < 4 && !eof() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      // An embedded IPv4 address fills the last two groups.
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to the first decimal octet, so step back and read them
      // again.
      p -= static_cast<std::size_t>(length);
      if (group > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        int octet = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (eof() || !is_digit(at(p))) return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (octet == -1)
            octet = number;
          else if (octet == 0)
            return std::nullopt;  // no leading zeros
          else
            octet = octet * 10 + number;
          if (octet > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a group: 1 and then 2 give 1 * 0x100 + 2 = 0x0102. `group` moves on
        // after the second and fourth.
        address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A lone colon at the end, as in "1:", is refused; in "1::" the second colon is still unread
      // here.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[group] = static_cast<std::uint16_t>(value);
    ++group;
  }
  if (compress != -1) {
    // Moves the groups written after "::" to the end, last one first. For "1::2", compress is 2
    // and group 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = group - compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(address[group], address[compress + swaps - 1]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero groups becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting `best` at 1 leaves a single zero group written out as "0", and the strict
    // comparison keeps the first of two equal runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The group before has already written one colon, so a second completes "::"; at index 0
      // there is none and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (a[i] >> shift) & 15;
      // Leading zeros are left out, but the last digit is written regardless, so a zero group
      // still gives "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4

// Decimal, "0x" hex or leading-zero octal; huge values saturate so they still fail the
// range checks instead of wrapping.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and counts as 0.
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    // "010" is therefore 8, while "08" fails because 8 is no octal digit.
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // The cap lies above 2^32, the largest bound parse_ipv4 tests, and is small enough that the
    // next multiplication by 16 fits in 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Returns one part more than there are dots, empty ones included, so the result has at least one
  // element and callers may use back().
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A host whose last label is numeric is an IPv4 address or nothing.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even if they are no valid number: "09" must reach parse_ipv4 and fail
  // there instead of passing as a domain.
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed, so "1.2.3.4." reads as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((ipv4 >> shift) & 255);
  }
  return out;
}

// --- Domains

std::optional<std::string> idn_to_ascii(const std::string& utf8) {
  // The transitional rules are tried only when the nontransitional ones refuse the name.
  for (int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
    char* out = nullptr;
    if (idn2_to_ascii_8z(utf8.c_str(), &out, flags) == IDN2_OK) {
      std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
      return std::string(out);
    }
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string result;
  if (ascii) {
    result = lowered(domain);
    // Punycode labels must decode; others need nothing beyond lower-casing.
    for (std::string_view label : split_dots(result)) {
      // The converted text is thrown away; only success counts, and the lower-cased label is kept.
      if (label.size() >= 4 && label.substr(0, 4) == "xn--" && !idn_to_ascii(std::string(label)))
        return std::nullopt;
    }
  } else {
    // Checked first so a decoded NUL cannot cut the C string short.
    for (char c : domain)
      if (static_cast<unsigned char>(c) < 0x80 && is_forbidden_domain_code_point(c)) return std::nullopt;
    auto converted = idn_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // Covers an empty input as well as a name that the conversion reduces to nothing.
  if (result.empty()) return std::nullopt;
  return result;
}

// Host of a special scheme, serialised.
std::optional<std::string> parse_special_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Decoding comes before the checks, so "ex%61mple.com" is the same host as "example.com", and an
  // escaped "/" is refused like a plain one.
  const std::string domain = percent_decode(in);
  if (!is_valid_utf8(domain)) return std::nullopt;  // would be U+FFFD, never allowed
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // For a domain that was ASCII from the start this is the only test of its characters; for a
  // converted one it covers what the conversion produced.
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Host of any other scheme: only checked, never shown.
bool is_valid_opaque_host(std::string_view in) {
  // Nothing is decoded here, so '%' is accepted, and so is an empty host.
  if (!in.empty() && in.front() == '[')
    return in.size() >= 2 && in.back() == ']' && parse_ipv6(in.substr(1, in.size() - 2));
  for (char c : in)
    if (is_forbidden_host_code_point(c)) return false;
  return true;
}

// --- Authority

struct Authority {
  // The views point into the text given to split_authority and are valid only as long as it is.
  std::string_view userinfo;
  bool has_userinfo = false;
  std::string_view host;
  std::optional<std::uint32_t> port;  // as written; nullopt when absent or empty
};

// Splits "userinfo@host:port"; fails where the parser refuses outright (missing host before a
// port or after an "@", port not digits or out of range).
std::optional<Authority> split_authority(std::string_view in) {
  Authority a;
  // Only the last "@" separates; earlier ones belong to the userinfo.
  if (const auto at = in.rfind('@'); at != std::string_view::npos) {
    a.userinfo = in.substr(0, at);
    a.has_userinfo = true;
    in.remove_prefix(at + 1);
    if (in.empty()) return std::nullopt;
  }
  // Colons inside brackets belong to an IPv6 address. In "[::1]:80" only the one at index 5 starts
  // the port.
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '[')
      inside_brackets = true;
    else if (in[i] == ']')
      inside_brackets = false;
    else if (in[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  a.host = in.substr(0, colon);
  if (colon == std::string_view::npos) return a;
  if (a.host.empty()) return std::nullopt;
  const std::string_view port = in.substr(colon + 1);
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after every digit keeps `value` small enough that a long run of digits cannot
    // overflow it.
    if (value > 65535) return std::nullopt;
  }
  if (!port.empty()) a.port = value;
  return a;
}

// --- Path

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// Escaped dots count as dots in either letter case, so "%2E%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Segments of a special URL's path, after the leading "/" or "\".
std::vector<std::string> parse_path(std::string_view in) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = in.find_first_of("/\\", start);
    const bool last = stop == std::string_view::npos;
    const std::string_view seg = in.substr(start, last ? stop : stop - start);
    // A ".." with nothing left to remove is ignored. When a dot segment comes last, an empty
    // segment takes its place to keep the closing slash: "a/b/.." gives "/a/". The result
    // therefore holds at least one segment.
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode(encoded, seg, path_set);
      segments.push_back(std::move(encoded));
    }
    if (last) return segments;
    start = stop + 1;
  }
}

// Also decides which schemes get the full parse: nullopt sends the caller to the check for other
// schemes.
std::optional<std::uint32_t> special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Everything after "scheme:" of a special scheme other than file.
std::optional<std::string> parse_special(std::string_view scheme, std::string_view rest,
                                         std::uint32_t default_port) {
  // Any run of slashes, either way round, may lead to the authority.
  const std::size_t auth_begin = rest.find_first_not_of("/\\");
  if (auth_begin == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(auth_begin);
  // find_first_of gives npos when no delimiter follows; the minimum turns that into the end of the
  // text.
  const std::size_t auth_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  const auto authority = split_authority(rest.substr(0, auth_end));
  if (!authority || authority->host.empty()) return std::nullopt;
  const auto host = parse_special_host(authority->host);
  if (!host) return std::nullopt;
  rest.remove_prefix(auth_end);

  std::string out(scheme);
  out += "://";
  if (authority->has_userinfo) {
    const std::string_view info = authority->userinfo;
    // The first colon ends the user name. Later ones are part of the password and get encoded:
    // "a:b:c" becomes "a:b%3Ac".
    const std::size_t colon = info.find(':');
    std::string user, password;
    percent_encode(user, info.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) percent_encode(password, info.substr(colon + 1), userinfo_set);
    if (!user.empty() || !password.empty()) {
      out += user;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
  }
  out += *host;
  // A port equal to the default is left out: 443 disappears from an https URL but stays in an http
  // one.
  if (authority->port && *authority->port != default_port) out += ':' + std::to_string(*authority->port);

  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  for (const std::string& seg : parse_path(rest.substr(0, path_end))) out += '/' + seg;
  rest.remove_prefix(path_end);

  if (!rest.empty() && rest.front() == '?') {
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    // The "?" is written even when the query after it is empty, and likewise the "#" below.
    out += '?';
    percent_encode(out, rest.substr(1, query_end - 1), special_query_set);
    rest.remove_prefix(query_end);
  }
  if (!rest.empty() && rest.front() == '#') {
    out += '#';
    percent_encode(out, rest.substr(1), fragment_set);
  }
  return out;
}

// file: needs a valid host only when one is written after "//".
bool parses_as_file(std::string_view rest) {
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return true;
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
  if (host.empty()) return true;
  // A drive letter such as "C:" or "C|" is not a host. Without this case it would be refused, as
  // ':' and '|' are forbidden in hosts.
  if (host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|')) return true;
  return parse_special_host(host).has_value();
}

// Any other scheme: an opaque path always parses; an authority after "//" has to be sound.
bool parses_as_non_special(std::string_view rest) {
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  // Unlike the special schemes, a backslash does not end the authority here; it stays in the host
  // and is refused there.
  const auto authority = split_authority(rest.substr(0, rest.find_first_of("/?#")));
  return authority && is_valid_opaque_host(authority->host);
}

}  // namespace

std::expected<std::string, WebUrlError> normalize_web_url(std::string_view raw) {
  // Must outlive `rest` and the views that the parsers take from it; the URL returned is a string
  // of its own.
  const std::string input = clean_input(raw);
  if (input.empty() || !is_alpha(input[0])) return Fail(WebUrlError::not_a_url);
  std::size_t i = 1;
  while (i < input.size() &&
         (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
    ++i;
  // With nothing to resolve against, text without a scheme is no URL.
  if (i == input.size() || input[i] != ':') return Fail(WebUrlError::not_a_url);
  // Lower-cased because the comparisons below are exact and the scheme is copied into the result.
  const std::string scheme = lowered(std::string_view(input).substr(0, i));
  const std::string_view rest = std::string_view(input).substr(i + 1);

  // The check only picks the error: a file URL that parses is not_web, and one with a bad host is
  // not_a_url.
  if (scheme == "file") return Fail(parses_as_file(rest) ? WebUrlError::not_web : WebUrlError::not_a_url);
  const auto default_port = special_default_port(scheme);
  if (!default_port) return Fail(parses_as_non_special(rest) ? WebUrlError::not_web : WebUrlError::not_a_url);
  auto url = parse_special(scheme, rest, *default_port);
  if (!url) return Fail(WebUrlError::not_a_url);
  // Tested after the parse, so a malformed ws, wss or ftp URL is reported as not_a_url and only a
  // sound one as not_web.
  if (scheme != "http" && scheme != "https") return Fail(WebUrlError::not_web);
  return std::move(*url);
}

}  // namespace zarn
