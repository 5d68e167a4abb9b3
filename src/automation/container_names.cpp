/*
 * Tests names byte by byte against fixed ASCII sets, independent of the locale, so any byte of a
 * multi-byte character fails.
 */
#include "automation/container_names.hpp"

#include <algorithm>

namespace zarn {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool valid_container_name(std::string_view name) {
  // Emptiness is tested first because front() needs a character. A leading '-' fails, so no
  // accepted name can read as an option.
  if (name.empty() || name.size() > 128 || !ascii_alnum(name.front())) return false;
  return std::ranges::all_of(name, [](char c) { return ascii_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

bool valid_k8s_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || !lower_alnum(name.front()) || !lower_alnum(name.back()))
    return false;
  return std::ranges::all_of(name, [](char c) { return lower_alnum(c) || c == '-' || c == '.'; });
}

}  // namespace zarn
