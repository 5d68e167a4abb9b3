// The pieces of a multi-host run that need no server: the output tail, the events' shape,
// the checks of a run, the registry of running runs and the gate's order.
#include "automation/multi_exec.hpp"

#include <gtest/gtest.h>

#include <set>

#include "automation/host_exec.hpp"
#include "core/runtime.hpp"
#include "support/eventually.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Calls the helpers behind a multi-host run directly, mostly from tables whose rows SCOPED_TRACE
// names on failure. Tail cases push text as bytes, piece by piece, and read it back. Event cases
// compare the dumped JSON as one string, so key order counts as much as values. The gate case
// alone needs other threads: its coroutines report through a mutex-guarded list that the test
// polls.
std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Makes each letter depend on its position, so a lost or misplaced piece shows. Steps of 7 visit
// all 26 letters in a row, and i / 26 shifts the next row by one: positions 0, 1 and 26 give 'a',
// 'h' and 'b'. The pattern repeats only after 676 letters.
std::string numbered(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  return s;
}

TEST(OutputTail, KeepsTheLastBytesHoweverTheyCome) {
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t chunk;
  };
  const Case cases[] = {
      {"nothing", 0, 1},
      {"exactly the limit at once", kOutputTailLimit, kOutputTailLimit},
      {"exactly the limit in pieces", kOutputTailLimit, 4096},
      {"300,000 bytes in 32 KiB chunks", 300'000, 32 * 1024},
      {"300,000 bytes at once", 300'000, 300'000},
      {"one byte over in odd chunks", kOutputTailLimit + 1, 999},
      {"three times around", 3 * kOutputTailLimit + 17, 65'521},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = numbered(c.total);
    OutputTail tail;
    for (std::size_t at = 0; at < all.size(); at += c.chunk) {
      // substr shortens the last piece: 300,000 bytes in chunks of 32,768 make nine full ones and
      // a tenth of 5,088.
      const auto piece = bytes_of(std::string_view(all).substr(at, c.chunk));
      push_output_tail(tail, piece);
    }
    const std::size_t kept = std::min(c.total, kOutputTailLimit);
    EXPECT_EQ(output_tail_text(tail), all.substr(all.size() - kept));
    EXPECT_EQ(tail.truncated, c.total > kOutputTailLimit);
    EXPECT_LE(tail.ring.capacity(), kOutputTailLimit + 64 * 1024) << "the ring never grows past the tail";
  }
}

TEST(OutputTail, BrokenCharactersBecomeReplacements) {
  OutputTail tail;
  // A two-byte letter cut in half by the limit, then a byte no UTF-8 text has.
  std::string first = "\xd0\x96";
  // Two bytes and limit - 2 letters fill the tail exactly. The single byte pushed next drives out
  // 0xd0 and leaves 0x96 at the front without its lead byte.
  first += std::string(kOutputTailLimit - 2, 'x');
  push_output_tail(tail, bytes_of(first));
  push_output_tail(tail, bytes_of("\xff"));
  const std::string text = output_tail_text(tail);
  EXPECT_TRUE(
      text.starts_with("\xef\xbf\xbd"
                       "x"))
      << text.substr(0, 8);
  EXPECT_TRUE(text.ends_with("x\xef\xbf\xbd"));
  EXPECT_TRUE(tail.truncated);
}

TEST(ExitSignalName, TwelveAsTheyAreTheRestCustom) {
  for (const char* name :
       {"ABRT", "ALRM", "FPE", "HUP", "ILL", "INT", "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"})
    EXPECT_EQ(exit_signal_name(name), name);
  EXPECT_EQ(exit_signal_name("USR2"), "Custom(\"USR2\")");
  EXPECT_EQ(exit_signal_name("WINCH"), "Custom(\"WINCH\")");
  EXPECT_EQ(exit_signal_name(""), "Custom(\"\")");
}

TEST(ExecEvents, KeysComeInThePagesOrder) {
  ExecResult r;
  r.exit = 3;
  r.output = "out";
  EXPECT_EQ(exec_done_event("h1", r, 12).dump(),
            R"({"type":"done","host_id":"h1","exit":3,"signal":null,"output":"out","truncated":false,)"
            R"("timed_out":false,"cancelled":false,"ms":12})");
  // exit and signal keep their keys and turn null when unset, so a reader finds both in either
  // outcome.
  r.exit.reset();
  r.signal = "HUP";
  r.truncated = r.timed_out = r.cancelled = true;
  EXPECT_EQ(exec_done_event("h1", r, 0).dump(),
            R"({"type":"done","host_id":"h1","exit":null,"signal":"HUP","output":"out","truncated":true,)"
            R"("timed_out":true,"cancelled":true,"ms":0})");
  EXPECT_EQ(exec_started_event("h2").dump(), R"({"type":"started","host_id":"h2"})");
  EXPECT_EQ(exec_finished_event().dump(), R"({"type":"finished"})");

  AppError unknown = AppError::of(AppError::Kind::unknown_host_key);
  unknown.pending_id = "p";
  unknown.host = "127.0.0.1";
  unknown.port = 22;
  unknown.algorithm = "ssh-ed25519";
  unknown.fingerprint = "SHA256:x";
  AppError changed = AppError::of(AppError::Kind::host_key_changed);
  changed.host = "h";
  changed.port = 2;
  changed.algorithm = "a";
  changed.fingerprint = "f";
  changed.known_fingerprints = {"k"};
  AppError untrusted = AppError::of(AppError::Kind::proxy_command_untrusted);
  untrusted.host_id = "i";
  untrusted.name = "n";
  untrusted.command = "c";
  // Each kind writes only its own fields: a changed key has no pending_id but adds
  // known_fingerprints as an array.
  const std::pair<AppError, const char*> errors[] = {
      {unknown,
       R"({"kind":"unknown_host_key","pending_id":"p","host":"127.0.0.1","port":22,"algorithm":"ssh-ed25519","fingerprint":"SHA256:x"})"},
      {changed,
       R"({"kind":"host_key_changed","host":"h","port":2,"algorithm":"a","fingerprint":"f","known_fingerprints":["k"]})"},
      {untrusted, R"({"kind":"proxy_command_untrusted","host_id":"i","name":"n","command":"c"})"},
      {AppError::connection_error("m"), R"({"kind":"connection","message":"m"})"},
      {AppError::not_found_error("w"), R"({"kind":"not_found","what":"w"})"},
      {AppError::of(AppError::Kind::cancelled), R"({"kind":"cancelled"})"},
  };
  for (const auto& [error, text] : errors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(exec_failed_event("h", error, 5).dump(),
              std::string(R"({"type":"failed","host_id":"h","error":)") + text + R"(,"ms":5})");
  }
}

TEST(MultiExecCheck, RefusesInOrder) {
  // The lists repeat one id, and 50 pass while 51 do not, so entries are counted without merging
  // duplicates.
  const std::vector<std::string> one{"a"}, none, many(51, "a"), fifty(50, "a");
  const std::string longest(kMultiExecCommandLimit, 'x');
  std::string cyrillic;  // two bytes a letter: exactly the limit
  for (std::size_t i = 0; i < kMultiExecCommandLimit / 2; ++i) cyrillic += "ї";
  struct Case {
    std::string command;
    const std::vector<std::string>* ids;
    std::optional<std::string> refusal;  // none: accepted
  };
  // Rows wrong in two ways fix the order: a blank or long command with 51 hosts reports the
  // command, not the hosts. Length is taken in bytes after trimming, so spaces around a command of
  // exactly the limit cost nothing.
  const Case cases[] = {
      {" \t\r\n\u00a0", &many, "Введіть команду"},
      {"\u2003", &one, "Введіть команду"},
      {" " + longest + "x ", &many, "Команда задовга"},
      {"  " + longest + "\n", &one, std::nullopt},
      {cyrillic, &one, std::nullopt},
      {cyrillic + "x", &one, "Команда задовга"},
      {"uptime", &none, "Оберіть від 1 до 50 хостів"},
      {"uptime", &many, "Оберіть від 1 до 50 хостів"},
      {"uptime", &fifty, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 20));
    auto checked = multi_exec_check(c.command, *c.ids);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), AppError::invalid_error(*c.refusal));
    } else {
      ASSERT_TRUE(checked) << checked.error().message;
      // The accepted value is the trimmed command, not the text as typed.
      EXPECT_EQ(*checked, trim(c.command));
    }
  }
}

