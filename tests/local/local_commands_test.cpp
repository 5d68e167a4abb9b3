// Local shells through the dispatcher, the way the page drives them, with real bash and sh:
// the bytes typed and the size set as the shell sees them, its environment, its end and exit
// status, shells that end at once, back-pressure, the lock, the wipe and close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "core/state.hpp"
#include "local/local_terminal.hpp"
#include "local/shell_discovery.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::RecordingChannel;
using test::RecordingPort;

// The whole answer for a shell that cannot be opened, compared as one value, so kind and message
// both have to match. An id that is not offered and a listed program that has since been removed
// get the same one.
const json kGone = {{"kind", "connection"},
                    {"message", "Цієї оболонки на комп'ютері немає (видалили?) — відкрийте іншу"}};

class LocalCommands : public test::CommandTest {
 protected:
  using Open = SessionOpen;

  // The list and the login shell come from this test instead of the machine, so the ids are bash,
  // sh and instant wherever the tests run, as long as /bin/bash and /bin/sh exist.
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
    // A shell that ends with status 0 as soon as it starts. It needs the executable bit set below,
    // since discovery leaves out files that cannot be run.
    instant = (home.home() / "instant").string();
    test::write_file(instant, "#!/bin/sh\nexit 0\n");
    ::chmod(instant.c_str(), 0755);
    const auto shells = home.home() / "shells";
    // Five entries that add only sh and instant to the login shell: /bin/bash repeats it,
    // /usr/bin/sh repeats the id sh, and /nonexistent/zsh is not there to run.
    test::write_file(shells, "/bin/sh\n/usr/bin/sh\n/bin/bash\n/nonexistent/zsh\n" + instant + "\n");
    shell_sources_replace(ShellSources{"/bin/bash", shells});
  }
  // Whatever a test left open ends before the runtime goes: no shell outlives the test.
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    // Channels stay in the list after a test has closed its shell; for those the event is already
    // recorded and the wait ends at once.
    for (auto& events : opened)
      EXPECT_TRUE(eventually([&] { return !events->events().empty(); })) << "a shell did not end";
    // The replacement is not tied to the fixture's lifetime, and it points at a file in this
    // test's home, so it is undone here.
    shell_sources_replace(std::nullopt);
    CommandTest::TearDown();
  }

  // Only a successful open is remembered: a refused one has no shell to send an event, and
  // TearDown would wait for it in vain. With page_acks false the test itself has to acknowledge
  // the output.
  Open open(const std::string& shell, std::uint16_t cols = 80, std::uint16_t rows = 24,
            bool page_acks = true) {
    auto o = open_session("local_open", {{"shellId", shell}, {"cols", cols}, {"rows", rows}}, page_acks);
    if (o.answer.ok) opened.push_back(o.events);
    return o;
  }
  RecordingPort::Answer write(const std::string& id, const std::string& data) {
    return call("local_write", {{"sessionId", id}, {"data", data}});
  }
  // Waits for the shell's output to hold `re`.
  bool shows(Open& s, const std::string& re) {
    // Searches everything received since the shell was opened, the echo of typed commands
    // included. A pattern must therefore not match the echo or an earlier answer, or the wait ends
    // too soon.
    return eventually([&] { return std::regex_search(s.data->text(), std::regex(re)); });
  }
  // True on the first event of any kind; tests that care which one it was, or that it came once,
  // compare the whole list afterwards.
  bool closed(Open& s) {
    return eventually([&] { return !s.events->events().empty(); });
  }
  std::vector<std::string> live() { return states.get<SessionRegistry>()->ids(); }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
  std::string instant;
  std::vector<std::shared_ptr<RecordingChannel>> opened;
};

TEST_F(LocalCommands, TheListPutsTheLoginShellFirstWithOnlyIdsAndNames) {
  auto a = call("local_shells");
  ASSERT_TRUE(a.ok);
  // Comparing the complete value also shows that no program path goes to the page.
  EXPECT_EQ(a.value, json::parse(R"([{"id":"bash","name":"bash"},{"id":"sh","name":"sh"},)"
                                 R"({"id":"instant","name":"instant"}])"));
}

