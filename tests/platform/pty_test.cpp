// Programs on a pseudo-terminal of their own, checked from inside the child with the real
// tools: the controlling terminal, its size and modes, the arguments and environment exactly
// as given, no descriptor or ignored signal passed on, and the exit of every kind.
#include "platform/pty.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

// Reads what the program writes until `needle` has arrived (with none: until every holder of
// the terminal has closed it, EIO), or until `limit`; true when the needle came.
bool read_into(Pty& pty, std::string& out, const std::string& needle = {},
               std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto done = [&] { return !needle.empty() && out.find(needle) != std::string::npos; };
  while (!done() && std::chrono::steady_clock::now() < end) {
    pollfd p{pty.master(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const auto n = ::read(pty.master(), buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return done();
}

std::string read_to_end(Pty& pty) {
  std::string out;
  read_into(pty, out);
  return out;
}

void type(Pty& pty, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto n = ::write(pty.master(), text.data() + at, text.size() - at);
    if (n > 0)
      at += static_cast<std::size_t>(n);
    else if (errno != EAGAIN && errno != EINTR)
      FAIL() << std::strerror(errno);
  }
}

PtyCommand sh(const std::string& script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return {"/bin/sh", {"-c", script}, std::move(env), {}};
}

std::unique_ptr<Pty> start(const PtyCommand& c, PtySize size = {80, 24}) {
  auto p = Pty::spawn(c, size);
  EXPECT_TRUE(p) << (p ? "" : p.error().text);
  return p ? std::move(*p) : nullptr;
}

TEST(Pty, TheChildHasTheTerminalAsControllingTerminalAndAllThreeStreams) {
  // `tty` names standard input; /dev/tty opens only with a controlling terminal; the stat of
  // each standard stream names the same device.
  auto pty = start(sh("tty; echo ctl=$(: </dev/tty && echo yes); "
                      "stat -L -c %t:%T /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | sort -u | wc -l; "
                      "ps -o sid= -o tpgid= -p $$; echo pid=$$"),
                   {100, 30});
  ASSERT_TRUE(pty);
  const auto out = read_to_end(*pty);
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find("ctl=yes"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n1\r\n"), std::string::npos) << out;
  // Its own session, led by itself, and in the foreground of its terminal.
  const auto pid = std::to_string(pty->pid());
  EXPECT_TRUE(std::regex_search(out, std::regex("\\b" + pid + " +" + pid + "\\b"))) << out;
  EXPECT_EQ(pty->wait(), 0u);
}

TEST(Pty, SizeAndUtf8InputModeAreSetAndAResizeReachesTheChild) {
  auto pty = start(sh("stty size; stty -a | grep -o -- '-\\?iutf8' | head -1; read x; stty size"), {5, 1});
  ASSERT_TRUE(pty);
  std::string out;
  ASSERT_TRUE(read_into(*pty, out, "iutf8")) << out;
  EXPECT_NE(out.find("1 5"), std::string::npos) << out;
  EXPECT_EQ(out.find("-iutf8"), std::string::npos) << out;
  ASSERT_TRUE(pty->resize({132, 43}));
  type(*pty, "\n");
  out += read_to_end(*pty);
  EXPECT_NE(out.find("43 132"), std::string::npos) << out;
  EXPECT_EQ(pty->wait(), 0u);
}

TEST(Pty, ArgumentsAndEnvironmentArriveExactlyAsGivenWithoutAShell) {
  test::TempDir dir;
  PtyCommand c{"/usr/bin/env", {}, {"A=one two", "Path=mixed", "PATH=/bin", "EMPTY="}, dir.path()};
  auto pty = start(c);
  ASSERT_TRUE(pty);
  const auto out = read_to_end(*pty);
  EXPECT_EQ(out, "A=one two\r\nPath=mixed\r\nPATH=/bin\r\nEMPTY=\r\n");
  EXPECT_EQ(pty->wait(), 0u);

  // Words with spaces, quotes and a dollar stay single arguments, untouched; the folder is the
  // one given.
  auto p2 = start({"/usr/bin/printf", {"[%s]", "a b", "$HOME", "'q'"}, {}, dir.path()});
  ASSERT_TRUE(p2);
  EXPECT_EQ(read_to_end(*p2), "[a b][$HOME]['q']");
  EXPECT_EQ(p2->wait(), 0u);
  auto p3 = start({"/bin/pwd", {}, {}, dir.path()});
  ASSERT_TRUE(p3);
  EXPECT_EQ(read_to_end(*p3), dir.path().string() + "\r\n");
  p3->wait();
}

TEST(Pty, NoDescriptorAndNoIgnoredOrBlockedSignalIsPassedOn) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto pty = start(sh("ls /proc/self/fd | tr '\\n' ' '; echo; grep -E '^Sig(Ign|Blk)' /proc/self/status"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(pty);
  const auto out = read_to_end(*pty);
  // ls's own listing descriptor is 3; nothing of this process beyond the three streams.
  EXPECT_NE(out.find("0 1 2 3 \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Only the C library's own two (32 and 33), which it sets itself in every child it spawns.
  const auto ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(ign + 8, 16), nullptr, 16) & ~0x180000000ull, 0u) << out;
  pty->wait();
}

TEST(Pty, ExitCodesOfEveryKindOfEnd) {
  struct Case {
    const char* script;
    std::optional<std::uint32_t> code;
  } cases[] = {
      {"exit 0", 0u},
      {"exit 3", 3u},
      {"exit 255", 255u},
      {"kill -9 $$", 128u + 9},
      {"kill -TERM $$", 128u + 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto pty = start(sh(c.script));
    ASSERT_TRUE(pty);
    read_to_end(*pty);
    EXPECT_EQ(pty->wait(), c.code);
  }
}

TEST(Pty, TerminateEndsTheShellAndItsJobsAndReportsOne) {
  auto pty = start(sh("sleep 300 & echo job=$!; wait"));
  ASSERT_TRUE(pty);
  std::string out;
  ASSERT_TRUE(read_into(*pty, out, "\r\n")) << out;
  const auto job = std::stoi(out.substr(out.find("job=") + 4));
  std::optional<std::uint32_t> code;
  std::thread waiter([&] { code = pty->wait(); });
  pty->terminate();
  pty->terminate();  // a second ask changes nothing
  waiter.join();
  EXPECT_EQ(code, 1u);
  // The job got the hang-up too (it shares the shell's group); at most it is a zombie of init.
  EXPECT_TRUE(test::eventually([&] { return ::kill(job, 0) != 0; })) << "job " << job << " still runs";
}

TEST(Pty, AShellThatIgnoresTheHangUpIsKilledAfterTheGrace) {
  auto pty = start(sh("trap '' HUP; echo ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(pty);
  std::string out;
  ASSERT_TRUE(read_into(*pty, out, "ready")) << out;
  std::optional<std::uint32_t> code;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread waiter([&] { code = pty->wait(); });
  pty->terminate();
  waiter.join();
  EXPECT_EQ(code, 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST(Pty, TerminateAfterTheProcessWasReapedDoesNothing) {
  auto pty = start(sh("exit 4"));
  ASSERT_TRUE(pty);
  read_to_end(*pty);
  EXPECT_EQ(pty->wait(), 4u);
  pty->terminate();
}

TEST(Pty, AProgramThatCannotStartIsAStartFailureWithTheSystemText) {
  auto missing = Pty::spawn({"/nonexistent/zarn-shell", {}, {}, {}}, {80, 24});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, PtyError::Step::start);
  EXPECT_EQ(missing.error().text, std::strerror(ENOENT));
  test::TempDir dir;
  auto folder = Pty::spawn({"/bin/sh", {}, {}, dir.path() / "gone"}, {80, 24});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, PtyError::Step::start);
}

TEST(Pty, OutputWrittenJustBeforeTheExitIsAllReadBeforeTheEnd) {
  auto pty = start(sh("head -c 200000 /dev/zero | tr '\\0' x; exit 5"));
  ASSERT_TRUE(pty);
  const auto out = read_to_end(*pty);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 200000);
  EXPECT_EQ(pty->wait(), 5u);
}

}  // namespace
}  // namespace zarn::platform
