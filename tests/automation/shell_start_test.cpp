// What an SSH terminal starts and types, as exact texts.
#include "automation/shell_start.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using nlohmann::json;

constexpr std::string_view kSh =
    "sh -c 'if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi'";

HostAi ai_of(std::string agent, std::string dir = "", bool resume = false, bool yolo = false,
             std::string custom = "") {
  HostAi a;
  a.agent = std::move(agent);
  a.dir = std::move(dir);
  a.resume = resume;
  a.yolo = yolo;
  a.custom = std::move(custom);
  return a;
}

std::string with_sh(std::string_view head) { return std::string(head) + std::string(kSh); }

TEST(ShellStart, TargetArgumentCheck) {
  const struct {
    std::string_view arg;
    std::optional<std::string> wrong;
  } cases[] = {
      {R"({"engine":"docker","name":"web"})", std::nullopt},
      {R"({"engine":"kubectl","name":"p","namespace":null,"container":"c","extra":1})", std::nullopt},
      {R"({"engine":"lxc","name":"x"})",
       "unknown variant `lxc`, expected one of `docker`, `podman`, `kubectl`"},
      {R"({"engine":"Docker","name":"x"})",
       "unknown variant `Docker`, expected one of `docker`, `podman`, `kubectl`"},
      {R"({"name":"x"})", "missing field `engine`"},
      {R"({"engine":"docker"})", "missing field `name`"},
      {R"({"engine":"docker","name":null})", "missing field `name`"},
      {R"({"engine":"docker","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"engine":"kubectl","name":"p","namespace":7})", "invalid type: integer `7`, expected a string"},
      {R"({"engine":"kubectl","name":"p","container":["c"]})", "invalid type: sequence, expected a string"},
      {R"({"engine":1,"name":"p"})", "invalid type: integer `1`, expected enum ContainerEngine"},
      {R"("docker")", "invalid type: string \"docker\", expected struct Target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(target_check(json::parse(c.arg)), c.wrong);
  }
  const Target t =
      target_from_json(json::parse(R"({"engine":"kubectl","name":"p","namespace":null,"container":"c"})"));
  EXPECT_EQ(t.engine, "kubectl");
  EXPECT_EQ(t.name, "p");
  EXPECT_EQ(t.ns, std::nullopt);
  EXPECT_EQ(t.container, "c");
}

TEST(ShellStart, ContainerCommands) {
  const struct {
    Target target;
    std::string command;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {{"docker", "web", std::nullopt, std::nullopt}, with_sh("docker exec -it web "), ""},
      {{"podman", "db.1_x-y", std::nullopt, std::nullopt}, with_sh("podman exec -it db.1_x-y "), ""},
      {{"docker", "web", "Bad NS", "bad container"}, with_sh("docker exec -it web "), ""},
      {{"docker", "_web", std::nullopt, std::nullopt}, "", "Некоректна назва контейнера"},
      {{"podman", "web;id", std::nullopt, std::nullopt}, "", "Некоректна назва контейнера"},
      {{"docker", "", std::nullopt, std::nullopt}, "", "Некоректна назва контейнера"},
      {{"kubectl", "web-1", std::nullopt, std::nullopt},
       with_sh("kubectl exec -it -n default web-1 -- "),
       ""},
      {{"kubectl", "web-1", "prod", "app"}, with_sh("kubectl exec -it -n prod web-1 -c app -- "), ""},
      {{"kubectl", "Web", std::nullopt, std::nullopt}, "", "Некоректна назва пода"},
      {{"kubectl", "web_1", std::nullopt, std::nullopt}, "", "Некоректна назва пода"},
      {{"kubectl", "web", "Prod", std::nullopt}, "", "Некоректна назва пода"},
      {{"kubectl", "web", "prod", "a b"}, "", "Некоректна назва пода"},
      {{"kubectl", "web", "prod", ""}, "", "Некоректна назва пода"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.engine + " " + c.target.name);
    const auto got = container_shell_command(c.target);
    if (c.command.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), AppError::invalid_error(c.error));
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.command);
    }
  }
}