TEST(MultiExecTimeout, ClampsToFiveSecondsAndAnHour) {
  // The largest value has to be clamped while still unsigned: turned into a signed 64-bit number
  // first, it would be -1 and come out as 5.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 5}, {4, 5}, {5, 5}, {60, 60}, {3600, 3600}, {3601, 3600}, {100'000, 3600}, {UINT64_MAX, 3600}};
  for (auto [given, kept] : cases) EXPECT_EQ(multi_exec_timeout(given).count(), kept) << given;
}

TEST(MultiExecRuns, AnEndingRunTakesOutOnlyItsOwnEntry) {
  MultiExecRuns runs;
  auto first = runs.insert("r");
  auto second = runs.insert("r");
  // The takeover closes the older run's signal and leaves the newer one open.
  EXPECT_TRUE(first->get().closed);
  // Being replaced is not a cancel: the older run sees closed without stop, and can tell the two
  // apart.
  EXPECT_FALSE(first->get().stop);
  EXPECT_FALSE(second->get().closed);
  // The older run ends: the newer entry stays, still open and still stoppable.
  runs.remove("r", first);
  // remove needs the signal as well as the id. By id alone, the older run's ending would drop the
  // newer run and leave it beyond the reach of cancel.
  EXPECT_TRUE(runs.contains("r"));
  EXPECT_FALSE(second->get().closed);
  runs.cancel("r");
  EXPECT_TRUE(second->get().stop);
  EXPECT_FALSE(first->get().stop);
  runs.remove("r", second);
  EXPECT_FALSE(runs.contains("r"));
  EXPECT_TRUE(second->get().closed);
  // Gone, or never there: nothing to do.
  runs.cancel("r");
  runs.cancel("never there");
}

