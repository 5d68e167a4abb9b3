// The reader of the agent watch stream (whole, split at every offset, byte by byte; malformed
// lines and files; its caps), the naming and events sent to the page, and the watch loop run
// for real by sh against a private tmux server while state files change.
#include "automation/agent_watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "automation/private_tmux.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The span points into `s` and copies nothing, so the string behind it must outlive the call that
// reads it.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Flattens an event to one line so that expected results can be plain strings. A missing message
// or kind prints as "null", and a name is added only when set, so an expected "F" line without "
// named" also checks that the parser left the name empty.
std::string shown(const AgentWatchEvent& e) {
  if (const auto* s = std::get_if<AgentSessionsEvent>(&e)) {
    std::string out = "S";
    for (const auto& n : s->names) out += " " + n;
    return out;
  }
  const auto& f = std::get<AgentFileEvent>(e);
  const AgentState& a = f.state;
  return "F " + f.file + " " + a.state + " " + std::to_string(a.at) + " " + a.message.value_or("null") + " " +
         a.kind.value_or("null") + (a.name.empty() ? "" : " named " + a.name);
}

// What one parser makes of `pieces` fed in order.
std::vector<std::string> parsed(const std::vector<std::string>& pieces) {
  // One parser takes all the pieces, so a line or file left open by one piece has to be carried
  // over to the next.
  AgentWatchParser parser;
  std::vector<std::string> out;
  for (const auto& p : pieces)
    for (const auto& e : parser.feed(bytes_of(p))) out.push_back(shown(e));
  return out;
}

// Needed for "ї", which takes two bytes in UTF-8; the string constructor that repeats a char can't
// hold it.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AgentWatchParser, GivesTheSameEventsWholeSplitAnywhereAndByteByByte) {
  // Besides two good files, the stream has an empty list ended by CRLF, a blank line inside a
  // file's content, a stray "x" between files, spaces around a file name and a session name with a
  // slash. The message's double space and its line break each come out as one space.
  const std::string stream =
      "S \r\n"
      "F zarn-a\n"
      "wait 1700000000\n"
      "{\"message\":\"ходжу  по\\nколу ї\",\"notification_type\":\"permission_prompt\"}\n"
      "\n"
      "E\n"
      "x\n"
      "F  m-0123  \n"
      "done -5\n"
      "{\"last_assistant_message\":\"готово\"}\n"
      "E\n"
      "S zarn-a bad/name zarn-b\n";
  const std::vector<std::string> expected = {
      "S",
      "F zarn-a wait 1700000000 ходжу по колу ї permission_prompt",
      "F m-0123 done -5 готово null",
      "S zarn-a zarn-b",
  };
  EXPECT_EQ(parsed({stream}), expected);
  // The range includes both ends, so an empty first or last piece is tried too. Some cuts fall
  // inside a two-byte Cyrillic letter, which must be joined again before the JSON is read.
  for (std::size_t at = 0; at <= stream.size(); ++at)
    ASSERT_EQ(parsed({stream.substr(0, at), stream.substr(at)}), expected) << "split at " << at;
  std::vector<std::string> bytes;
  for (const char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(parsed(bytes), expected);
}