TEST_F(LocalCommands, TypedBytesArriveUnchangedAndTheSizeHasFloors) {
  auto s = open("bash", 0, 0);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto id = s.id();
  // "local-" takes 6 of the 42 characters, which leaves 36 for the part that tells sessions apart.
  EXPECT_EQ(id.size(), 42u);
  EXPECT_EQ(id.rfind("local-", 0), 0u);
  EXPECT_EQ(live(), std::vector<std::string>{id});

  ASSERT_TRUE(write(id, "stty size\r").ok);
  // stty prints rows before columns, so the 0 by 0 asked for became 2 rows and 10 columns. The
  // line break in front keeps a longer number ending in 2 from matching.
  ASSERT_TRUE(shows(s, "[\r\n]2 10\r\n")) << s.data->text();
  ASSERT_TRUE(call("local_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 40}}).ok);
  ASSERT_TRUE(write(id, "stty size\r").ok);
  ASSERT_TRUE(shows(s, "[\r\n]40 100\r\n")) << s.data->text();
  // The floors hold for a resize as well: 5 columns become 10 and 1 row becomes 2.
  ASSERT_TRUE(call("local_resize", {{"sessionId", id}, {"cols", 5}, {"rows", 1}}).ok);
  ASSERT_TRUE(write(id, "stty size\r").ok);
  // The first "2 10" is still in the text, so the pattern asks for one that follows "40 100".
  ASSERT_TRUE(shows(s, "40 100\r\n[\\s\\S]*[\r\n]2 10\r\n")) << s.data->text();

  // "raw-ready" comes once the terminal is raw (the echoed command does not spell it); from
  // then on raw mode keeps the bytes for head, however late it reads.
  ASSERT_TRUE(write(id, "stty raw -echo; printf 'ra''w-ready\\n'; head -c4 | od -An -tx1; stty sane\r").ok);
  ASSERT_TRUE(eventually([&] { return s.data->text().find("raw-ready") != std::string::npos; }))
      << s.data->text();
  // Four bytes, exactly what head waits for: d, i, r and the carriage return, 64 69 72 0d. Outside
  // raw mode the terminal itself could turn the 0d into 0a and hide what was sent.
  ASSERT_TRUE(write(id, "dir\r").ok);
  ASSERT_TRUE(shows(s, " 64 69 72 0d")) << s.data->text();
  // Not one byte more: no line-ending translation.
  EXPECT_FALSE(std::regex_search(s.data->text(), std::regex(" 64 69 72 0d 0a")));
  // Writing nothing is not an error; it is answered with null like other writes.
  EXPECT_EQ(call("local_write", {{"sessionId", id}, {"data", ""}}).value, nullptr);
  ASSERT_TRUE(call("local_close", {{"sessionId", id}}).ok);
}

TEST_F(LocalCommands, TheShellGetsTheTerminalItsVariablesAndTheHomeFolder) {
  ::setenv("TERM_PROGRAM", "SomethingElse", 1);
  ::setenv("TERM", "dumb", 1);
  ::setenv("Path", "mixed-case-path", 1);
  // Taken before the shell starts, to show that PATH comes through unchanged beside a variable
  // whose name differs only in case.
  const std::string path = std::getenv("PATH");
  // The shell gets its environment here, so Path and TERM_PROGRAM can be unset right after, before
  // a failing ASSERT could leave them to later tests.
  auto s = open("sh");
  ::unsetenv("Path");
  ::unsetenv("TERM_PROGRAM");
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(
      write(s.id(), "echo \"T=$TERM_PROGRAM|$TERM|$COLORTERM P=$PATH Q=$Path W=$(pwd) Y=$(tty)\"\r").ok);
  // Y is printed last, so once it matches the rest of the line is there too. The echoed command
  // holds $(tty) and not a device path, so it cannot match.
  ASSERT_TRUE(shows(s, "Y=/dev/pts/[0-9]+")) << s.data->text();
  const auto out = s.data->text();
  EXPECT_NE(out.find("T=Zarn|xterm-256color|truecolor"), std::string::npos) << out;
  EXPECT_NE(out.find("P=" + path + " Q=mixed-case-path"), std::string::npos) << out;
  // The space after the folder rules out a folder below home or one whose name merely starts the
  // same.
  EXPECT_NE(out.find("W=" + home.home().string() + " "), std::string::npos) << out;
  call("local_close", {{"sessionId", s.id()}});
}

TEST_F(LocalCommands, AnExitSendsAllOutputThenClosedWithItsStatus) {
  auto s = open("bash");
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "seq 1 30000; exit 3\r").ok);
  ASSERT_TRUE(closed(s));
  // "closed" goes out after the output, so all of it is here once the event is.
  const auto out = s.data->text();
  EXPECT_NE(out.find("\r\n29999\r\n30000\r\n"), std::string::npos) << out.substr(out.size() - 200);
  // Equality with a one-element list also rules out a second event.
  EXPECT_EQ(s.events->events(), (std::vector<json>{{{"type", "closed"}, {"exit_status", 3}}}));
  // The registry entry may go a moment after the event, hence the wait; only then are write and
  // resize sure to answer not_found.
  EXPECT_TRUE(eventually([&] { return live().empty(); }));
  EXPECT_EQ(write(s.id(), "x").value, (json{{"kind", "not_found"}, {"what", "термінал"}}));
  EXPECT_EQ(call("local_resize", {{"sessionId", s.id()}, {"cols", 80}, {"rows", 24}}).value,
            (json{{"kind", "not_found"}, {"what", "термінал"}}));
}

