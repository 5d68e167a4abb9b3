/*
 * Decides in one pass over the text which redaction regexes are worth running, so that
 * log_redact.cpp can skip the rest. A 256-entry table stops the scan at a few marker bytes, and
 * each stop compares the fixed text around that byte. Flags only go from false to true, and a
 * false one suppresses its regex, so a check may be looser than its pattern but never stricter.
 */
#include "logs/detail/command_patterns.hpp"

#include <cstdint>

#include "util/text.hpp"

namespace zarn {
namespace {

// The bytes the pieces are found by; every other byte is passed over at once.
enum Mark : std::uint8_t { none, colon, dash, percent, q, b, p, k, equals };

constexpr std::array<Mark, 256> kMarks = [] {
  std::array<Mark, 256> m{};
  m[':'] = colon;
  m['-'] = dash;
  m['%'] = percent;
  m['q'] = q;
  m['b'] = b;
  m['p'] = p;
  m['k'] = k;
  m['='] = equals;
  return m;
}();

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `lower_word`, in any case, ends just before byte `i`.
bool nocase_before(std::string_view t, std::size_t i, std::string_view lower_word) {
  if (i < lower_word.size()) return false;
  for (std::size_t n = 0; n < lower_word.size(); ++n)
    if (lower(t[i - lower_word.size() + n]) != lower_word[n]) return false;
  return true;
}

// The name of word characters right before `i` holds "pass", "secret" or "token" in any case.
bool secret_name_before(std::string_view t, std::size_t i) {
  std::size_t start = i;
  while (start > 0 && word_char(t[start - 1])) --start;
  // Tries each end position from the shortest word's length on; the size test keeps a word from
  // starting before the name. "TOKEN_ID=" hits at end 5.
  for (std::size_t end = start + 4; end <= i; ++end)
    for (const std::string_view w : {"pass", "secret", "token"})
      if (end - start >= w.size() && nocase_before(t, end, w)) return true;
  return false;
}

}  // namespace

CommandCandidates command_candidates(std::string_view t) {
  CommandCandidates c{};
  // Binds by position, so this order must stay that of kLogCommandPatterns.
  auto& [url, sshpass, mysql, user, smb, pass, htpasswd, redis, docker, named, basic] = c;
  bool dash_big_u = false, has_percent = false;
  auto at = [&]<std::size_t N>(std::size_t i, const char(&s)[N]) { return literal_at(t, i, s); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    while (i < t.size() && kMarks[static_cast<unsigned char>(t[i])] == none) ++i;
    if (i == t.size()) break;
    switch (kMarks[static_cast<unsigned char>(t[i])]) {
      case none:
        break;
      case colon:
        url = url || at(i, "://");
        pass = pass || literal_before(t, i, "pass");
        // Any case, as in the pattern; "pass:" above is case-sensitive there too.
        basic = basic || nocase_before(t, i, "authorization");
        break;
      case dash:
        // Also catches "--user", whose second dash begins "-u".
        user = user || at(i, "-u");
        dash_big_u = dash_big_u || at(i, "-U");
        redis = redis || (literal_before(t, i, "redis") && at(i, "-cli"));
        break;
      case percent:
        has_percent = true;
        break;
      case q:  // mysql, mysqldump, mysqladmin
        mysql = mysql || (literal_before(t, i, "mys") && at(i, "ql"));
        break;
      case b:  // mariadb, mariadb-dump
        // The mark is the final letter of "mariadb", so "mariad" must precede it.
        mysql = mysql || literal_before(t, i, "mariad");
        break;
      case p:
        sshpass = sshpass || (literal_before(t, i, "ssh") && at(i, "pass"));
        htpasswd = htpasswd || (literal_before(t, i, "ht") && at(i, "passwd"));
        break;
      case k:
        docker = docker || (literal_before(t, i, "doc") && at(i, "ker"));
        break;
      case equals:
        named = named || secret_name_before(t, i);
        break;
    }
  }
  // Needs both pieces, seen in either order: "-U bob%pw" sets it, and so does "50% -U", where the
  // regex then decides.
  smb = dash_big_u && has_percent;
  return c;
}

}  // namespace zarn
