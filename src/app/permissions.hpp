// Which of the shell's built-in commands ("plugin:" + module + "|" + command) the page may
// call. The program's own commands are not in the table: they go to the dispatcher.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// The granted keys, sorted.
std::span<const std::string_view> allowed_plugin_commands();

// Nothing when the call may proceed; else the rejection text. Grants hold for the window
// "main" and the program's own page only.
std::optional<std::string> access_refusal(std::string_view command, std::string_view window_label,
                                          bool own_origin);

}  // namespace zarn
