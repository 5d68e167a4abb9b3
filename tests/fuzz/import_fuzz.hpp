// What the fuzz targets of the import readers share: the input as the decoded text a reader
// is given, the same text with Windows line ends, and the check that a candidate reads back
// from the JSON the page receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/candidate.hpp"
#include "util/text.hpp"

namespace zarn::fuzz {

// Decoded import text is always UTF-8.
inline std::string input_text(const std::uint8_t* data, std::size_t size) {
  return replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

inline std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline bool reads_back(const Candidate& c) {
  auto back = candidate_from_json(nlohmann::json::parse(candidate_to_json(c).dump()));
  return back && *back == c;
}

}  // namespace zarn::fuzz
