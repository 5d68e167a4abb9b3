// The history parsers, the order of sections, the merge and the rule of which commands may
// be kept, on crafted probe output.
#include "automation/shell_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

std::string header(const std::string& kind, const std::string& size, const std::string& shell) {
  return "\x1eZARN " + kind + " " + size + " " + shell + "\n";
}

std::vector<HistoryEntry> parse(const std::string& output, std::vector<std::string_view> saved = {}) {
  return shell_history_parse(output, saved);
}

TEST(HistoryAcceptable, Table) {
  const std::vector<std::string_view> saved = {"Tr0ub4dor&3", "abc"};
  struct Case {
    std::string command;
    bool kept;
  } cases[] = {
      {"ls -la", true},
      {"l", false},
      {"ls", true},
      {std::string(400, 'a'), true},
      {std::string(401, 'a'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "ж";
         return s;
       }(),
       true},  // characters, not bytes
      {"ls\t-la", false},
      {"echo \x7f", false},
      {"echo \xc2\x85", false},  // C1 NEL
      {"ssh -p 2222 host", true},
      {"sshpass -p hunter2 ssh host", false},
      {"sshpass -phunter2 ssh host", false},
      {"mysql -u root -pSECRET shop", false},
      {"mariadb-dump -pSECRET shop", false},
      {"mysql -u root -p", true},
      {"mysql -u root -p shop", true},
      {"curl -u bob:hunter2 https://h/", false},
      {"curl --user=bob:hunter2 https://h/", false},
      {"curl -u bob https://h/", true},
      {"smbclient //h/s -U bob%hunter2", false},
      {"git clone https://bob:hunter2@example.com/r.git", false},
      {"git clone https://example.com/r.git", true},
      {"export DB_PASSWORD=x", false},
      {"export db_Passwd=x", false},
      {"openssl enc -k pass:hunter2", false},
      {"login -p hunter2", false},
      {"echo bob:pw | chpasswd", false},
      {"echo pw | sudo passwd bob --stdin", false},
      {"echo pw | sudo -S apt update", false},
      {"printf pw | sudo -S reboot", false},
      {"htpasswd -cb .htpasswd bob pw", false},
      {"htpasswd -c .htpasswd bob", true},
      {"echo Tr0ub4dor&3", false},  // a saved password
      {"echo abc def", true},       // saved, but too short to be looked for
      {"export GITHUB_TOKEN=ghp_" + std::string(36, 'A'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(history_command_acceptable(c.command, saved), c.kept);
  }
}

TEST(HistorySections, LoginShellLastOthersInProbeOrder) {
  struct Case {
    std::string shell;
    std::vector<HistoryShell> order;
  } cases[] = {
      {"zsh", {HistoryShell::bash, HistoryShell::fish, HistoryShell::zsh}},
      {"bash", {HistoryShell::zsh, HistoryShell::fish, HistoryShell::bash}},
      {"sh", {HistoryShell::bash, HistoryShell::zsh, HistoryShell::fish}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    const std::string out = "before any header\n" + header("bash", "3", c.shell) + "ls\n" +
                            header("zsh", "8", c.shell) + ": 1:0;pwd\n" + header("csh", "9", c.shell) +
                            "dropped\n" + header("fish", "11", c.shell) + "- cmd: id\n";
    auto sections = history_sections(out);
    std::vector<HistoryShell> kinds;
    for (const auto& s : sections) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.order);
    for (const auto& s : sections) {
      EXPECT_EQ(s.lines.size(), 1u);
      EXPECT_EQ(s.login, c.shell != "sh" && &s == &sections.back());
    }
  }
  // The login shell's commands come first in the reply, as the most recent.
  const auto merged =
      parse(header("zsh", "9", "zsh") + ": 5:0;zsh-cmd\n" + header("bash", "8", "zsh") + "bash-cmd\n");
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].cmd, "zsh-cmd");
}

TEST(HistorySections, SortIsStable) {
  std::vector<HistorySection> s(4);
  s[0].kind = HistoryShell::zsh;
  s[0].login = true;
  s[1].kind = HistoryShell::bash;
  s[2].kind = HistoryShell::fish;
  s[3].kind = HistoryShell::zsh;
  history_sections_sort(s);
  EXPECT_EQ(s[0].kind, HistoryShell::bash);
  EXPECT_EQ(s[1].kind, HistoryShell::fish);
  EXPECT_EQ(s[2].kind, HistoryShell::zsh);
  EXPECT_FALSE(s[2].login);
  EXPECT_TRUE(s[3].login);
}