TEST(ShellStart, AttachToolAndName) {
  const struct {
    std::optional<std::string> attach;
    std::optional<AttachTool> tool;
  } tools[] = {{"tmux", AttachTool::tmux}, {"screen", AttachTool::screen},
               {"Tmux", std::nullopt},     {" tmux", std::nullopt},
               {"", std::nullopt},         {std::nullopt, std::nullopt}};
  for (const auto& c : tools) {
    SCOPED_TRACE(c.attach.value_or("(null)"));
    EXPECT_EQ(attach_tool_of(c.attach), c.tool);
  }

  const std::optional<HostAi> agent = ai_of("claude");
  const std::string name32(32, 'n');
  const struct {
    std::optional<AttachTool> tool;
    std::optional<HostAi> agent_mode;
    std::optional<std::string> wanted;
    std::optional<AttachPlan> plan;
  } names[] = {
      {std::nullopt, std::nullopt, "mine", std::nullopt},
      {AttachTool::tmux, std::nullopt, std::nullopt, AttachPlan{"zarn", AttachTool::tmux}},
      {AttachTool::screen, agent, std::nullopt, AttachPlan{"zarn-claude", AttachTool::screen}},
      {AttachTool::tmux, agent, "work-1_B", AttachPlan{"work-1_B", AttachTool::tmux}},
      {AttachTool::tmux, std::nullopt, name32, AttachPlan{name32, AttachTool::tmux}},
      {AttachTool::tmux, std::nullopt, name32 + "n", AttachPlan{"zarn", AttachTool::tmux}},
      {AttachTool::tmux, agent, "my work", AttachPlan{"zarn-claude", AttachTool::tmux}},
      {AttachTool::tmux, std::nullopt, "a.b", AttachPlan{"zarn", AttachTool::tmux}},
      {AttachTool::tmux, std::nullopt, "a;id", AttachPlan{"zarn", AttachTool::tmux}},
      {AttachTool::tmux, std::nullopt, "", AttachPlan{"zarn", AttachTool::tmux}},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.wanted.value_or("(null)"));
    EXPECT_EQ(attach_name_resolve(c.tool, c.agent_mode, c.wanted), c.plan);
  }
}

TEST(ShellStart, AttachScripts) {
  EXPECT_EQ(
      attach_script_build({"zarn-claude", AttachTool::tmux}),
      R"(sh -c 'if command -v tmux >/dev/null 2>&1; then if tmux has-session -t =zarn-claude 2>/dev/null; )"
      R"(then printf "\033]6973;attach\007"; else printf "\033]6973;new\007"; fi; exec tmux new-session -A )"
      R"(-s zarn-claude; fi; printf "\033]6973;missing\007"; printf "\033]6973;new\007"; )"
      R"(exec "${SHELL:-/bin/sh}" -l')");
  EXPECT_EQ(
      attach_script_build({"zarn", AttachTool::screen}),
      R"(sh -c 'if command -v screen >/dev/null 2>&1; then if screen -ls 2>/dev/null | grep -q )"
      R"("[.]zarn[[:space:]]"; then printf "\033]6973;attach\007"; else printf "\033]6973;new\007"; fi; )"
      R"(exec screen -D -R -S zarn; fi; printf "\033]6973;missing\007"; printf "\033]6973;new\007"; )"
      R"(exec "${SHELL:-/bin/sh}" -l')");
}

TEST(ShellStart, AgentLaunchCommands) {
  const struct {
    HostAi ai;
    std::optional<std::string> command;
  } cases[] = {
      {ai_of("claude"), " claude"},
      {ai_of("claude", "", true, true), " claude --continue --dangerously-skip-permissions"},
      {ai_of("codex", "", true, true), " codex resume --last --dangerously-bypass-approvals-and-sandbox"},
      {ai_of("gemini", "", true, false), " gemini --resume latest"},
      {ai_of("gemini", "", false, true), " gemini --approval-mode=yolo"},
      {ai_of("opencode", "", false, true), " opencode"},
      {ai_of("opencode", "", true, true), " opencode --continue"},
      {ai_of("claude", "~"), R"( cd "$HOME" && claude)"},
      {ai_of("claude", "~/"), R"( cd "$HOME" && claude)"},
      {ai_of("claude", "~/my app"), R"( cd "$HOME"/'my app' && claude)"},
      {ai_of("codex", "/srv/it's here", true), R"( cd '/srv/it'\''s here' && codex resume --last)"},
      {ai_of("claude", "~root/x"), R"( cd '~root/x' && claude)"},
      {ai_of("claude", "$(id)"), R"( cd '$(id)' && claude)"},
      {ai_of("custom", "", false, false, "htop  \n  \n"), "htop"},
      {ai_of("custom", "", true, true, "  aider --model x\nls"), "  aider --model x\nls"},
      {ai_of("custom", "~/proj", false, false, "aider\n"), " cd \"$HOME\"/'proj'\naider"},
      {ai_of("custom", "~/proj", false, false, " \t\n"), std::nullopt},
      {ai_of("custom"), std::nullopt},
      {ai_of("aider"), std::nullopt},
      {ai_of("Claude"), std::nullopt},
      {ai_of(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ai.agent + " in " + c.ai.dir);
    EXPECT_EQ(agent_launch_command(c.ai), c.command);
  }
}

TEST(ShellStart, StartupTextAndKeystrokes) {
  const struct {
    std::optional<std::string> startup;
    std::optional<HostAi> agent_mode;
    std::optional<std::string> text;
  } texts[] = {
      {"ls  \n\n", std::nullopt, "ls  \n\n"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"cd /x\n\n  ", ai_of("claude"), "cd /x\n claude"},
      {std::nullopt, ai_of("claude"), " claude"},
      {" \n ", ai_of("claude"), " claude"},
      {"ls", ai_of("aider"), "ls"},
      {std::nullopt, ai_of("aider"), std::nullopt},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.startup.value_or("(null)"));
    EXPECT_EQ(startup_text_compose(c.startup, c.agent_mode), c.text);
  }

  const struct {
    std::string_view text, keys;
  } keys[] = {
      {"echo a  \n\n   \r\nls -l\t", "echo a\rls -l\r"},
      {"a\r\nb", "a\rb\r"},
      {"a\n  b  ", "a\r  b\r"},
      {"cd /x\n claude", "cd /x\r claude\r"},
      {"one", "one\r"},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(startup_keystrokes(c.text), c.keys);
  }
}

