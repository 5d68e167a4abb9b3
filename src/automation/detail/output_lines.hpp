// How the output of a remote one-shot script is read: decoded lossily, cut into lines, and
// lines cut into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::detail {

// The output decoded as UTF-8 (broken sequences as U+FFFD) and split at "\n"; a "\r" right
// before a "\n" belongs to the break. A final "\n" starts no further line.
std::vector<std::string> output_lines(std::string_view output);

// The pieces of `text` between runs of Unicode white space; `text` must be valid UTF-8.
std::vector<std::string_view> words(std::string_view text);

}  // namespace zarn::detail
