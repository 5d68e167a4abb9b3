// The hooks through which Claude Code on a remote host reports its state: the shell command
// each hook runs, and the edit of the user's "~/.claude/settings.json" that adds or removes
// the program's four entries while keeping the rest of the user's text as it is.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn {

struct HookEvent {
  std::string_view event;  // Claude Code's event name
  std::string_view state;  // the state word its hook writes
};
inline constexpr std::array<HookEvent, 4> kHookEvents = {{
    {"UserPromptSubmit", "work"},
    {"Notification", "wait"},
    {"Stop", "done"},
    {"SessionEnd", "end"},
}};

// Ends every hook command of the program; nothing else tells its entries from the user's.
inline constexpr std::string_view kHookMarker = "# zarn-agent-hook";

// The command that writes "$HOME/.zarn/agents/<name>" on the host: "<state> <unix time>",
// then the first 4000 bytes of the hook's input. <name> is the agent's tmux session, else
// "m-" and LC_ZARN_SESSION (or "m-shell"). The folder and files are private to the user; the
// file is replaced whole through a ".tmp" sibling; the command always exits 0.
std::string agent_hook_command(std::string_view state);

// An object whose "hooks" array holds an object whose "command" text contains kHookMarker.
bool is_own_hook_entry(const nlohmann::json& entry);

// Whether each of the four event lists under "hooks" holds an entry of the program; false for
// a text that is not JSON.
bool agent_hooks_installed(std::string_view text);

// The offsets of the key's opening quote and just past its value, for a member of the
// top-level object of `text`; none when the text is not an object or has no such member
// before the first thing the scan cannot read.
std::optional<std::pair<std::size_t, std::size_t>> find_top_level_member(std::string_view text,
                                                                         std::string_view key);

// The settings file's new text with the program's entries added (`set`) or removed, from its
// current text (none: no file). The text is trimmed first; outside the "hooks" value it is
// kept byte for byte. The error is the Ukrainian text for the user: not JSON, not an object,
// "hooks" given twice or not an object, or one of the four events not an array.
std::expected<std::string, std::string> claude_settings_patch(const std::optional<std::string>& text,
                                                              bool set);

}  // namespace zarn