TEST(AdmissionGate, PermitsGoInTheOrderAsked) {
  Runtime runtime(2, 1);
  auto gate = std::make_shared<AdmissionGate>(2);
  std::mutex mutex;
  std::vector<int> admitted;
  // Filled before the first task is spawned, so tasks index it without the mutex.
  std::vector<std::shared_ptr<StopSignal>> release;
  std::atomic<int> ended{0};
  // Places taken in order here; the tasks start in the opposite order.
  std::vector<std::pair<ExecStrand, std::shared_ptr<AdmissionGate::Place>>> places;
  for (int i = 0; i < 6; ++i) {
    ExecStrand strand = asio::make_strand(runtime.executor());
    places.emplace_back(strand, gate->line_up(std::make_shared<Waker>(strand)));
    release.push_back(std::make_shared<StopSignal>());
  }
  // If the order came from reaching admitted() instead of line_up(), the late numbers could get in
  // first and the checks below would fail.
  for (int i = 5; i >= 0; --i) {
    auto [strand, place] = places[i];
    // i and place are copied into the closure because they end with this pass of the loop, while
    // the coroutine lives on. What is captured by reference belongs to the whole test.
    asio::co_spawn(
        strand,
        [&, i, place]() -> asio::awaitable<void> {
          // The permit is held by this local, so it goes back when the coroutine finishes, after
          // its release signal.
          auto permit = co_await gate->admitted(place);
          {
            // Tasks run on separate strands and may record at the same time. The block ends before
            // the wait below, so the lock is not held across a suspension.
            std::lock_guard lock(mutex);
            admitted.push_back(i);
          }
          // Held until the test lets this one go.
          const auto id = release[i]->subscribe(place->waker);
          while (!release[i]->get().stop) co_await place->waker->sleep();
          // The waker also serves the place in the line, so the loop above reads stop again after
          // each wake instead of taking the wake itself as the release.
          release[i]->unsubscribe(id);
          ++ended;
        },
        asio::detached);
  }
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return admitted;
  };
  ASSERT_TRUE(test::eventually([&] { return seen().size() == 2; }, 10s));
  const auto first = seen();
  // Compared as a set, since the first two tasks hold permits together and may record in either
  // order.
  EXPECT_EQ(std::set<int>(first.begin(), first.end()), (std::set<int>{0, 1})) << "two permits, the first two";
  // Each permit given back goes to the longest waiter.
  for (int i = 0; i < 4; ++i) {
    release[i]->send();
    ASSERT_TRUE(test::eventually([&] { return seen().size() == static_cast<std::size_t>(3 + i); }, 10s));
    // Only one permit is free at a time here, which makes the order exact: releasing task 0 brings
    // the count to 3 with task 2 last, and releasing task 3 brings it to 6 with task 5 last.
    EXPECT_EQ(seen().back(), 2 + i);
  }
  release[4]->send();
  release[5]->send();
  EXPECT_TRUE(test::eventually([&] { return ended.load() == 6; }, 10s));
}

}  // namespace
}  // namespace zarn