HostRow host_with(std::optional<std::string> attach, std::optional<std::string> startup,
                  std::optional<HostAi> ai) {
  HostRow h;
  h.attach = std::move(attach);
  h.startup = std::move(startup);
  h.ai = std::move(ai);
  h.env = {{"LANG", "uk_UA.UTF-8"}, {"A", "1"}};
  h.agent_forward = true;
  return h;
}

TEST(ShellStart, PlanOfAnOpen) {
  const Target pod{"kubectl", "web-1", std::nullopt, std::nullopt};
  const struct {
    std::string what;
    HostRow host;
    bool agent;
    std::optional<Target> container;
    std::optional<std::string> attach_name;
    std::optional<AttachPlan> attach;
    std::optional<std::string> keystrokes;
    bool agent_mode;
  } cases[] = {
      {"plain shell", host_with(std::nullopt, std::nullopt, std::nullopt), false, std::nullopt, "x",
       std::nullopt, std::nullopt, false},
      {"startup typed", host_with(std::nullopt, "  uptime\n\n df -h  \n", std::nullopt), false, std::nullopt,
       std::nullopt, std::nullopt, "uptime\r df -h\r", false},
      {"agent mode defaults to tmux", host_with(std::nullopt, std::nullopt, ai_of("codex", "", true)), true,
       std::nullopt, std::nullopt, AttachPlan{"zarn-codex", AttachTool::tmux}, "codex resume --last\r", true},
      {"agent mode keeps screen", host_with("screen", "cd /x", ai_of("claude")), true, std::nullopt,
       std::nullopt, AttachPlan{"zarn-claude", AttachTool::screen}, "cd /x\r claude\r", true},
      {"agent not asked for", host_with("tmux", "ls", ai_of("claude")), false, std::nullopt, "mine",
       AttachPlan{"mine", AttachTool::tmux}, "ls\r", false},
      {"agent asked, none set", host_with(std::nullopt, "ls", ai_of("")), true, std::nullopt, std::nullopt,
       std::nullopt, "ls\r", false},
      {"Tmux is no tool", host_with("Tmux", std::nullopt, std::nullopt), false, std::nullopt, "mine",
       std::nullopt, std::nullopt, false},
      {"container: nothing attached or typed", host_with("tmux", "ls", ai_of("claude")), true, pod, "mine",
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = shell_start_plan(c.host, c.agent, c.container, c.attach_name);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->env, c.host.env);
    EXPECT_TRUE(plan->agent_forward);
    EXPECT_EQ(plan->attach, c.attach);
    EXPECT_EQ(plan->keystrokes, c.keystrokes);
    EXPECT_EQ(plan->agent_mode, c.agent_mode);
    EXPECT_EQ(plan->plain_shell, !c.container);
    if (c.container)
      EXPECT_EQ(plan->exec_command, container_shell_command(*c.container).value());
    else if (c.attach)
      EXPECT_EQ(plan->exec_command, attach_script_build(*c.attach));
    else
      EXPECT_EQ(plan->exec_command, std::nullopt);
  }

  const auto refused = shell_start_plan(host_with(std::nullopt, std::nullopt, std::nullopt), false,
                                        Target{"kubectl", "Bad"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::invalid_error("Некоректна назва пода"));
}

}  // namespace
}  // namespace zarn
