// The running proxy command: how a line starts, the stream over its standard input and
// output, its error output and the texts made of it, and that nothing of it outlives the
// stream.
#include "proxy/proxy_command.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "proxy/dial_loop.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(ProxyCommandLine, ShellCharactersChooseTheShell) {
  // One such character anywhere in the line is enough, even inside quotes, as in "'a b'".
  for (const char* line :
       {"a | b", "a & b", "a > f", "a < f", "a ^ b", "nc [fe80::1%eth0] 22", "(a)", "a; b", "echo $HOME",
        "echo `id`", "a\\ b", "\"/opt/my proxy\" -x", "'a b'", "a # note", "~/bin/proxy", "FOO=1 proxy"}) {
    EXPECT_TRUE(proxy_command_needs_shell(line)) << line;
  }
  // Brackets and colons alone do not call for the shell: "nc [::1] 22" starts directly, while the
  // % in "[fe80::1%eth0]" above does call for it. A tab counts as a plain separator.
  for (const char* line : {"ssh -W db1:22 jump", "socat - TCP:127.0.0.1:22", "nc [::1] 22",
                           "cloudflared access ssh --hostname x.example", "/usr/bin/nc\th 22"}) {
    EXPECT_FALSE(proxy_command_needs_shell(line)) << line;
  }
}

TEST(ProxyCommandLine, ProgramSplit) {
  struct Case {
    const char* line;
    const char* program;
    const char* rest;
  };
  // Quotes around the first word are removed and may enclose spaces or nothing; an unclosed quote
  // stays as an ordinary character, and the word ends at the next space. A no-break space
  // separates words too. Blanks around the rest are trimmed.
  const Case cases[] = {
      {"ssh -W db1:22 jump", "ssh", "-W db1:22 jump"},
      {"  \"/opt/my proxy/run\"   -a b  ", "/opt/my proxy/run", "-a b"},
      {"\"\" x", "", "x"},
      {"\"unclosed x", "\"unclosed", "x"},
      {"socat", "socat", ""},
      {"nc\u00a0h 22", "nc", "h 22"},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = command_program_split(c.line);
    EXPECT_EQ(got.program, c.program);
    EXPECT_EQ(got.rest, c.rest);
  }
}

TEST(TailLinesText, LastThreeNonEmptyLines) {
  std::string cyrillic;
  for (int i = 0; i < 500; ++i) cyrillic += "я";
  std::string first400;
  for (int i = 0; i < 400; ++i) first400 += "я";
  // The limit is 400 characters, not bytes: 500 two-byte letters are cut to 400. The separators
  // count towards it, so "x", three characters of " · " and 396 of the 398 "y" make exactly 400.
  // Text with nothing but blank lines gives nullopt, not an empty string.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"one\ntwo\nthree\nfour\n", "two · three · four"},
      {"a\r\n\r\n   b  \r\n", "a · b"},
      {"only", "only"},
      {"", std::nullopt},
      {" \n\t\r\n\n", std::nullopt},
      {cyrillic, first400},
      {"x\n" + std::string(398, 'y'), "x · " + std::string(396, 'y')},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(tail_lines_text(text), expected);
  }
}

TEST(ProxyStderrBufferTest, KeepsTheLast2048BytesFromACharacterBoundary) {
  ProxyStderrBuffer b;
  // Three bytes, since "я" takes two in UTF-8.
  b.append("aя");
  b.append(std::string(2047, 'a'));  // 2050 bytes: the cut falls inside "я"
  EXPECT_EQ(b.text(), std::string(2047, 'a'));
  b.append("b");
  // The dropped half letter left room for one byte, so "b" fits without pushing out an "a": 2047 +
  // 1 = 2048.
  EXPECT_EQ(b.text(), std::string(2047, 'a') + "b");
  b.append("\xff");
  // The invalid byte is shown as U+FFFD, which takes three bytes, and the limit holds for the
  // resulting text: 2044 + 1 + 3 = 2048.
  EXPECT_EQ(b.text(), std::string(2044, 'a') + "b\uFFFD");

  // A null buffer is accepted and gives no text.
  EXPECT_EQ(proxy_stderr_lines(nullptr, 0ms), std::nullopt);
  auto shared = std::make_shared<ProxyStderrBuffer>();
  shared->append(
      "ssh: connect to host x port 22: Connection refused\r\nkex_exchange_identification: closed\r\n");
  EXPECT_EQ(proxy_stderr_lines(shared, 0ms),
            "ssh: connect to host x port 22: Connection refused · kex_exchange_identification: closed");
}

