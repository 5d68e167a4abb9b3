// Feeds arbitrary text as a Claude Code settings file to the hook edit; the first byte says
// install or remove. Besides not crashing: an edit gives JSON that has the program's hooks
// exactly when asked, keeps every other member and every entry of the user, and a second
// edit of its own result changes nothing more than the trimmed end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "automation/claude_hooks.hpp"

namespace {

using namespace zarn;
using nlohmann::json;

// The file without the program's entries and without the event lists that leaves empty.
json users_part(json root) {
  auto hooks = root.find("hooks");
  if (hooks == root.end() || hooks->is_null()) {
    root.erase("hooks");
    return root;
  }
  for (const auto& e : kHookEvents) {
    const std::string name(e.event);
    auto list = hooks->find(name);
    if (list == hooks->end()) continue;
    json kept = json::array();
    for (const auto& entry : *list)
      if (!is_own_hook_entry(entry)) kept.push_back(entry);
    if (kept.empty())
      hooks->erase(name);
    else
      *list = kept;
  }
  if (hooks->empty()) root.erase("hooks");
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool set = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto once = claude_settings_patch(text, set);
  if (!once) return 0;
  const json before = json::parse(text.empty() ? std::string("{}") : text, nullptr, false);
  const json after = json::parse(*once, nullptr, false);
  if (after.is_discarded() || !after.is_object()) std::abort();
  if (agent_hooks_installed(*once) != set) std::abort();
  if (!before.is_discarded() && users_part(before) != users_part(after)) std::abort();

  const auto twice = claude_settings_patch(*once, set);
  if (!twice) std::abort();
  const auto thrice = claude_settings_patch(*twice, set);
  if (!thrice || *thrice != *twice) std::abort();
  return 0;
}
