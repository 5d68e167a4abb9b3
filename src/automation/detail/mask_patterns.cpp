#include "automation/detail/mask_patterns.hpp"

#include <cstdint>

#include "util/text.hpp"

namespace zarn {
namespace {

bool equal_nocase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] | 0x20) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_re2_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr std::array<std::string_view, 11> kAssignmentNames = {
    "password", "passwd",  "pwd",       "secret",     "token",     "apikey",
    "api_key",  "api-key", "accesskey", "access_key", "access-key"};

// A name, then an optional quote and white space, right before the separator at `at`.
bool named_before(std::string_view t, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && is_re2_space(t[end - 1])) --end;
  if (end > 0 && (t[end - 1] == '"' || t[end - 1] == '\'')) --end;
  // Every name ends in d, t, n or y: most separators are passed at once.
  if (end == 0 || std::string_view("dDtTnNyY").find(t[end - 1]) == std::string_view::npos) return false;
  return std::any_of(kAssignmentNames.begin(), kAssignmentNames.end(), [&](std::string_view n) {
    return end >= n.size() && equal_nocase(t.substr(end - n.size(), n.size()), n);
  });
}

// The bytes the pieces are found by; every other byte is passed over at once.
enum Mark : std::uint8_t { none, dash, underscore, big_j, b, separator, big_a, lead_c5, lead_e2 };

constexpr std::array<Mark, 256> kMarks = [] {
  std::array<Mark, 256> m{};
  m['-'] = dash;
  m['_'] = underscore;
  m['J'] = big_j;
  m['b'] = m['B'] = b;
  m['='] = m[':'] = separator;
  m['A'] = big_a;
  m[0xC5] = lead_c5;
  m[0xE2] = lead_e2;
  return m;
}();

}  // namespace

MaskCandidates mask_candidates(std::string_view t) {
  MaskCandidates c;
  auto& [pem, aws, github, github_pat, slack, api_key, gitlab, jwt, bearer] = c.token;
  auto at = [&]<std::size_t N>(std::size_t i, const char(&s)[N]) { return literal_at(t, i, s); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    while (i < t.size() && kMarks[static_cast<unsigned char>(t[i])] == none) ++i;
    if (i == t.size()) break;
    switch (kMarks[static_cast<unsigned char>(t[i])]) {
      case none:
        break;
      case dash:
        pem = pem || at(i, "-----BEGIN");
        api_key = api_key || literal_before(t, i, "sk");
        gitlab = gitlab || literal_before(t, i, "glpat");
        slack = slack || (i >= 4 && literal_before(t, i - 1, "xox") && one_of(t[i - 1], "abprs"));
        c.assignment = c.assignment || at(i, "--password");
        break;
      case underscore:
        github = github || (i >= 3 && literal_before(t, i - 1, "gh") && one_of(t[i - 1], "pousr"));
        github_pat = github_pat || (literal_before(t, i, "github") && at(i + 1, "pat_"));
        break;
      case big_j:
        jwt = jwt || literal_before(t, i, "ey");
        break;
      case b:
        // No letter of "bearer" has a case partner outside ASCII.
        bearer = bearer || equal_nocase(t.substr(i, 6), "bearer");
        break;
      case separator:
        c.assignment = c.assignment || named_before(t, i);
        break;
      case big_a:
        aws = aws || at(i, "AKIA");
        break;
      // RE2 folds U+017F with s and U+212A with k: a name spelt with them is a candidate.
      case lead_c5:
        c.assignment = c.assignment || at(i, "\xC5\xBF");
        break;
      case lead_e2:
        c.assignment = c.assignment || at(i, "\xE2\x84\xAA");
        break;
    }
  }
  return c;
}

}  // namespace zarn
