/*
 * Turns a host's settings and an optional container target into the command an SSH session runs
 * and the text then typed into it. The argument is checked as JSON before it is read into a
 * Target, and its names are checked again when the container command is built, because they go
 * into that command unquoted. Planning ends early for a container; otherwise agent mode is settled
 * first, since the session tool, its name and the typed text depend on it. The functions share
 * only constants and hand results on by value.
 */
#include "automation/shell_start.hpp"

#include <algorithm>
#include <initializer_list>

#include "automation/agent_specs.hpp"
#include "automation/container_names.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;

constexpr std::string_view kTargetType = "struct Target";
// Both the check and the reader below pass this list to Record::of, so the two agree on the
// argument's shape.
const std::initializer_list<std::string_view> kTargetFields = {"engine", "name", "namespace", "container"};
constexpr std::string_view kEngineType = "enum ContainerEngine";
const std::initializer_list<std::string_view> kEngines = {"docker", "podman", "kubectl"};

constexpr std::string_view kBadContainerName = "Некоректна назва контейнера";
constexpr std::string_view kBadPodName = "Некоректна назва пода";

// Runs bash when the container has it, else sh.
constexpr std::string_view kContainerShell =
    "sh -c 'if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi'";

// The markers use double quotes because the attach script stands inside one single-quoted word.
// Within double quotes the shell leaves \033 and \007 alone, and printf turns them into the ESC
// and BEL bytes.
constexpr std::string_view kMarkerNew = R"(printf "\033]6973;new\007")";
constexpr std::string_view kMarkerAttach = R"(printf "\033]6973;attach\007")";
constexpr std::string_view kMarkerMissing = R"(printf "\033]6973;missing\007")";

// Tests explicit ASCII ranges, so the locale has no say. A quote, space or dollar sign would
// change the meaning of the attach script, which takes the name unquoted.
bool usable_attach_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// `s` as one single-quoted shell word.
std::string shell_quote(std::string_view s) {
  // A single quote can't be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty input gives '', which is still
  // one word.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += R"('\'')";
    else
      out += c;
  }
  return out + "'";
}