TEST(AgentWatchParser, ReadsAStateFileOrDropsIt) {
  struct Case {
    std::string content;
    std::optional<std::string> event;
  };
  // The first line decides whether there is an event: a known lower-case state, then a whole
  // number that fits in 64 signed bits, so 9223372036854775808, one past the largest, drops the
  // file. Broken or odd JSON after it costs just the message and kind. A message is cut after 160
  // characters, not bytes: 200 "ї" are 400 bytes and become 160 letters and "…", while exactly 160
  // stay as they are. A message that is not a string gives way to last_assistant_message.
  const std::vector<Case> cases = {
      {"wait 1700000000\n{\"message\":\"a  b\\nc\"}", "wait 1700000000 a b c null"},
      {"  work   3  extra words\n", "work 3 null null"},
      {"end +5\nnot json", "end 5 null null"},
      {"end -9223372036854775808", "end -9223372036854775808 null null"},
      {"WAIT 1\n{}", std::nullopt},
      {"wait 1.5\n{}", std::nullopt},
      {"wait\n{}", std::nullopt},
      {"wait x\n{}", std::nullopt},
      {"wait +-1\n{}", std::nullopt},
      {"end 9223372036854775808", std::nullopt},
      {"sleep 1\n{}", std::nullopt},
      {"", std::nullopt},
      {"done 1\n{\"message\":\"" + std::string(200, 'a') + "\"}",
       "done 1 " + std::string(160, 'a') + "… null"},
      {"done 1\n{\"message\":\"" + std::string(160, 'a') + "\"}",
       "done 1 " + std::string(160, 'a') + " null"},
      {"done 1\n{\"message\":\"" + repeat("ї", 200) + "\"}", "done 1 " + repeat("ї", 160) + "… null"},
      {"done 1\n{\"message\":\" \\t a\\u00a0\\u00a0b \\r\\n\"}", "done 1 a b null"},
      {"done 1\n{\"last_assistant_message\":\"l\"}", "done 1 l null"},
      {"done 1\n{\"message\":5,\"last_assistant_message\":\"l\"}", "done 1 l null"},
      {"done 1\n{\"message\":\"m\",\"last_assistant_message\":\"l\"}", "done 1 m null"},
      {"wait 1\n{\"notification_type\":\"idle_prompt\"}", "wait 1 null idle_prompt"},
      {"wait 1\n{\"message\":null,\"notification_type\":7}", "wait 1 null null"},
      {"wait 1\n[\"message\"]", "wait 1 null null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The content is framed as the loop would send it, and a fresh parser per case keeps one bad
    // file from affecting the next.
    const auto got = parsed({"F f\n" + c.content + "\nE\n"});
    if (c.event)
      EXPECT_EQ(got, std::vector<std::string>{"F f " + *c.event});
    else
      EXPECT_EQ(got, std::vector<std::string>{});
  }
}

TEST(AgentWatchParser, ReadsLinesAsTheLoopWritesThem) {
  // A name of 32 characters is the longest accepted; the same name with one more "z" is left out
  // of the list.
  const std::string longest(32, 'z');
  // Between F and E, lines belong to the file even when they look like a new S or F, so that case
  // gives one event and no session list. A file whose E never comes gives nothing, and neither
  // does an E or a bare F with no file open.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"S zarn-a bad/name zarn-b\n", {"S zarn-a zarn-b"}},
      {"S\nS \n", {"S", "S"}},
      {"S zarn-a\r\n", {"S zarn-a"}},
      {"S " + longest + " " + longest + "z\n", {"S " + longest}},
      {"S zarn-\xff zarn-ok\n", {"S zarn-ok"}},
      {"E\nx\n\nhello\nF\n", {}},
      {"F a\nwork 1\nS zarn-x\nF b\nE\n", {"F a work 1 null null"}},
      {"F a\r\nwork 1\r\nE \r\nE\r\n", {"F a work 1 null null"}},
      {"F a\nwork 1\n", {}},
  };
  for (const auto& [stream, events] : cases) EXPECT_EQ(parsed({stream}), events) << stream;
}

TEST(AgentWatchParser, KeepsItsBuffersBounded) {
  // A file's content stops growing at 8,192 bytes, so the end of its JSON is lost.
  auto block = [](std::size_t pad) {
    // The padding sits between the message and the kind, so the size of `pad` decides whether the
    // end of the JSON still fits.
    return "F a\nwork 1\n{\"message\":\"m\",\n\"pad\":\"" + std::string(pad, 'x') +
           "\",\n\"notification_type\":\"late\"}\nE\n";
  };
  EXPECT_EQ(parsed({block(100)}), std::vector<std::string>{"F a work 1 m late"});
  // The cut JSON no longer parses, so even the message, which came before the cut, is lost. The
  // state and time survive because they are read from the first line.
  EXPECT_EQ(parsed({block(8200)}), std::vector<std::string>{"F a work 1 null null"});
  // A line still open past 65,536 bytes is thrown away; one that ends in the same message is read.
  EXPECT_EQ(parsed({"S zarn-lost " + std::string(65537, 'x'), "\nS zarn-b\n"}),
            std::vector<std::string>{"S zarn-b"});
  // This open line is 60,012 bytes, under the limit, so it is finished by the next piece. The long
  // run of "x" is then dropped as a name that is too long.
  EXPECT_EQ(parsed({"S zarn-kept " + std::string(60000, 'x'), "\nS zarn-b\n"}),
            (std::vector<std::string>{"S zarn-kept", "S zarn-b"}));
  EXPECT_EQ(parsed({"S zarn-whole " + std::string(70000, 'x') + "\n"}),
            std::vector<std::string>{"S zarn-whole"});
}