// Processes of ours and of their groups, read from /proc.
struct ProcInfo {
  pid_t pid, ppid, pgrp;
  char state;
  std::string cmdline;
};

// A snapshot that can be out of date at once: processes may leave while /proc is being walked, so
// an entry whose stat cannot be read is skipped, not treated as an error.
std::vector<ProcInfo> processes() {
  std::vector<ProcInfo> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. For "12 (a) b) S 1 12" the fields after the last ")" give state S, parent 1
    // and group 12.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    ProcInfo p{};
    p.pid = std::stoi(name);
    std::istringstream rest(line.substr(close + 2));
    rest >> p.state >> p.ppid >> p.pgrp;
    std::ifstream cmd(e.path() / "cmdline");
    // Arguments are separated by NUL bytes, so the delimiter is one not expected in the text, and
    // getline reads past them. Turning them into spaces lets a token such as "sleep 1001." match
    // across two arguments.
    std::getline(cmd, p.cmdline, '\xff');
    std::replace(p.cmdline.begin(), p.cmdline.end(), '\0', ' ');
    out.push_back(p);
  }
  return out;
}

// Looks at direct children alone. For a line run through the shell this finds the shell, whose own
// arguments contain the line, and not the sleeps below it. Returns -1 when nothing matches yet.
pid_t child_running(const std::string& token) {
  for (const auto& p : processes())
    if (p.ppid == ::getpid() && p.cmdline.find(token) != std::string::npos) return p.pid;
  return -1;
}

// No live member of the group, and its leader reaped.
bool group_gone(pid_t group) {
  // Other members may stay zombies until their new parent reaps them, so they do not count. The
  // leader is a child of this process, so its entry disappears only once it has been waited for
  // here.
  for (const auto& p : processes())
    if ((p.pgrp == group && p.state != 'Z') || p.pid == group) return false;
  return true;
}