// "cd <dir>", where "~" and a leading "~/" stand for the home folder.
std::string cd_into(std::string_view dir) {
  if (dir == "~" || dir == "~/") return R"(cd "$HOME")";
  // $HOME stays outside the single quotes so that the remote shell expands it, while the rest is
  // taken literally: ~/my app becomes cd "$HOME"/'my app'. A form such as ~bob is quoted whole
  // below and so isn't expanded.
  if (dir.starts_with("~/")) return R"(cd "$HOME"/)" + shell_quote(dir.substr(2));
  return "cd " + shell_quote(dir);
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<std::string> optional_text(const js::Record& r, std::string_view key) {
  const nlohmann::json* v = r.get(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// Returns the first problem found: the object's shape, then the engine, then the name, then the
// optional texts. Which characters a name may hold is left to container_shell_command.
std::optional<std::string> target_check(const nlohmann::json& v) {
  auto r = js::Record::of(v, kTargetType, kTargetFields);
  if (!r) return r.error();
  auto engine = r->required("engine");
  if (!engine) return engine.error();
  if (auto e = js::variant(**engine, kEngines, kEngineType); !e) return e.error();
  auto name = r->required("name");
  if (!name) return name.error();
  if (auto t = js::text(**name); !t) return t.error();
  for (std::string_view key : {"namespace", "container"})
    if (const nlohmann::json* x = r->get(key))
      if (auto t = js::text(*x); !t) return t.error();
  return std::nullopt;
}

// Dereferences and unwraps without testing, so it must run only after target_check has returned
// none for the same value.
Target target_from_json(const nlohmann::json& v) {
  const auto r = js::Record::of(v, kTargetType, kTargetFields);
  Target t;
  t.engine = js::variant(*r->get("engine"), kEngines, kEngineType).value();
  t.name = r->get("name")->get<std::string>();
  t.ns = optional_text(*r, "namespace");
  t.container = optional_text(*r, "container");
  return t;
}

std::optional<HostAi> agent_mode_settings(const std::optional<HostAi>& ai, bool agent_arg,
                                          bool has_container) {
  if (!agent_arg || has_container || !ai || ai->agent.empty()) return std::nullopt;
  return ai;
}

// An empty optional compares unequal to both texts, so a host without the setting falls through to
// none.
std::optional<AttachTool> attach_tool_of(const std::optional<std::string>& attach) {
  if (attach == "tmux") return AttachTool::tmux;
  if (attach == "screen") return AttachTool::screen;
  return std::nullopt;
}

std::optional<AttachPlan> attach_name_resolve(std::optional<AttachTool> tool,
                                              const std::optional<HostAi>& agent_mode,
                                              const std::optional<std::string>& attach_name) {
  if (!tool) return std::nullopt;
  // An unusable wanted name is replaced, not reported: "my tab" contains a space, so outside agent
  // mode the session is called "zarn".
  if (attach_name && usable_attach_name(*attach_name)) return AttachPlan{*attach_name, *tool};
  return AttachPlan{agent_mode ? "zarn-" + agent_mode->agent : "zarn", *tool};
}

// The name checks must stay ahead of the concatenation, as nothing is quoted here. Pod "web"
// without namespace or container gives "kubectl exec -it -n default web -- " and then the shell
// command. For docker and podman the namespace and container fields are ignored.
std::expected<std::string, AppError> container_shell_command(const Target& target) {
  if (target.engine == "docker" || target.engine == "podman") {
    if (!valid_container_name(target.name))
      return std::unexpected(AppError::invalid_error(std::string(kBadContainerName)));
    return target.engine + " exec -it " + target.name + " " + std::string(kContainerShell);
  }
  if (target.engine == "kubectl") {
    const std::string ns = target.ns.value_or("default");
    if (!valid_k8s_name(target.name) || !valid_k8s_name(ns) ||
        (target.container && !valid_k8s_name(*target.container)))
      return std::unexpected(AppError::invalid_error(std::string(kBadPodName)));
    const std::string pick = target.container ? " -c " + *target.container : "";
    return "kubectl exec -it -n " + ns + " " + target.name + pick + " -- " + std::string(kContainerShell);
  }
  return std::unexpected(AppError::invalid_error(js::unknown_variant(target.engine, kEngines)));
}

// The script is one single-quoted argument of sh -c, so no piece added to it may contain a single
// quote. The marker is printed before exec, because exec replaces the shell and nothing after it
// would run.
std::string attach_script_build(const AttachPlan& plan) {
  const std::string& name = plan.name;
  std::string s = "sh -c '";
  if (plan.tool == AttachTool::tmux) {
    // "=" makes tmux match the session name exactly, not as a prefix.
    s += "if command -v tmux >/dev/null 2>&1; then if tmux has-session -t =" + name + " 2>/dev/null; then ";
    s.append(kMarkerAttach).append("; else ").append(kMarkerNew);
    s += "; fi; exec tmux new-session -A -s " + name + "; fi; ";
  } else {
    // The bracketed dot matches a literal dot, as screen lists sessions as pid.name. With the
    // whitespace after the name, "zarn" matches "1234.zarn" but not "1234.zarn-x".
    s += "if command -v screen >/dev/null 2>&1; then if screen -ls 2>/dev/null | grep -q \"[.]" + name +
         "[[:space:]]\"; then ";
    s.append(kMarkerAttach).append("; else ").append(kMarkerNew);
    // -D -R takes the session over from wherever it is attached, or makes it.
    s += "; fi; exec screen -D -R -S " + name + "; fi; ";
  }
  // Reached only when the tool is absent, since the branch above ends in exec. SHELL is expanded
  // on the remote side, with /bin/sh used when it is unset or empty.
  s.append(kMarkerMissing).append("; ").append(kMarkerNew);
  s += R"(; exec "${SHELL:-/bin/sh}" -l')";
  return s;
}

// For a known agent the cd is joined with &&, so a failed cd keeps the agent from starting. A
// custom command follows on a new line and runs whether or not the cd worked.
std::optional<std::string> agent_launch_command(const HostAi& ai) {
  const std::optional<std::string> cd = ai.dir.empty() ? std::nullopt : std::optional(cd_into(ai.dir));
  if (ai.agent == "custom") {
    std::string custom = trim_end(ai.custom);
    if (custom.empty()) return std::nullopt;
    // The cd goes on a line of its own, before the user's lines.
    return cd ? " " + *cd + "\n" + custom : custom;
  }
  const AgentSpec* spec = agent_spec(ai.agent);
  if (spec == nullptr) return std::nullopt;
  std::vector<std::string_view> words{spec->program};
  if (ai.resume) words.insert(words.end(), spec->resume_args.begin(), spec->resume_args.end());
  if (ai.yolo) words.insert(words.end(), spec->yolo_args.begin(), spec->yolo_args.end());
  return cd ? " " + *cd + " && " + joined(words) : " " + joined(words);
}

std::optional<std::string> startup_text_compose(const std::optional<std::string>& startup,
                                                const std::optional<HostAi>& agent_mode) {
  if (!agent_mode) return startup;
  const std::optional<std::string> launch = agent_launch_command(*agent_mode);
  // Trailing blanks are cut so that exactly one newline separates the startup lines from the
  // launch line. If either part is missing, the other stands alone.
  const std::string lines = startup ? trim_end(*startup) : std::string();
  if (lines.empty()) return launch;
  return launch ? lines + "\n" + *launch : lines;
}

// For example, "ls\r\n\n  top" becomes "ls\r  top\r": the CR of a CRLF ending is dropped, the
// blank line is skipped so that no bare Enter is sent, and leading spaces inside the text are
// kept.
std::string startup_keystrokes(std::string_view trimmed_text) {
  std::string out;
  std::string_view rest = trimmed_text;
  for (bool more = true; more;) {
    const std::size_t end = rest.find('\n');
    more = end != std::string_view::npos;
    std::string_view line = rest.substr(0, end);
    if (more && line.ends_with('\r')) line.remove_suffix(1);
    rest = more ? rest.substr(end + 1) : std::string_view{};
    const std::string kept = trim_end(line);
    if (kept.empty()) continue;
    out += kept;
    out += '\r';
  }
  return out;
}

std::expected<ShellStart, AppError> shell_start_plan(const HostRow& host, bool agent_arg,
                                                     const std::optional<Target>& container,
                                                     const std::optional<std::string>& attach_name) {
  ShellStart plan;
  plan.env = host.env;
  plan.agent_forward = host.agent_forward;
  plan.plain_shell = !container;
  // Environment and agent forwarding are set above, so they apply to containers too. The early
  // return leaves attach, keystrokes and agent mode at their defaults.
  if (container) {
    auto command = container_shell_command(*container);
    if (!command) return std::unexpected(std::move(command.error()));
    plan.exec_command = std::move(*command);
    return plan;
  }
  const std::optional<HostAi> agent = agent_mode_settings(host.ai, agent_arg, container.has_value());
  plan.agent_mode = agent.has_value();
  std::optional<AttachTool> tool = attach_tool_of(host.attach);
  // The default fills in only when the host names no tool, so a host set to "screen" keeps it in
  // agent mode.
  if (!tool && agent) tool = AttachTool::tmux;
  plan.attach = attach_name_resolve(tool, agent, attach_name);
  if (plan.attach) plan.exec_command = attach_script_build(*plan.attach);
  if (const auto text = startup_text_compose(host.startup, agent)) {
    // Text made only of blanks leaves keystrokes unset instead of holding an empty string, and the
    // trim meets what startup_keystrokes expects.
    const std::string trimmed = trim(*text);
    if (!trimmed.empty()) plan.keystrokes = startup_keystrokes(trimmed);
  }
  return plan;
}

}  // namespace zarn