TEST_F(LocalCommands, AJobLeftRunningDoesNotHoldTheEnd) {
  auto s = open("bash");
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // The sleep inherits the terminal and keeps it open after bash has gone, so an end detected only
  // by the terminal closing would take 30 seconds. A bare exit passes on the status of echo, 0.
  ASSERT_TRUE(write(s.id(), "sleep 30 & echo bg=$!; exit\r").ok);
  ASSERT_TRUE(shows(s, "bg=[0-9]+")) << s.data->text();
  const auto t0 = std::chrono::steady_clock::now();
  // The 10 seconds only bound the wait; the requirement is the 3 seconds checked next.
  ASSERT_TRUE(eventually([&] { return !s.events->events().empty(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(s.events->events()[0]["exit_status"], 0);
  std::smatch m;
  // A named copy, because the match keeps iterators into the string it searched. The pid found is
  // used to end the sleep, which the shell left behind.
  const auto out = s.data->text();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("bg=([0-9]+)")));
  ::kill(std::stoi(m[1]), SIGKILL);
}

TEST_F(LocalCommands, ShellsThatEndAtOnceCloseOnceEachAndLeaveNoEntry) {
  // The shell may be gone before open has even answered, so the order of start, registration and
  // end can differ from run to run; many rounds give each order a chance.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    auto s = open("instant");
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(closed(s));
    // Waiting for the entry to go first leaves time for a wrong second event to show up in the
    // comparison below.
    ASSERT_TRUE(eventually([&] { return live().empty(); }));
    // Nothing more comes for it.
    EXPECT_EQ(s.events->events(), (std::vector<json>{{{"type", "closed"}, {"exit_status", 0}}}));
  }
}

TEST_F(LocalCommands, AnExitStatusThatCannotBeLearnedIsNullNotSuccess) {
  // With the children's end ignored the system reaps them itself: nobody can learn the code.
  auto old = ::signal(SIGCHLD, SIG_IGN);
  auto s = open("sh");
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "exit 0\r").ok);
  // Kept in a variable because a failing ASSERT returns at once and would skip restoring the
  // signal.
  const bool got = closed(s);
  ::signal(SIGCHLD, old);
  ASSERT_TRUE(got);
  EXPECT_EQ(s.events->events(), (std::vector<json>{{{"type", "closed"}, {"exit_status", nullptr}}}));
}

TEST_F(LocalCommands, AnUnknownShellFailsAndRegistersNothing) {
  // zsh is in the list file but has no program, BASH shows that case counts, and a path is not
  // taken as an id.
  for (const char* id : {"zsh", "BASH", "", "../bin/bash"}) {
    SCOPED_TRACE(id);
    auto s = open(id);
    EXPECT_FALSE(s.answer.ok);
    EXPECT_EQ(s.answer.value, kGone);
    EXPECT_TRUE(live().empty());
  }
  // Removed after it was listed.
  EXPECT_TRUE(call("local_shells").ok);
  // Lookup by id can answer from an earlier listing without looking at the disk, so the refusal
  // must hold even when the id is still known.
  std::filesystem::remove(instant);
  auto s = open("instant");
  EXPECT_EQ(s.answer.value, kGone);
}