// Tests give a started stream back through loop.drop, which destroys it on the strand it works on
// while the loop still runs.
class ProxyCommandRun : public ::testing::Test {
 protected:
  std::unique_ptr<Transport> start(const std::string& line) {
    auto got = proxy_command_start(loop.strand(), line);
    EXPECT_TRUE(got) << got.error();
    return got ? std::move(*got) : nullptr;
  }
  // An unexpected start returns "started", which equals none of the wanted texts, so the
  // comparison fails readably and the command is still dropped.
  std::string failure(const std::string& line) {
    auto got = proxy_command_start(loop.strand(), line);
    if (got) {
      loop.drop(std::move(*got));
      return "started";
    }
    return got.error();
  }
  std::filesystem::path script(const std::string& name, const std::string& body, bool executable = true) {
    const auto p = dir.path() / name;
    test::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  test::DialLoop loop;
  test::TempDir dir;
};

TEST_F(ProxyCommandRun, TheStreamIsTheCommandsStandardInputAndOutput) {
  // "exec" is no program: the direct start misses it, the shell runs it.
  for (const char* line : {"cat", "exec cat", "sh -c cat"}) {
    SCOPED_TRACE(line);
    auto t = start(line);
    ASSERT_TRUE(t);
    loop.write(*t, "SSH-2.0-x\r\n");
    // The limit is exactly the 11 bytes written. A larger one would wait for the end of the
    // stream, which cat does not give while its input is open.
    EXPECT_EQ(loop.read(*t, 11), "SSH-2.0-x\r\n");
    // Posted without waiting: the read below is queued on the same strand after it, and the stream
    // is dropped later still, so the raw pointer is valid when this runs.
    asio::post(loop.strand(), [raw = t.get()] { raw->shutdown_send(); });
    EXPECT_EQ(loop.read(*t, 100), "");  // cat saw the end of its input and left
    loop.drop(std::move(t));
  }
}

// ssh -W closes its output at the server's end and lingers until its channel closes.
TEST_F(ProxyCommandRun, ACommandThatClosesItsOutputEndsTheStreamWhileItRuns) {
  auto t = start("printf out; exec >&-; sleep 20");
  ASSERT_TRUE(t);
  const auto t0 = std::chrono::steady_clock::now();
  // "out" is far below the limit of 100, so this returns at the end of output. The 10 s bound lies
  // well under the 20 s sleep, which tells the two ends apart.
  EXPECT_EQ(loop.read(*t, 100), "out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the end came only with the command's exit";
  loop.drop(std::move(t));
}

TEST_F(ProxyCommandRun, ErrorOutputOfAFailedCommandBecomesTheTail) {
  const auto four =
      script("four-lines", "echo one >&2\necho two >&2\necho '  three  ' >&2\necho four >&2\nexit 1\n");
  const std::pair<std::string, std::string> cases[] = {
      {four.string(), "two · three · four"},
      {"printf 'a\\nb\\r\\nc\\nd\\n' >&2; exit 1", "b · c · d"},
      {"zarn-no-such-tool | cat", ""},  // the shell's own complaint
  };
  for (const auto& [line, tail] : cases) {
    SCOPED_TRACE(line);
    auto t = start(line);
    ASSERT_TRUE(t);
    // Taken while the stream is alive, since the buffer is reached through it.
    auto errors = proxy_command_stderr(*t);
    ASSERT_TRUE(errors);
    EXPECT_EQ(loop.read(*t, 100), "");
    auto text = proxy_stderr_lines(errors);
    ASSERT_TRUE(text);
    // An empty tail marks the case where the shell words the message, so just a fragment is looked
    // for.
    if (!tail.empty())
      EXPECT_EQ(*text, tail);
    else
      EXPECT_NE(text->find("zarn-no-such-tool: not found"), std::string::npos) << *text;
    loop.drop(std::move(t));
  }
}

TEST_F(ProxyCommandRun, StartFailuresHaveTheirTexts) {
  const auto plain = script("not-executable", "exit 0\n", false);
  // A missing program is named in the text, whether given by name or by path. Another failure
  // carries the system's text, here from the script's mode 0644.
  const std::pair<std::string, std::string> cases[] = {
      {"zarn-no-such-tool -W db1:22 jump",
       "Програму «zarn-no-such-tool» не знайдено — чи встановлено її на цьому комп'ютері?"},
      {"/nonexistent/zarn-proxy",
       "Програму «/nonexistent/zarn-proxy» не знайдено — чи встановлено її на цьому комп'ютері?"},
      {plain.string(), "Не вдалося запустити команду для підключення: Permission denied"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(failure(line), text);
  }
}

// A substituted address may hold "[" and "]"; through the shell they must not match files.
TEST_F(ProxyCommandRun, TheShellExpandsNoPathnames) {
  // This file matches both patterns, so with expansion on, the output would be "x1 x1".
  test::write_file(dir.path() / "x1", "");
  auto t = start("cd " + dir.path().string() + " && echo x[1] x*");
  ASSERT_TRUE(t);
  EXPECT_EQ(loop.read(*t, 100), "x[1] x*\n");
  loop.drop(std::move(t));
}

TEST_F(ProxyCommandRun, ClosingOrDroppingTheStreamEndsTheWholeGroup) {
  struct Case {
    std::string line, token;
    bool close;
  };
  // Each case has its own number, so a process left by one cannot be taken for another's, and the
  // sleeps are too long to end by themselves during the test.
  const Case cases[] = {
      {"sleep 1001.25", "sleep 1001.", true},
      {"sleep 1002.25", "sleep 1002.", false},
      {"sleep 1003.25 | sleep 1003.5", "sleep 1003.", true},
      {"sleep 1004.25 & sleep 1004.5", "sleep 1004.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto t = start(c.line);
    ASSERT_TRUE(t);
    pid_t leader = -1;
    // Polled because the command line appears in /proc only after the child has executed its
    // program.
    ASSERT_TRUE(test::eventually([&] { return (leader = child_running(c.token)) > 0; }));
    // Its own group, with everything the shell started in it.
    EXPECT_EQ(::getpgid(leader), leader);
    if (c.line.find('|') != std::string::npos || c.line.find('&') != std::string::npos) {
      // Waits until the shell has started its commands, or the group could be ended before there
      // was more than a leader to end. Two is the least to expect, as a shell may replace itself
      // with its last command.
      EXPECT_TRUE(test::eventually([&] {
        int members = 0;
        for (const auto& p : processes()) members += p.pgrp == leader && p.state != 'Z';
        return members >= 2;
      }));
    }
    // Queued before the drop on the same strand, so close runs first on a live stream; the other
    // cases rely on destruction alone.
    if (c.close) asio::post(loop.strand(), [raw = t.get()] { raw->close(); });
    loop.drop(std::move(t));
    EXPECT_TRUE(test::eventually([&] { return group_gone(leader); }));
  }
}

}  // namespace
}  // namespace zarn
