// Which shells are offered, from a shells list and a login shell the test writes itself: the
// login shell first, links and repeats of one file once, missing and non-executable entries
// left out, and the page told only ids and names.
#include "local/shell_discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class ShellDiscovery : public ::testing::Test {
 protected:
  // An executable script at `name` under the test folder.
  std::string program(const std::string& name, bool executable = true) {
    auto p = dir.path() / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p.string();
  }
  std::string link(const std::string& name, const std::string& target) {
    auto p = dir.path() / name;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p.string();
  }
  ShellSources sources(std::optional<std::string> login, const std::string& listed) {
    auto file = dir.path() / "shells";
    test::write_file(file, listed);
    return {std::move(login), file};
  }
  static std::vector<std::string> ids(const std::vector<ShellInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }

  test::TempDir dir;
};

TEST_F(ShellDiscovery, TheLoginShellComesFirstAndEachFileOnce) {
  const auto bash = program("usr/bin/bash");
  const auto zsh = program("usr/bin/zsh");
  const auto sh = program("usr/bin/dash");
  const auto bin_bash = link("bin/bash", bash);
  const auto bin_sh = link("bin/sh", sh);
  const auto listed = "# /etc/shells: valid login shells\n" + bin_sh + "\n" + bin_bash + "\n  " + bash +
                      "  \n" + dir.path().string() + "/bin/fish\n" + program("bin/notes.txt", false) + "\n" +
                      "relative/sh\n\n" + zsh + " # the user's favourite\n" + link("bin/dash", sh) + "\n";
  auto list = shell_discovery(sources(zsh, listed));
  EXPECT_EQ(ids(list), (std::vector<std::string>{"zsh", "sh", "bash"}));
  ASSERT_EQ(list.size(), 3u);
  // The path as listed: a shell may act on the name it was started by.
  EXPECT_EQ(list[1].program, bin_sh);
  EXPECT_EQ(list[2].program, bin_bash);
  EXPECT_EQ(list[0].name, "zsh");
  EXPECT_TRUE(list[0].args.empty());
}

TEST_F(ShellDiscovery, ALoginShellThatIsMissingOrRelativeIsLeftOut) {
  const auto bash = program("bin/bash");
  for (std::optional<std::string> login :
       {std::optional<std::string>{(dir.path() / "bin/zsh").string()}, std::optional<std::string>{"bash"},
        std::optional<std::string>{}}) {
    SCOPED_TRACE(login.value_or("(none)"));
    EXPECT_EQ(ids(shell_discovery(sources(login, bash + "\n"))), (std::vector<std::string>{"bash"}));
  }
  // No readable list at all: only the login shell.
  EXPECT_EQ(ids(shell_discovery(ShellSources{bash, dir.path() / "absent"})),
            (std::vector<std::string>{"bash"}));
}

TEST_F(ShellDiscovery, TwoFilesWithOneNameGiveOneEntryTheFirst) {
  const auto a = program("usr/local/bin/bash");
  const auto b = program("usr/bin/bash");
  auto list = shell_discovery(sources(std::nullopt, a + "\n" + b + "\n"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].program, a);
}

TEST_F(ShellDiscovery, PowerShellKeepsItsNameAndArgument) {
  auto list = shell_discovery(sources(std::nullopt, program("opt/microsoft/powershell/7/pwsh") + "\n"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "PowerShell 7");
  EXPECT_EQ(list[0].args, std::vector<std::string>{"-NoLogo"});
}

TEST_F(ShellDiscovery, ThePageGetsIdsAndNamesOnlyInOrder) {
  auto list = shell_discovery(sources(program("bin/bash"), program("bin/pwsh") + "\n"));
  EXPECT_EQ(shells_json(list).dump(), R"([{"id":"bash","name":"bash"},{"id":"pwsh","name":"PowerShell 7"}])");
  EXPECT_EQ(shells_json({}).dump(), "[]");
}

TEST_F(ShellDiscovery, FindLooksAgainWhenTheCacheDoesNotHaveTheShell) {
  const auto bash = program("bin/bash");
  shell_sources_replace(sources(bash, ""));
  EXPECT_EQ(ids(shell_discovery()), (std::vector<std::string>{"bash"}));
  const auto zsh = program("bin/zsh");
  shell_sources_replace(sources(bash, zsh + "\n"));
  auto found = shell_find("zsh");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, zsh);
  fs::remove(zsh);
  // Still in the cache: found there without a look at the disk.
  EXPECT_TRUE(shell_find("zsh"));
  shell_discovery();
  EXPECT_FALSE(shell_find("zsh"));
  shell_sources_replace(std::nullopt);
}

}  // namespace
}  // namespace zarn
