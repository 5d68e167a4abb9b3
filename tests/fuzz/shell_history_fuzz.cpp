// Feeds the history probe's output to the parser and merger. Besides not crashing: at most
// the limit of results, each command once, each one acceptable (so never holding the saved
// password) and every count at least one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "automation/shell_history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> saved = {"fuzz-pw-1"};
  const auto entries = zarn::shell_history_parse(output, saved);
  if (entries.size() > zarn::kHistoryLimit) std::abort();
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (!seen.insert(e.cmd).second) std::abort();
    if (e.count == 0) std::abort();
    if (e.cmd.find("fuzz-pw-1") != std::string::npos) std::abort();
    if (!zarn::history_command_acceptable(e.cmd, saved)) std::abort();
  }
  // Every section's entries stand alone too.
  for (const auto& section : zarn::history_sections(output)) (void)zarn::history_section_entries(section);
  return 0;
}
