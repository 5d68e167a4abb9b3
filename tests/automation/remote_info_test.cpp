// The OS probe's answer, the working-folder finder and the OS key a probe gives.
#include "automation/remote_info.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Feeds sample command output to the parsers and compares whole results; the two scripts are only
// inspected as text, not run. KEY=value lines become a RemoteInfo, and os_key_from_probe picks a
// key from the id, like and un of such a record, so its cases build records directly.
std::string repeat_text(std::string_view s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Arguments are positional, and id, like and un share a type, so the compiler does not notice when
// two are swapped.
RemoteInfo info_of(std::vector<std::string> tools, std::string id, std::string like, std::string un,
                   std::optional<std::string> os, std::optional<std::string> shell) {
  return RemoteInfo{std::move(tools), std::move(id), std::move(like),
                    std::move(un),    std::move(os), std::move(shell)};
}

TEST(RemoteInfoParse, ProbeOutputToFields) {
  // A later line replaces an earlier one even when blank: OS=x and then OS= leaves os unset. T
  // lines add up instead, repeats included. Blank os and shell become nullopt, while id, like and
  // un stay empty strings. A key must open its line in the exact case, so " ID=debian" is ignored.
  const struct {
    std::string what, output;
    RemoteInfo info;
  } cases[] = {
      {"every key",
       "OS=Debian GNU/Linux 12 (bookworm)\nID=debian\nLIKE=\nUN=Linux\nSH=bash\nT=docker\nT=git\n",
       info_of({"docker", "git"}, "debian", "", "Linux", "Debian GNU/Linux 12 (bookworm)", "bash")},
      {"CRLF lines", "ID=ubuntu\r\nLIKE=debian\r\nSH=zsh\r\n",
       info_of({}, "ubuntu", "debian", "", std::nullopt, "zsh")},
      {"empty values", "OS=\nSH=\nID=\n", RemoteInfo{}},
      {"blank values", "OS=   \nSH=\t\n", RemoteInfo{}},
      {"trimmed, also Unicode space", "OS=  macOS 14 \xC2\xA0\nT=  brew \nUN= Darwin\n",
       info_of({"brew"}, "", "", "Darwin", "macOS 14", std::nullopt)},
      {"later lines win", "ID=a\nID=b\nOS=x\nOS=\nT=git\nT=git\n",
       info_of({"git", "git"}, "b", "", "", std::nullopt, std::nullopt)},
      {"other lines ignored", "id=debian\n ID=debian\nhello\nXOS=1\n", RemoteInfo{}},
      {"broken bytes replaced", "ID=deb\xFF\nSH=ba\xC3\n",
       info_of({}, "deb\uFFFD", "", "", std::nullopt, "ba\uFFFD")},
      {"no final line break", "UN=FreeBSD", info_of({}, "", "", "FreeBSD", std::nullopt, std::nullopt)},
      {"nothing", "", RemoteInfo{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remote_info_parse(c.output), c.info);
  }
}

TEST(RemoteInfoParse, LongValuesAreCutByCharacters) {
  // Limits count characters, not bytes: the 120 letters kept for OS take 240 bytes. Trimming comes
  // before the cut, otherwise the two leading spaces would use up two of the 120.
  const auto info = remote_info_parse("OS=  " + repeat_text("я", 200) + "  \nID=" + repeat_text("i", 50) +
                                      "\nLIKE=" + repeat_text("l", 90) + "\nUN=" + repeat_text("ü", 45) +
                                      "\nSH=" + repeat_text("s", 31) + "\n");
  EXPECT_EQ(info.os, repeat_text("я", 120));
  EXPECT_EQ(info.id, repeat_text("i", 40));
  EXPECT_EQ(info.like, repeat_text("l", 80));
  EXPECT_EQ(info.un, repeat_text("ü", 40));
  EXPECT_EQ(info.shell, repeat_text("s", 30));
}

TEST(OsProbeScript, OneLineWithoutSingleQuotes) {
  const std::string& s = os_probe_script();
  EXPECT_EQ(s.size(), 355u);
  // Text without a single quote can stand between single quotes in a shell command unchanged.
  EXPECT_EQ(s.find('\''), std::string::npos);
  EXPECT_EQ(s.find('\n'), std::string::npos);
}

TEST(CwdFinder, OnlyAHexMarkerGoesIntoTheScript) {
  const auto script = cwd_finder_script("0123456789abcdefABCDEF");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("\"LC_ZARN_SESSION=0123456789abcdefABCDEF\""), std::string::npos);
  EXPECT_EQ(script->find('\''), std::string::npos);
  // The marker lands inside double quotes in the script, where a quote would end the string, so
  // the whole of it must be hex digits. An empty marker, a trailing line break and full-width
  // letters are refused too.
  for (std::string_view marker : {"", "abc\"; rm -rf ~; \"", "12 34", "ab-cd", "g0", "abc\n", "ａｂ"}) {
    SCOPED_TRACE(marker);
    EXPECT_FALSE(cwd_finder_script(marker));
  }
}

TEST(CwdFinder, FirstLineWhenItIsAnAbsolutePath) {
  // Only the first line counts, trimmed at its ends but with inner spaces kept. An error message
  // or an empty line there gives nothing, even when a valid path follows.
  const struct {
    std::string_view output;
    std::optional<std::string> cwd;
  } cases[] = {
      {"/home/u/my project\n", "/home/u/my project"},
      {"  /srv/app \r\n/other\n", "/srv/app"},
      {"/", "/"},
      {"readlink: Permission denied\n/home/u\n", std::nullopt},
      {"\n/home/u\n", std::nullopt},
      {"relative/path\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(cwd_parse(c.output), c.cwd);
  }
}

TEST(OsKeyFromProbe, IdThenLikeWordsThenKernelName) {
  // The first source that yields a known key wins. With "unknown  fedora\trhel" the first word is
  // skipped and fedora is taken before rhel; pureos is not known, so the kernel name decides and
  // gives linux. Kernel names are trimmed. MINGW, MSYS and CYGWIN match as prefixes in either
  // case, but Linux must match whole, so Linux2 gives no key.
  const struct {
    std::string id, like, un;
    std::optional<std::string> key;
  } cases[] = {
      {"debian", "", "Linux", "debian"},
      {"\"ubuntu\"", "debian", "Linux", "ubuntu"},
      {"", "rhel centos fedora", "Linux", "redhat"},
      {"", "unknown  fedora\trhel", "Linux", "fedora"},
      {"pureos", "", "Linux", "linux"},
      {"", "", "Darwin", "macos"},
      {"", "", " FreeBSD ", "freebsd"},
      {"", "", "OpenBSD", "openbsd"},
      {"", "", "MINGW64_NT-10.0-19045", "windows"},
      {"", "", "MINGW", "windows"},
      {"", "", "MSYS", "windows"},
      {"", "", "MSYS_NT-10.0", "windows"},
      {"", "", "CYGWIN_NT-10.0", "windows"},
      {"", "", "cygwin", "windows"},
      {"", "", "cygwi", std::nullopt},
      {"", "", "mingw", "windows"},
      {"", "", "ming", std::nullopt},
      {"", "", "msy", std::nullopt},
      {"", "", "Linux2", std::nullopt},
      {"", "", "SunOS", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + "|" + c.like + "|" + c.un);
    EXPECT_EQ(os_key_from_probe(info_of({}, c.id, c.like, c.un, std::nullopt, std::nullopt)), c.key);
  }
}

}  // namespace
}  // namespace zarn
