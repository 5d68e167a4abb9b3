/*
 * Supplies a fixed script that lists the PATH folders, and turns its output into command names by
 * merging the lines that pass the name check with the built-ins.
 */
#include "automation/remote_commands.hpp"

#include <algorithm>
#include <set>

#include "automation/detail/output_lines.hpp"
#include "util/text.hpp"

namespace zarn {

const std::string& remote_commands_script() {
  // IFS=: splits the unquoted $PATH at its colons; the quoted "$d" keeps a folder name with spaces
  // whole.
  static const std::string script =
      R"(IFS=:; for d in $PATH; do [ -d "$d" ] && ls -1 "$d" 2>/dev/null; done)";
  return script;
}

bool command_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._+-@:").find(c) != std::string_view::npos;
  });
}

std::vector<std::string> remote_commands_parse(std::string_view output) {
  // The set sorts and drops duplicates: a listed "kill" merges with the built-in.
  std::set<std::string, std::less<>> names(kShellBuiltins.begin(), kShellBuiltins.end());
  for (const std::string& line : detail::output_lines(output)) {
    std::string name = trim(line);
    if (command_name_ok(name)) names.insert(std::move(name));
  }
  std::vector<std::string> out;
  out.reserve(std::min(names.size(), kMaxCommandNames));
  // Of 6001 names, the last in byte order is dropped.
  for (auto it = names.begin(); it != names.end() && out.size() < kMaxCommandNames; ++it) out.push_back(*it);
  return out;
}

}  // namespace zarn