TEST_F(LocalCommands, CloseEndsTheShellWithOneAndIsHarmlessAgain) {
  auto a = open("bash"), b = open("bash");
  ASSERT_TRUE(a.answer.ok && b.answer.ok);
  EXPECT_NE(a.id(), b.id());
  ASSERT_TRUE(write(a.id(), "echo ready\r").ok);
  // In the echo "ready" follows a space, so only the command's own output matches, and the shell
  // is known to be running before it is closed.
  ASSERT_TRUE(shows(a, "[\r\n]ready\r\n"));
  EXPECT_EQ(call("local_close", {{"sessionId", a.id()}}).value, nullptr);
  // Closing again, or closing an id that never existed, gives the same null as the first close,
  // and adds no event to the list compared below.
  EXPECT_EQ(call("local_close", {{"sessionId", a.id()}}).value, nullptr);
  EXPECT_EQ(call("local_close", {{"sessionId", "local-none"}}).value, nullptr);
  ASSERT_TRUE(closed(a));
  // A shell ended by close reports 1, whatever it was doing, which differs from the 0 of a plain
  // exit.
  EXPECT_EQ(a.events->events(), (std::vector<json>{{{"type", "closed"}, {"exit_status", 1}}}));
  EXPECT_EQ(write(a.id(), "x").value, (json{{"kind", "not_found"}, {"what", "термінал"}}));
  EXPECT_EQ(live(), std::vector<std::string>{b.id()});
  call("local_close", {{"sessionId", b.id()}});
  ASSERT_TRUE(closed(b));
}

TEST_F(LocalCommands, TheLockRefusesOpenAndTypingButNotResizeOrClose) {
  auto s = open("bash");
  ASSERT_TRUE(s.answer.ok);
  APP_LOCKED = true;
  const json locked = {{"kind", "invalid"}, {"message", "Zarn заблоковано"}};
  EXPECT_EQ(open("bash").answer.value, locked);
  EXPECT_EQ(write(s.id(), "x").value, locked);
  EXPECT_TRUE(call("local_shells").ok);
  EXPECT_TRUE(call("local_resize", {{"sessionId", s.id()}, {"cols", 90}, {"rows", 30}}).ok);
  EXPECT_TRUE(call("local_close", {{"sessionId", s.id()}}).ok);
  EXPECT_TRUE(closed(s));
  // Empty also means that the open refused under the lock registered no session.
  EXPECT_EQ(live(), std::vector<std::string>{});
}

TEST_F(LocalCommands, TheWipeClosesLocalShells) {
  auto s = open("bash");
  ASSERT_TRUE(s.answer.ok);
  ASSERT_TRUE(call("lock_wipe").ok);
  ASSERT_TRUE(closed(s));
  // The same status as after local_close.
  EXPECT_EQ(s.events->events()[0]["exit_status"], 1);
  EXPECT_TRUE(live().empty());
}

TEST_F(LocalCommands, APageThatFallsBehindStopsTheReadingUntilItCatchesUp) {
  // The last argument leaves acknowledging to the test, so unacknowledged output piles up.
  auto s = open("sh", 80, 24, false);
  ASSERT_TRUE(s.answer.ok);
  // Echo has to be off before the flood: its command line contains both an x and END, which would
  // spoil the exact count and the search below. READY is split by quotes so that the echo of this
  // line does not match.
  ASSERT_TRUE(write(s.id(), "stty -echo; printf 'REA''DY'\r").ok);
  ASSERT_TRUE(shows(s, "READY"));
  // Bytes already received count toward the mark but not toward the flood, so the limit below is
  // measured from here.
  const auto before = s.data->received();
  ASSERT_TRUE(write(s.id(), "head -c 4000000 /dev/zero | tr '\\0' x; echo; echo END\r").ok);
  ASSERT_TRUE(eventually([&] { return s.data->received() >= FlowControl::kHighMark; }));
  std::this_thread::sleep_for(300ms);  // time for more to arrive, which must not
  // One read beyond the mark at most (the prompt before the flood was never acknowledged).
  EXPECT_LE(s.data->received() - before, FlowControl::kHighMark + 16384);
  // END is printed after the four million characters, so its absence shows that the reading really
  // stopped midway.
  EXPECT_EQ(s.data->text().find("END"), std::string::npos);
  // The page parses everything it was given, again and again: the rest comes.
  ASSERT_TRUE(eventually([&] {
    // Acknowledges the running total, not the latest piece. It is repeated on each poll, because
    // the flood can reach the mark again after every release.
    s.data->ack(s.data->received());
    return s.data->text().find("\r\nEND\r\n") != std::string::npos;
  }));
  const auto out = s.data->text();
  // An exact count: pausing and resuming neither dropped nor repeated a byte.
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 4000000);
  call("local_close", {{"sessionId", s.id()}});
  ASSERT_TRUE(closed(s));
}

}  // namespace
}  // namespace zarn
