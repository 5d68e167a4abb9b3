/*
 * Holds fixed tables of agent command lines and tmux install commands, and tells which of those
 * tools a host has. The shell text of agent_tools_probe and the reader ai_detect_parse form a
 * pair: they share the "A=" and "END" marks and the tool names. A new agent therefore needs both a
 * row in agent_specs and a place in the probe's list, or it is never reported as found.
 */
#include "automation/agent_specs.hpp"

#include <algorithm>

#include "automation/detail/output_lines.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kTmuxInstallDefault = "sudo apt install -y tmux";

// Both the tool name that ai_install_command_for accepts and the one the probe prints after "A=".
constexpr std::string_view kTmux = "tmux";

}  // namespace

const std::vector<AgentSpec>& agent_specs() {
  // The vendors' own installers, fixed here so nothing at run time can change where they
  // come from.
  static const std::vector<AgentSpec> specs{
      {"claude",
       "claude",
       {"--continue"},
       "curl -fsSL https://claude.ai/install.sh | bash",
       {"--dangerously-skip-permissions"}},
      {"codex",
       "codex",
       {"resume", "--last"},
       "npm install -g @openai/codex",
       {"--dangerously-bypass-approvals-and-sandbox"}},
      {"gemini",
       "gemini",
       {"--resume", "latest"},
       "npm install -g @google/gemini-cli",
       {"--approval-mode=yolo"}},
      {"opencode", "opencode", {"--continue"}, "curl -fsSL https://opencode.ai/install | bash", {}},
  };
  return specs;
}

// The pointer leads into the static table, so it stays valid until the program ends and the caller
// must not free it.
const AgentSpec* agent_spec(std::string_view id) {
  const auto& specs = agent_specs();
  const auto it = std::ranges::find(specs, id, &AgentSpec::id);
  return it == specs.end() ? nullptr : &*it;
}

// Keys are compared whole and case-sensitively: "rocky" gives the dnf command, while "Rocky", an
// unlisted key or no key falls through to apt.
std::string tmux_install_command(const std::optional<std::string>& os) {
  struct Row {
    std::vector<std::string_view> os_keys;
    std::string_view command;
  };
  static const std::vector<Row> rows{
      {{"alma", "rocky", "redhat", "centos", "fedora"}, "sudo dnf install -y tmux"},
      {{"arch", "manjaro"}, "sudo pacman -S --noconfirm tmux"},
      {{"suse", "opensuse"}, "sudo zypper install -y tmux"},
      {{"alpine"}, "sudo apk add tmux"},
      {{"freebsd"}, "sudo pkg install -y tmux"},
      {{"macos"}, "brew install tmux"},
  };
  if (os)
    for (const Row& row : rows)
      if (std::ranges::find(row.os_keys, *os) != row.os_keys.end()) return std::string(row.command);
  return std::string(kTmuxInstallDefault);
}

std::optional<std::string> ai_install_command_for(std::string_view tool,
                                                  const std::optional<std::string>& os) {
  if (tool == kTmux) return tmux_install_command(os);
  if (const AgentSpec* spec = agent_spec(tool)) return std::string(spec->install_command);
  return std::nullopt;
}

const std::string& agent_tools_probe() {
  // The extra folders go after the host's own PATH, so they only add tools and do not change which
  // copy is found first. The -d test also drops the nvm pattern when it matches nothing, since the
  // shell then leaves it as literal text.
  static const std::string probe =
      R"(P="$PATH"; for d in "$HOME/.local/bin" "$HOME/bin" "$HOME/.npm-global/bin" "$HOME/.bun/bin" )"
      R"("$HOME/.opencode/bin" "$HOME/.volta/bin" "$HOME"/.nvm/versions/node/*/bin /usr/local/bin )"
      R"(/opt/homebrew/bin; do [ -d "$d" ] && P="$P:$d"; done; PATH="$P"; for c in claude codex gemini )"
      R"(opencode tmux; do command -v $c >/dev/null 2>&1 && echo "A=$c"; done; echo END)";
  return probe;
}

std::optional<std::vector<std::string>> ai_detect_parse(std::string_view output) {
  bool ended = false;
  std::vector<std::string> seen;
  for (const std::string& raw : detail::output_lines(output)) {
    const std::string line = trim(raw);
    if (line == "END") ended = true;
    if (line.starts_with("A=")) seen.push_back(line.substr(2));
  }
  // Without the end mark a tool not listed may simply not have been printed yet, so no list is
  // given rather than a short one.
  if (!ended) return std::nullopt;
  std::vector<std::string> found;
  // Walking the known names instead of the output fixes the order and drops repeats and strangers:
  // "A=tmux", "A=codex", "A=codex", "A=foo", "END" gives codex, tmux.
  auto keep = [&](std::string_view name) {
    if (std::ranges::find(seen, name) != seen.end()) found.emplace_back(name);
  };
  for (const AgentSpec& spec : agent_specs()) keep(spec.id);
  keep(kTmux);
  return found;
}

}  // namespace zarn