// An empty name and nullopt differ: the own file without an attach name is still reported, under
// "", while another shell's "m-" file is not reported at all. Files named after sessions keep
// their names whatever the attach name is.
TEST(AgentEventName, ShowsTheOwnFileUnderTheAttachNameAndHidesOtherShells) {
  const std::string own = "m-0123456789abcdef0123456789abcdef";
  struct Case {
    std::string file;
    std::optional<std::string> attach, name;
  };
  const std::vector<Case> cases = {
      {own, "zarn-claude", "zarn-claude"},
      {own, std::nullopt, ""},
      {"m-ffffffffffffffffffffffffffffffff", "zarn-claude", std::nullopt},
      {"m-shell", std::nullopt, std::nullopt},
      {"zarn-claude", std::nullopt, "zarn-claude"},
      {"zarn-codex-2", "zarn-claude", "zarn-codex-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_event_name(c.file, own, c.attach), c.name) << c.file;
}

// A missing message or kind is written as null and not left out, so the record has the same
// members in both cases.
TEST(AgentWatchEvents, AreThePagesRecords) {
  AgentState s{
      .name = "zarn-claude", .state = "wait", .at = 1700000000, .message = "Потрібен дозвіл", .kind = {}};
  EXPECT_EQ(agent_state_event(s).dump(),
            R"({"type":"agent_state","state":{"name":"zarn-claude","state":"wait","at":1700000000,)"
            R"("message":"Потрібен дозвіл","kind":null}})");
  s.message.reset();
  s.kind = "permission_prompt";
  EXPECT_EQ(agent_state_event(s).dump(),
            R"({"type":"agent_state","state":{"name":"zarn-claude","state":"wait","at":1700000000,)"
            R"("message":null,"kind":"permission_prompt"}})");
  EXPECT_EQ(agent_sessions_event({"zarn-a", "zarn-b"}).dump(),
            R"({"type":"agent_sessions","names":["zarn-a","zarn-b"]})");
  EXPECT_EQ(agent_sessions_event({}).dump(), R"({"type":"agent_sessions","names":[]})");
}

TEST(AgentWatchScript, HoldsNoSingleQuote) { EXPECT_EQ(agent_watch_script().find('\''), std::string::npos); }

// The loop run by sh with a home and a tmux server of the test's own; its output, read as it
// grows, goes through the parser.
TEST(AgentWatchScript, ReportsNewAndChangedFilesAndTheProgramsTmuxSessions) {
  if (!test::PrivateTmux::available()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  test::PrivateTmux tmux;
  const fs::path agents = dir.path() / "home" / ".zarn" / "agents";
  fs::create_directories(agents / "sub");
  test::write_file(agents / "zarn-x", "work 100\n{\"message\":\"first\"}");
  test::write_file(agents / "m-abc", "wait 5\n{}");
  // Not state files: a file being written, a bad name, a link, a folder and a FIFO that would
  // block a reader.
  test::write_file(agents / "zarn-y.tmp", "work 1\n");
  test::write_file(agents / "bad.name", "work 1\n");
  // The target is relative to the link's own folder, so the link leads to a good state file; a
  // loop that followed it would report that content again as zarn-link.
  fs::create_symlink("zarn-x", agents / "zarn-link");
  ASSERT_EQ(::mkfifo((agents / "zarn-pipe").c_str(), 0600), 0);

  const fs::path out = dir.path() / "out";
  // TMUX_TMPDIR is where tmux looks for its socket, and TMUX is blanked so that a test started
  // inside tmux does not pass its own server on to the loop.
  test::ChildProcess loop({"sh", "-c", agent_watch_script()},
                          {{"HOME", (dir.path() / "home").string()},
                           {"TMUX_TMPDIR", tmux.folder().string()},
                           {"TMUX", ""},
                           {"TMUX_PANE", ""}},
                          out);
  AgentWatchParser parser;
  std::size_t read = 0;
  std::vector<std::string> events;
  // Feeds what the loop printed since the last look; how often `event` was seen so far.
  auto count = [&](const std::string& event) {
    // The whole file is read again each time, but only the part after `read` is fed. The parser
    // keeps an unfinished line itself, and feeding old bytes twice would double the events.
    const std::string text = test::read_file(out);
    for (const auto& e : parser.feed(bytes_of(std::string_view(text).substr(read))))
      events.push_back(shown(e));
    read = text.size();
    return std::ranges::count(events, event);
  };

  // The first pass prints its files before the session list, so once "S" is seen the first content
  // of zarn-x has been reported and may be replaced.
  ASSERT_TRUE(test::eventually([&] { return count("S") == 1; })) << testing::PrintToString(events);
  test::write_file(agents / "zarn-x.tmp", "done 200\n{\"message\":\"second\"}");
  // The rename swaps the full content in at once, so the loop can't catch zarn-x half written.
  fs::rename(agents / "zarn-x.tmp", agents / "zarn-x");
  ASSERT_TRUE(test::eventually([&] { return count("F zarn-x done 200 second null") == 1; }))
      << testing::PrintToString(events);

  // This session starts before zarn-a, so it is already running when the list "S zarn-a" arrives
  // without it.
  ASSERT_TRUE(tmux.run({"new-session", "-d", "-s", "other", "sleep", "600"}));
  ASSERT_TRUE(tmux.run({"new-session", "-d", "-s", "zarn-a", "sleep", "600"}));
  ASSERT_TRUE(test::eventually([&] { return count("S zarn-a") == 1; })) << testing::PrintToString(events);
  // Several passes went by: each file was reported once per content, each list once.
  EXPECT_EQ(events, (std::vector<std::string>{"F m-abc wait 5 null null", "F zarn-x work 100 first null", "S",
                                              "F zarn-x done 200 second null", "S zarn-a"}));
}

}  // namespace
}  // namespace zarn
