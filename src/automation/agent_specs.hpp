// The AI coding agents the program knows, which of them (and tmux) a server has, and the
// command that installs a missing one. The back end never runs an installer: the page types
// it into a terminal and the user presses Enter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct AgentSpec {
  std::string_view id;
  std::string_view program;
  std::vector<std::string_view> resume_args;  // added when the host's `resume` is on
  std::string_view install_command;
  std::vector<std::string_view> yolo_args;  // added when the host's `yolo` is on
};

// claude, codex, gemini, opencode, in this order.
const std::vector<AgentSpec>& agent_specs();
// The row with exactly this id, or null.
const AgentSpec* agent_spec(std::string_view id);

// The package manager's command for the host's OS key (apt when none is known).
std::string tmux_install_command(const std::optional<std::string>& os);
// "tmux" or an agent id (exact, case-sensitive); none for any other tool.
std::optional<std::string> ai_install_command_for(std::string_view tool,
                                                  const std::optional<std::string>& os);

// One line of POSIX shell without a single quote: widens PATH by the usual per-user folders,
// prints "A=<name>" for each agent and tmux that it finds, then "END".
const std::string& agent_tools_probe();
// The tools found, in the order claude, codex, gemini, opencode, tmux, each once; none when
// the output has no "END" line (cut short or not run).
std::optional<std::vector<std::string>> ai_detect_parse(std::string_view output);

}  // namespace zarn
