// What an SSH terminal starts and types: a shell inside a container or pod, a tmux or screen
// session that is joined when it exists and made otherwise, or a login shell; then the host's
// startup lines and, in agent mode, the command that launches the host's AI agent. Pure: the
// session opener sends the results as exec requests and keystrokes.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "hosts/host_row.hpp"
#include "hosts/host_types.hpp"

namespace zarn {

// The container or pod a tab opens a shell in.
struct Target {
  std::string engine;                    // "docker", "podman" or "kubectl"
  std::string name;                      // container, or pod for kubectl
  std::optional<std::string> ns;         // kubectl: the pod's namespace, "default" when none
  std::optional<std::string> container;  // kubectl: a container of the pod, its default when none
};

// What is wrong with a `container` argument ({engine, name, namespace?, container?}), or none.
std::optional<std::string> target_check(const nlohmann::json& v);
// The argument read; `v` has passed target_check.
Target target_from_json(const nlohmann::json& v);

enum class AttachTool { tmux, screen };
struct AttachPlan {
  std::string name;  // 1 to 32 of [A-Za-z0-9_-]: safe unquoted in the script
  AttachTool tool;
  bool operator==(const AttachPlan&) const = default;
};

// The host's AI settings when agent mode applies: asked for, an agent set, no container.
std::optional<HostAi> agent_mode_settings(const std::optional<HostAi>& ai, bool agent_arg,
                                          bool has_container);
// The host's `attach` text, compared exactly ("tmux", "screen").
std::optional<AttachTool> attach_tool_of(const std::optional<std::string>& attach);
// `tool` is after the agent-mode default (tmux). The wanted name when it is usable, else
// "zarn-<agent>" in agent mode and "zarn" otherwise; none without a tool.
std::optional<AttachPlan> attach_name_resolve(std::optional<AttachTool> tool,
                                              const std::optional<HostAi>& agent_mode,
                                              const std::optional<std::string>& attach_name);

// The exec command of a shell in the target (bash when it has one, else sh); invalid
// "Некоректна назва контейнера" / "Некоректна назва пода" for a name that fails its check.
std::expected<std::string, AppError> container_shell_command(const Target& target);
// The exec command that joins or makes the session. It prints OSC 6973 "attach" or "new"
// first, or "missing" and "new" when the tool is absent, and then runs a login shell.
std::string attach_script_build(const AttachPlan& plan);
// The line that launches the agent (after a cd into `dir` when set); none for an unknown
// agent or a blank custom command.
std::optional<std::string> agent_launch_command(const HostAi& ai);
// Agent mode: the host's startup lines, then the agent's launch line. Otherwise `startup`.
std::optional<std::string> startup_text_compose(const std::optional<std::string>& startup,
                                                const std::optional<HostAi>& agent_mode);
// `trimmed_text` (trimmed at both ends, not empty) as typed: each non-blank line, right-trimmed,
// followed by CR.
std::string startup_keystrokes(std::string_view trimmed_text);

struct ShellStart {
  std::vector<EnvVar> env;                  // the host's, in stored order
  std::optional<std::string> exec_command;  // container command, else attach script; none: a shell
  std::optional<AttachPlan> attach;
  std::optional<std::string> keystrokes;  // none when there is nothing to type
  bool agent_forward = false;
  bool agent_mode = false;
  bool plain_shell = true;  // no container
};

// Everything above for one open. With a container there is no attach session and nothing is
// typed; a container name that fails its check fails the plan.
std::expected<ShellStart, AppError> shell_start_plan(const HostRow& host, bool agent_arg,
                                                     const std::optional<Target>& container,
                                                     const std::optional<std::string>& attach_name);

}  // namespace zarn
