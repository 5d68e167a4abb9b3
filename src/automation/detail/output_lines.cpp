/*
 * Decodes and splits remote output. output_lines returns copies because its decoded text dies with
 * the call, while words returns views that last only as long as the caller's text.
 */
#include "automation/detail/output_lines.hpp"

#include "util/text.hpp"

namespace zarn::detail {

std::vector<std::string> output_lines(std::string_view output) {
  const std::string text = replace_invalid_utf8(output);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // "a\r\nb\r" gives "a" and "b\r": the last "\r" has no "\n" after it and stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length, so white space of several bytes is tested whole:
    // U+3000 starts with 0xE3 and takes three.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const bool space = has_white_space(text.substr(i, len));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace zarn::detail
