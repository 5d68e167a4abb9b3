#include "logs/detail/command_patterns.hpp"

#include <cstdint>

#include "util/text.hpp"

namespace zarn {
namespace {

// The bytes the pieces are found by; every other byte is passed over at once.
enum Mark : std::uint8_t { none, colon, dash, percent, q, b, p };

constexpr std::array<Mark, 256> kMarks = [] {
  std::array<Mark, 256> m{};
  m[':'] = colon;
  m['-'] = dash;
  m['%'] = percent;
  m['q'] = q;
  m['b'] = b;
  m['p'] = p;
  return m;
}();

}  // namespace

CommandCandidates command_candidates(std::string_view t) {
  CommandCandidates c{};
  auto& [url, sshpass, mysql, user, smb, pass] = c;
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
        break;
      case dash:
        user = user || at(i, "-u");
        dash_big_u = dash_big_u || at(i, "-U");
        break;
      case percent:
        has_percent = true;
        break;
      case q:  // mysql, mysqldump, mysqladmin
        mysql = mysql || (literal_before(t, i, "mys") && at(i, "ql"));
        break;
      case b:  // mariadb, mariadb-dump
        mysql = mysql || literal_before(t, i, "mariad");
        break;
      case p:
        sshpass = sshpass || (literal_before(t, i, "ssh") && at(i, "pass"));
        break;
    }
  }
  smb = dash_big_u && has_percent;
  return c;
}

}  // namespace zarn
