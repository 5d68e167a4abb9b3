// Feeds a query and a log's bytes to the search. Besides not crashing: the lines are the same
// whether the bytes come whole or in two pieces, a short plain query always builds and hits
// exactly the lines that hold it, and a hit's text is the start of its line, 400 characters
// at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "logs/log_search.hpp"
#include "util/text.hpp"

namespace {

bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: regex (bit 0) and case-sensitive (bit 1); byte 1: where the bytes are cut in two.
  // Then the query, a line feed and the log's bytes.
  const bool regex = data[0] & 1;
  const bool case_sensitive = data[0] & 2;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto lf = rest.find('\n');
  // The page's JSON only carries valid UTF-8.
  const std::string query = zarn::replace_invalid_utf8(rest.substr(0, lf));
  const std::string_view bytes = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  const std::size_t cut = data[1] % (bytes.size() + 1);

  std::vector<std::string> whole, pieces;
  auto into = [](std::vector<std::string>& lines) {
    return [&lines](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
  };
  zarn::LogLines one;
  one.feed(bytes, into(whole));
  one.finish(into(whole));
  zarn::LogLines two;
  two.feed(bytes.substr(0, cut), into(pieces));
  two.feed(bytes.substr(cut), into(pieces));
  two.finish(into(pieces));
  if (whole != pieces) std::abort();

  auto pattern = zarn::LogPattern::compile(query, regex, case_sensitive);
  if (!pattern) {
    if (!regex && query.size() <= 1000) std::abort();
    return 0;
  }
  for (const auto& raw : whole) {
    const std::string line = zarn::replace_invalid_utf8(raw);
    const bool hit = pattern->matches(line);
    if (!regex && case_sensitive && hit != (line.find(query) != std::string::npos)) std::abort();
    if (!regex && !case_sensitive && ascii(query) && ascii(line) &&
        hit != (lower(line).find(lower(query)) != std::string::npos))
      std::abort();
    if (hit) {
      const std::string text = zarn::utf8_first_chars(line, zarn::kSearchHitChars);
      if (!std::string_view(line).starts_with(text) || zarn::code_points(text).size() > zarn::kSearchHitChars)
        std::abort();
    }
  }
  return 0;
}
