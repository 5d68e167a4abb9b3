// Agents, their installers and the tools probe's answer.
#include "automation/agent_specs.hpp"

#include <gtest/gtest.h>

#include "hosts/host_types.hpp"

namespace zarn {
namespace {

using Tools = std::optional<std::vector<std::string>>;

// Only tmux depends on the system here: its rows walk through the package managers, and an unknown
// or missing system gets apt. Matching is case-sensitive on both sides, but with different
// results: "Fedora" is an unknown system and falls back to apt, while "Tmux" is an unknown tool
// and gets no command at all.
TEST(AgentSpecs, InstallCommandByToolAndOs) {
  const struct {
    std::string_view tool;
    std::optional<std::string> os;
    std::optional<std::string> command;
  } cases[] = {
      {"tmux", "manjaro", "sudo pacman -S --noconfirm tmux"},
      {"tmux", "arch", "sudo pacman -S --noconfirm tmux"},
      {"tmux", "alma", "sudo dnf install -y tmux"},
      {"tmux", "redhat", "sudo dnf install -y tmux"},
      {"tmux", "fedora", "sudo dnf install -y tmux"},
      {"tmux", "opensuse", "sudo zypper install -y tmux"},
      {"tmux", "suse", "sudo zypper install -y tmux"},
      {"tmux", "alpine", "sudo apk add tmux"},
      {"tmux", "freebsd", "sudo pkg install -y tmux"},
      {"tmux", "macos", "brew install tmux"},
      {"tmux", "ubuntu", "sudo apt install -y tmux"},
      {"tmux", "Fedora", "sudo apt install -y tmux"},
      {"tmux", std::nullopt, "sudo apt install -y tmux"},
      {"codex", "macos", "npm install -g @openai/codex"},
      {"codex", std::nullopt, "npm install -g @openai/codex"},
      {"gemini", "alpine", "npm install -g @google/gemini-cli"},
      {"claude", "debian", "curl -fsSL https://claude.ai/install.sh | bash"},
      {"opencode", std::nullopt, "curl -fsSL https://opencode.ai/install | bash"},
      {"Tmux", std::nullopt, std::nullopt},
      {"custom", std::nullopt, std::nullopt},
      {"vim", "debian", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " on " + c.os.value_or("(none)"));
    EXPECT_EQ(ai_install_command_for(c.tool, c.os), c.command);
  }
}

// The ASSERT stops the test before the next line could dereference a null pointer.
TEST(AgentSpecs, LookupIsExact) {
  ASSERT_NE(agent_spec("gemini"), nullptr);
  EXPECT_EQ(agent_spec("gemini")->program, "gemini");
  EXPECT_EQ(agent_spec("Gemini"), nullptr);
  EXPECT_EQ(agent_spec("custom"), nullptr);
}

// The two kinds of nothing must stay apart. An END line with no known tool before or after it
// gives an empty list, but output without END gives nullopt, so an answer cut short is not read as
// "no tools installed". The empty list is spelled out as a vector because a plain Tools{} would be
// nullopt.
TEST(AiDetectParse, FixedOrderOnceEachAndOnlyWithEnd) {
  const struct {
    std::string_view what, output;
    Tools tools;
  } cases[] = {
      {"CRLF lines", "A=claude\r\nA=tmux\r\nEND\r\n", Tools{{"claude", "tmux"}}},
      {"fixed order", "A=tmux\nA=opencode\nA=claude\nEND\n", Tools{{"claude", "opencode", "tmux"}}},
      {"duplicates once", "A=claude\nA=claude\nEND", Tools{{"claude"}}},
      {"others ignored", "A=vim\nA=codex\nB=gemini\nA=Codex\nEND\n", Tools{{"codex"}}},
      {"trimmed lines count", "  A=codex \t\nEND\n", Tools{{"codex"}}},
      {"a space after the prefix does not", "A= codex\nEND\n", Tools{std::vector<std::string>{}}},
      {"lines after END count", "END\nA=gemini\n", Tools{{"gemini"}}},
      {"END trimmed", "A=gemini\n  END \r\n", Tools{{"gemini"}}},
      {"nothing found", "END\n", Tools{std::vector<std::string>{}}},
      {"cut short", "A=claude\nA=tmux\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"END only as part of a line", "A=claude\nENDING\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ai_detect_parse(c.output), c.tools);
  }
}

// Comparing whole texts pins the member order and the lack of spaces, which a comparison of parsed
// values would miss.
TEST(AiDetectParse, StoredCompactInKeyOrder) {
  EXPECT_EQ(to_json(AiSeen{{"claude", "tmux"}, 1700000000}).dump(),
            R"({"tools":["claude","tmux"],"at":1700000000})");
  EXPECT_EQ(to_json(AiSeen{{}, -1}).dump(), R"({"tools":[],"at":-1})");
}

// The pinned size makes an edit of the probe's text show up here. Text without single quotes or
// line breaks can be put between single quotes on one shell line unchanged.
TEST(AgentToolsProbe, OneLineWithoutSingleQuotes) {
  const std::string& probe = agent_tools_probe();
  EXPECT_EQ(probe.size(), 353u);
  EXPECT_EQ(probe.find('\''), std::string::npos);
  EXPECT_EQ(probe.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zarn