TEST(HistorySections, TruncatedOnlyPastTheWindow) {
  struct Case {
    std::string size;
    bool truncated;
  } cases[] = {{"262144", false}, {"262145", true}, {"300000", true}, {"big", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string out = "\x1eZARN bash " + c.size + (c.size.empty() ? "" : " sh") + "\nment\nls -la\n";
    auto sections = history_sections(out);  // its lines point into `out`
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].truncated, c.truncated);
    auto entries = history_section_entries(sections[0]);
    EXPECT_EQ(entries.front().cmd, c.truncated ? "ls -la" : "ment");
  }
}

TEST(HistoryEntries, PerShell) {
  using R = RawHistoryEntry;
  struct Case {
    const char* name;
    std::string output;
    std::vector<R> entries;
  } cases[] = {
      {"bash stamps",
       header("bash", "1", "sh") + "#1700000100\nls -la\r\n#12345678\n  pwd  \n#99999999999999999999\nid\n",
       {{"ls -la", 1700000100}, {"#12345678", std::nullopt}, {"pwd", std::nullopt}, {"id", std::nullopt}}},
      {"zsh",
       header("zsh", "1", "sh") + ": 1700000000:0;git status\r\nplain line\n: 99999999999999999999:0;x1\n" +
           ": 1:0;for i in 1 2; do \\\necho $i \\\ndone\n: 2:0;echo \xd1\x82\xd1\x83\xa3\xd1\x82\n" +
           ": 3:0;tail\x83",
       {{"git status", 1700000000},
        {"plain line", std::nullopt},
        {"x1", std::nullopt},
        {"echo тут", 2},
        {"tail", 3}}},
      {"fish",
       header("fish", "1", "sh") + "- cmd: ls\n  when: 1700000000\n- cmd: echo a\\\\b\n  paths:\n" +
           "- cmd: echo x\\ny\n  when: 5\n- cmd: echo \\t\n  when: soon\n  when: 7\n",
       {{"ls", 1700000000}, {"echo a\\b", std::nullopt}, {"echo \\t", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = history_sections(c.output);
    ASSERT_EQ(sections.size(), 1u);
    auto entries = history_section_entries(sections[0]);
    // bash and zsh keep the probe's empty last line as an empty command, which is never kept.
    std::erase_if(entries, [](const R& r) { return r.cmd.empty(); });
    EXPECT_EQ(entries, c.entries);
  }
}

TEST(HistoryMerge, RepeatsCountedNewestFirst) {
  const auto got = parse(header("bash", "1", "sh") +
                         "#1700000000\nls -la\n#1700000200\nls -la\npwd\n#1700000100\nls -la\n" +
                         "mysql -pSECRET\nmysql -pSECRET\n");
  const std::vector<HistoryEntry> want = {{"ls -la", 3, 1700000200}, {"pwd", 1, std::nullopt}};
  EXPECT_EQ(got, want);
}

TEST(HistoryMerge, CapsDistinctCommandsKeepingTheNewest) {
  std::string out = header("bash", "1", "sh");
  for (int i = 0; i < 3005; ++i) out += "cmd-" + std::to_string(i) + "\n";
  out += "cmd-0\n";  // counted: it is among the newest
  const auto got = parse(out);
  ASSERT_EQ(got.size(), kHistoryLimit);
  EXPECT_EQ(got[0].cmd, "cmd-0");
  EXPECT_EQ(got[0].count, 2u);
  EXPECT_EQ(got[1].cmd, "cmd-3004");
  EXPECT_EQ(got.back().cmd, "cmd-6");
}

TEST(HistoryProbe, OneLineWithoutSingleQuotes) {
  const auto script = history_probe_script();
  EXPECT_EQ(script.find('\''), std::string_view::npos);
  EXPECT_EQ(script.find('\n'), std::string_view::npos);
  EXPECT_NE(script.find("tail -c 262144"), std::string_view::npos);
}

}  // namespace
}  // namespace zarn
