// Runs of one command on many saved hosts against a real OpenSSH server on this machine: the
// refusals, what a command leaves, the gate of eight, stops, a run id used again, time-outs,
// strict host keys, fifty hosts at once, and servers that flood or never answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "automation/host_exec.hpp"
#include "automation/multi_exec.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::SshdPeer;

// Reads to the end of the stream without asking for a size, which suits files under /proc, whose
// reported size is zero. A file that cannot be opened gives an empty string, so a process that
// ended in the meantime simply matches nothing in runs_a.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A run as the page starts it: onEvent is channel 1 of its port.
struct MultiRun {
  // Shared with the dispatcher, which gets its own pointer to the same port: the run records its
  // events and its answer there while the test reads them.
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();

  // Starts the run and does not wait for its end, so a test can hold two runs at once or stop one
  // halfway. The result is collected later with wait().
  MultiRun(test::Program& program, const std::string& run_id, const std::vector<std::string>& host_ids,
           const std::string& command, std::uint64_t timeout) {
    program.dispatcher.dispatch("multi_exec",
                                {{"runId", run_id},
                                 {"hostIds", host_ids},
                                 {"command", command},
                                 {"timeoutSecs", timeout},
                                 {"onEvent", "__CHANNEL__:1"}},
                                port);
  }
  // Returns what has arrived so far. A run that was refused may never have made its channel, and
  // that reads as an empty list.
  std::vector<json> events() const {
    auto ch = port->made_channel(1);
    return ch ? ch->events() : std::vector<json>{};
  }
  // Takes a new snapshot on each call, so it can be polled while the run is still going.
  std::size_t count(const std::string& type) const {
    std::size_t n = 0;
    for (const auto& e : events()) n += e["type"] == type;
    return n;
  }
  // The answer, which comes after "finished".
  test::RecordingPort::Answer wait(std::chrono::milliseconds limit = 120s) const {
    // With no answer in time this records a failure and returns an answer that is not ok. A
    // caller's ASSERT on `ok` then stops the test in the normal way, and no empty optional is
    // read.
    auto a = port->wait(limit);
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : test::RecordingPort::Answer{false, "no answer"};
  }
  // The last event of `host_id`.
  json last_of(const std::string& host_id) const {
    // Stays null when the host has no event at all, which the stop test uses to show that a
    // waiting host never began.
    json last;
    // The lookup has a default because "finished" carries no host_id, and indexing a const JSON
    // object with a missing key is not allowed.
    for (const auto& e : events())
      if (e.value("host_id", "") == host_id) last = e;
    return last;
  }
};

// The pid a command printed first ("echo $$; exec sleep 30"): the test ends it, since the
// server leaves a command without a terminal running after its channel goes.
void end_printed_pid(const json& done) {
  const std::string out = done.value("output", "");
  // atoi stops at the line break after the pid and gives 0 for empty output or text that is not a
  // number.
  const auto pid = std::atoi(out.c_str());
  // The bound matters: a pid of 0 would send the signal to the test's own process group, and 1 is
  // the system's first process.
  if (pid > 1) ::kill(pid, SIGKILL);
}

long rss_kib() { return test::resident_kib(); }

// Gives each test one server, one saved host and a baseline of open descriptors. TearDown compares
// against that baseline, so each test that ends normally is also a leak test for both sides of its
// connections.
class MultiExecPeer : public test::SshdPeerTest {
 protected:
  SshdPeer::Options peer_options() override {
    SshdPeer::Options o;
    // The raised limits keep the server from turning away connections when fifty hosts, all of
    // them this one server, are opened in quick succession. The AcceptEnv pattern lets ZARN_T
    // through and leaves NOPE_T refused, which the test of host variables depends on.
    o.extra_config = {"AcceptEnv ZARN_*", "MaxStartups 200", "MaxSessions 200", "PasswordAuthentication yes"};
    return o;
  }
  void SetUp() override {
    // The lock is a global that outlives the fixture. It is cleared here and again in TearDown, so
    // a test that stops while it is set cannot lock the tests after it.
    APP_LOCKED = false;
    SshdPeerTest::SetUp();
    // There may be no server to test against. SetUp then leaves the rest undone, and for the same
    // reason each test body begins with this check.
    if (!peer_) return;
    host_ = program_.save_peer_host(*peer_);
    // One run first: the runtime starts its connection threads, with their descriptors, on
    // the first connection and keeps them.
    MultiRun warm(program_, "warm", {host_}, "true", 60);
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a host
    // that cannot be reached.
    ASSERT_TRUE(warm.wait().ok);
    ASSERT_TRUE(eventually([&] { return server_children() == 0; }));
    // Counted only after the server has no connection left, so that the descriptors of the first
    // run's own connection are less likely to raise the baseline and hide a leak.
    descriptors_before_ = test::open_descriptor_count();
  }
  void TearDown() override {
    APP_LOCKED = false;
    // After a fatal failure the body was left early and its runs may still be going. Counting
    // leftovers then would only add misleading failures.
    if (!peer_ || HasFatalFailure()) return;
    // Every connection is gone on both sides.
    EXPECT_TRUE(eventually([&] { return server_children() == 0; }));
    // Polled, because closing goes on for a while after the answer. Fewer descriptors than before
    // is fine; only more counts as a leak.
    EXPECT_TRUE(eventually([&] { return test::open_descriptor_count() <= descriptors_before_; }, 10s))
        << test::open_descriptor_count() << " descriptors, " << descriptors_before_ << " before";
  }

  // Another saved key host for the peer.
  std::string another_host(const std::string& name, json extra = json::object()) {
    json input = test::Program::key_host_input(*peer_, static_cast<std::uint16_t>(peer_->port()), name);
    // Keys in `extra` replace those of the standard input, so a caller can add variables or turn
    // the key host into a password host.
    input.update(extra);
    auto saved = program_.call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    // If saving failed, the id is an empty string and the expectation above has already recorded
    // why.
    return saved.value.value("id", "");
  }
  std::vector<std::string> hosts(std::size_t n, const std::string& prefix) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(another_host(prefix + std::to_string(i)));
    return ids;
  }
  // Processes of the server besides its listener: connections and their commands.
  std::size_t server_children() { return peer_->processes().size() - 1; }
  bool runs_a(const std::string& what) {
    for (pid_t p : peer_->processes()) {
      std::string line = read_text("/proc/" + std::to_string(p) + "/cmdline");
      // The arguments in cmdline are separated by zero bytes. Turning them into spaces lets a
      // caller look for `sleep 32` and tell it from `sleep 31`.
      std::replace(line.begin(), line.end(), '\0', ' ');
      // Only the start of the line is compared. The shell that was given `echo $$; exec sleep 30`
      // has the word sleep in its arguments too, but it matches only once exec has turned it into
      // sleep.
      if (line.starts_with(what)) return true;
    }
    return false;
  }

  test::Program program_;
  // The highest count of open descriptors that TearDown accepts, taken after the warm-up run.
  std::size_t descriptors_before_ = 0;
  std::string host_;
};

TEST_F(MultiExecPeer, RefusalsComeInOrderAndSendNothing) {
  if (!peer_) return;
  // 51 copies of one host are one more than allowed. Copies are enough because the limit goes by
  // the length of the list, not by different hosts.
  const std::vector<std::string> one{host_}, none, many(51, host_);
  struct Case {
    bool locked;
    std::string command;
    const std::vector<std::string>* ids;
    const char* message;
  };
  // The first three rows break more than one rule, so the message shows which check comes first:
  // the lock, then a blank command, then its length, then the number of hosts. The first row is
  // locked, blank and without hosts, and must still report the lock.
  const Case cases[] = {
      {true, " \n ", &none, "Zarn заблоковано"},
      {false, " \n\t ", &many, "Введіть команду"},
      {false, " " + std::string(kMultiExecCommandLimit + 1, 'a') + " ", &many, "Команда задовга"},
      {false, "echo ok", &none, "Оберіть від 1 до 50 хостів"},
      {false, "echo ok", &many, "Оберіть від 1 до 50 хостів"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    APP_LOCKED = c.locked;
    MultiRun run(program_, "refused", *c.ids, c.command, 60);
    auto answer = run.wait();
    // Unlocked as soon as the answer is in, ahead of the expectations, so that the lock covers
    // only the run being tested.
    APP_LOCKED = false;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (json{{"kind", "invalid"}, {"message", c.message}}));
    EXPECT_TRUE(run.events().empty()) << json(run.events());
    // A refused run must leave no entry under its id; one left behind would never be taken out by
    // a run's end.
    EXPECT_FALSE(multi_exec_runs().contains("refused"));
  }
}

TEST_F(MultiExecPeer, TheLongestCommandRunsOnFiftyCopiesOfOneHost) {
  if (!peer_) return;
  std::string command = "echo ok #";
  // The filler stands behind `#`, so the shell takes it as a comment and the output is still just
  // `ok`. `echo ok #` is 9 characters, and x's fill up the rest to exactly the limit.
  command += std::string(kMultiExecCommandLimit - command.size(), 'x');
  // With two spaces in front and a line break behind, the text sent is three characters over the
  // limit. That it is accepted shows that the blanks are removed before the length is checked.
  MultiRun run(program_, "longest", std::vector<std::string>(50, host_), "  " + command + "\n", 60);
  auto answer = run.wait();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.is_null());
  const auto events = run.events();
  // 50 "started", 50 "done" and one "finished" make 101 events. A host listed twice is run twice
  // and not merged.
  ASSERT_EQ(events.size(), 101u) << json(events);
  // All the copies share one host id, so last_of could not tell them apart; the outputs are
  // checked event by event instead.
  for (const auto& e : events) {
    if (e["type"] == "done") {
      EXPECT_EQ(e["output"], "ok\n") << e;
    }
  }
  EXPECT_EQ(run.count("done"), 50u);
  EXPECT_EQ(events.back(), (json{{"type", "finished"}}));
}

TEST_F(MultiExecPeer, WhatTheCommandLeaves) {
  if (!peer_) return;
  const std::string custom = "Custom(\"USR2\")";
  struct Case {
    const char* command;
    // Kept as JSON because each of them is either a value or null: a command that exits has no
    // signal, and one ended by a signal has no exit code.
    json exit, signal;
    std::string output;  // "" with `size` set: only the size and the end are checked
    std::size_t size;
    bool truncated;
  };
  // The sleeps keep the parts from stdout and stderr in a known order. The byte 377 (octal) is not
  // UTF-8 and comes back as the three-byte replacement character; its literal is split in two so
  // that the following `b` is not read as another hex digit. In the last two rows 300,001 bytes
  // are over the limit and keep their end, so the final `z` survives, while 204,800 bytes fit
  // exactly and are not marked as cut.
  const Case cases[] = {
      {"exit 3", 3, nullptr, "", 0, false},
      {"true", 0, nullptr, "", 0, false},
      {"kill -HUP $$", nullptr, "HUP", "", 0, false},
      {"kill -USR2 $$", nullptr, custom, "", 0, false},
      {"printf out; sleep 0.3; printf err >&2; sleep 0.3; printf more", 0, nullptr, "outerrmore", 0, false},
      {"printf 'a\\377b'; exit 1", 1, nullptr,
       "a\xef\xbf\xbd"
       "b",
       0, false},
      {"head -c 300000 /dev/zero | tr '\\0' a; printf z", 0, nullptr, "", kOutputTailLimit, true},
      {"head -c 204800 /dev/zero | tr '\\0' b", 0, nullptr, "", kOutputTailLimit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The same run id serves row after row. That is fine here because each run has ended before
    // the next one starts.
    MultiRun run(program_, "leaves", {host_}, c.command, 60);
    ASSERT_TRUE(run.wait().ok);
    const json done = run.last_of(host_);
    ASSERT_EQ(done["type"], "done") << done;
    EXPECT_EQ(done["exit"], c.exit);
    EXPECT_EQ(done["signal"], c.signal);
    EXPECT_EQ(done["truncated"], c.truncated);
    EXPECT_EQ(done["timed_out"], false);
    EXPECT_EQ(done["cancelled"], false);
    const std::string out = done["output"];
    // A size of zero means the row gives its output in full. For the long outputs the size and the
    // last byte are enough to show that the tail was kept and not the beginning.
    if (c.size) {
      EXPECT_EQ(out.size(), c.size);
      EXPECT_EQ(out.back(), c.truncated ? 'z' : 'b');
    } else {
      EXPECT_EQ(out, c.output);
    }
  }
}

TEST_F(MultiExecPeer, HostVariablesAreOfferedFirst) {
  if (!peer_) return;
  const auto accepted =
      another_host("env", {{"env", json::array({json{{"name", "ZARN_T"}, {"value", "v 1"}}})}});
  const auto refused =
      another_host("noenv", {{"env", json::array({json{{"name", "NOPE_T"}, {"value", "x"}}})}});
  // The output shows both variables around a colon, so one command tells for each host which of
  // the two arrived.
  MultiRun run(program_, "env", {accepted, refused}, "echo \"$ZARN_T:$NOPE_T\"", 60);
  ASSERT_TRUE(run.wait().ok);
  // The value contains a space and must arrive whole, as `v 1`, without being split into words on
  // the way.
  EXPECT_EQ(run.last_of(accepted)["output"], "v 1:\n") << run.last_of(accepted);
  // The server refused the variable; the command ran all the same.
  EXPECT_EQ(run.last_of(refused)["output"], ":\n") << run.last_of(refused);
}

TEST_F(MultiExecPeer, TheNinthHostBeginsOnlyAfterAnEarlierOneEnded) {
  if (!peer_) return;
  const auto ids = hosts(9, "gate");
  // The half second keeps the first hosts busy long enough to overlap, so the gate really fills
  // up.
  MultiRun run(program_, "nine", ids, "sleep 0.5; echo x", 60);
  ASSERT_TRUE(run.wait().ok);
  const auto events = run.events();
  // The loop below replays the events in order: "started" adds one busy host, "done" or "failed"
  // takes one away, and `most` keeps the highest count seen.
  std::size_t busy = 0, most = 0, started = 0;
  std::optional<std::size_t> first_end, ninth_start;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& type = events[i]["type"];
    if (type == "started") {
      most = std::max(most, ++busy);
      if (++started == 9) ninth_start = i;
    } else if (type == "done" || type == "failed") {
      --busy;
      if (!first_end) first_end = i;
    }
  }
  // Exactly eight, not at most eight: a gate that let fewer hosts through would fail here too.
  EXPECT_EQ(most, 8u);
  ASSERT_TRUE(first_end && ninth_start) << json(events);
  // These are positions in the list of events, not times, so the comparison does not depend on a
  // clock.
  EXPECT_GT(*ninth_start, *first_end) << json(events);
  EXPECT_EQ(run.count("done"), 9u);
  EXPECT_EQ(events.back()["type"], "finished");
}

// A port that takes connections and never says a word: connects hang there.
class SilentListener {
 public:
  // Binds to port 0 on loopback, so the kernel picks a free port, and reads it back with
  // getsockname. Nothing ever calls accept: the kernel completes the TCP handshake from the
  // backlog by itself, so a client connects and then waits for a greeting that does not come.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(MultiExecPeer, AStopDuringConnectsEndsTheConnectingAndDropsTheWaiting) {
  if (!peer_) return;
  SilentListener silent;
  std::vector<std::string> ids;
  // Twelve hosts are eight to fill the gate and four that wait behind it, so a single stop meets
  // both states.
  for (int i = 0; i < 12; ++i) {
    auto input = test::Program::key_host_input(*peer_, silent.port(), "mute" + std::to_string(i));
    auto saved = program_.call("save_host", {{"input", input}});
    ASSERT_TRUE(saved.ok) << saved.value;
    ids.push_back(saved.value["id"]);
  }
  MultiRun run(program_, "stop-connects", ids, "echo never", 60);
  // The stop must come after all eight have begun, or some of them would still count as waiting
  // and report nothing.
  ASSERT_TRUE(eventually([&] { return run.count("started") == 8; }, 30s)) << json(run.events());
  const auto stopped_at = std::chrono::steady_clock::now();
  auto cancel = program_.call("multi_exec_cancel", {{"runId", "stop-connects"}});
  ASSERT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());
  auto answer = run.wait(30s);
  ASSERT_TRUE(answer.ok) << answer.value;
  // Well before the connects' own deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
  const auto events = run.events();
  EXPECT_EQ(run.count("started"), 8u);
  // A set of ids, so that its size shows eight different hosts failing and not one host reporting
  // several times.
  std::set<std::string> failed;
  for (const auto& e : events)
    if (e["type"] == "failed") {
      EXPECT_EQ(e["error"], (json{{"kind", "cancelled"}})) << e;
      failed.insert(e["host_id"]);
    }
  EXPECT_EQ(failed.size(), 8u);
  // The last four hosts have no event at all: a waiting host is dropped silently, without
  // "started" and without "failed".
  for (std::size_t i = 8; i < ids.size(); ++i) EXPECT_TRUE(run.last_of(ids[i]).is_null()) << ids[i];
  EXPECT_EQ(events.back(), (json{{"type", "finished"}}));
  EXPECT_EQ(run.count("done"), 0u);
  // Stopping again, or stopping a run nobody knows, answers null and changes nothing.
  for (const char* id : {"stop-connects", "no-such-run"}) {
    auto again = program_.call("multi_exec_cancel", {{"runId", id}});
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());
  }
}

TEST_F(MultiExecPeer, AStopWhileTheCommandRunsKeepsWhatItPrinted) {
  if (!peer_) return;
  // exec replaces the shell with sleep under the same pid, so the number printed by `echo $$` is
  // the one that end_printed_pid has to end later.
  MultiRun run(program_, "stop-running", {host_}, "echo $$; exec sleep 30", 60);
  // Once sleep is seen the echo before it has run, so the stop falls after the command has printed
  // something.
  ASSERT_TRUE(eventually([&] { return runs_a("sleep"); }, 30s));
  ASSERT_TRUE(program_.call("multi_exec_cancel", {{"runId", "stop-running"}}).ok);
  ASSERT_TRUE(run.wait(30s).ok);
  const json done = run.last_of(host_);
  // Done before the ASSERT below, so that the leftover sleep is ended even if the test stops
  // there. TearDown waits for the server to have no processes besides its listener.
  end_printed_pid(done);
  ASSERT_EQ(done["type"], "done") << done;
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["timed_out"], false);
  EXPECT_EQ(done["exit"], nullptr);
  // A number above 1 shows that the pid printed before the stop was kept in the result.
  EXPECT_GT(std::atoi(done["output"].get<std::string>().c_str()), 1) << done;
}

TEST_F(MultiExecPeer, ARunIdUsedAgainLeavesTheNewerRunAlone) {
  if (!peer_) return;
  const auto other = another_host("newer");
  MultiRun older(program_, "same-id", {host_}, "echo $$; exec sleep 30", 60);
  // The older command has to be running before its id is reused; otherwise it might be stopped
  // while still connecting and end as "failed" without any output.
  ASSERT_TRUE(eventually([&] { return runs_a("sleep"); }, 30s));
  // The newer run takes the id over: the older one's command is stopped.
  MultiRun newer(program_, "same-id", {other}, "sleep 1; echo newer-finished", 60);
  ASSERT_TRUE(older.wait(30s).ok);
  const json stopped = older.last_of(host_);
  end_printed_pid(stopped);
  EXPECT_EQ(stopped["type"], "done") << stopped;
  EXPECT_EQ(stopped["cancelled"], true) << stopped;
  // The older run's end took out its own entry only.
  EXPECT_TRUE(multi_exec_runs().contains("same-id"));
  ASSERT_TRUE(newer.wait(30s).ok);
  const json done = newer.last_of(other);
  EXPECT_EQ(done["cancelled"], false) << done;
  EXPECT_EQ(done["output"], "newer-finished\n") << done;
  // The newer run's own end does remove the entry, so the id is free again afterwards.
  EXPECT_FALSE(multi_exec_runs().contains("same-id"));

  // And the newer one can still be stopped by that id.
  MultiRun first(program_, "again", {host_}, "echo $$; exec sleep 32", 60);
  // The two sleeps have different lengths so that this wait and the one for `sleep 31` cannot take
  // one command for the other.
  ASSERT_TRUE(eventually([&] { return runs_a("sleep 32"); }, 30s));
  MultiRun second(program_, "again", {other}, "echo $$; exec sleep 31", 60);
  ASSERT_TRUE(first.wait(30s).ok);
  end_printed_pid(first.last_of(host_));
  // If the second run ends too early, its answer breaks off the wait at once, and the checks below
  // then show what it reported.
  ASSERT_TRUE(eventually([&] { return runs_a("sleep 31") || second.port->answer(); }, 30s));
  ASSERT_TRUE(program_.call("multi_exec_cancel", {{"runId", "again"}}).ok);
  ASSERT_TRUE(second.wait(30s).ok);
  const json stopped_second = second.last_of(other);
  end_printed_pid(stopped_second);
  // This stop came through the shared id after the first run had ended, so the entry under that id
  // must by then belong to the second run.
  EXPECT_EQ(stopped_second["cancelled"], true) << stopped_second;
}

TEST_F(MultiExecPeer, ACommandStillRunningAtTheDeadlineIsClosed) {
  if (!peer_) return;
  // Zero is raised to five seconds; both runs go at once.
  MultiRun zero(program_, "zero", {host_}, "echo $$; exec sleep 30", 0);
  // Started without waiting for the run above. The ids differ, so neither run replaces the other,
  // and the two deadlines pass side by side.
  MultiRun five(program_, "five", {host_}, "echo $$; exec sleep 30", 5);
  for (const MultiRun* run : {&zero, &five}) {
    ASSERT_TRUE(run->wait(60s).ok);
    const json done = run->last_of(host_);
    // Comes ahead of the checks, so that a failing one does not leave the sleep running on the
    // server.
    end_printed_pid(done);
    SCOPED_TRACE(done.dump());
    ASSERT_EQ(done["type"], "done");
    EXPECT_EQ(done["timed_out"], true);
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["exit"], nullptr);
    // For the run given zero, this lower bound is the proof that it was raised to five seconds.
    // The upper bound shows that the 30-second sleep was cut short and not waited for.
    EXPECT_GE(done["ms"].get<std::uint64_t>(), 5000u);
    EXPECT_LT(done["ms"].get<std::uint64_t>(), 30000u);
    EXPECT_GT(std::atoi(done["output"].get<std::string>().c_str()), 1);
  }
}

TEST_F(MultiExecPeer, HostKeysStayAsStrictAsForTerminals) {
  if (!peer_) return;
  // The same server behind two more ports: one whose key nobody trusted, one whose stored key
  // is another server's.
  test::TcpRelay unknown_relay(static_cast<std::uint16_t>(peer_->port()));
  // Host keys are looked up by address and port. A relay on another port therefore looks like a
  // different host, although the same server with the same key answers behind it.
  test::TcpRelay changed_relay(static_cast<std::uint16_t>(peer_->port()));
  const auto stranger = peer_->dir() / "stranger";
  test::generate_ed25519_key(stranger);
  std::string key = read_text(stranger.string() + ".pub");
  // A public key file holds the key type, the key and a comment, separated by spaces. Cutting at
  // the second space keeps the first two, which is what a known_hosts line needs after the host.
  key = key.substr(0, key.find(' ', key.find(' ') + 1));
  const auto known_hosts = program_.states.get<AppState>()->known_hosts_path;
  // `[address]:port` is the known_hosts form for a port other than 22. The stream is a temporary,
  // so it is flushed and closed at the end of this statement and the read below sees the new line.
  std::ofstream(known_hosts, std::ios::app) << "[127.0.0.1]:" << changed_relay.port() << " " << key << "\n";
  // Taken after the stranger's key was added, so that the comparison at the end catches only what
  // the run itself writes.
  const std::string trusted_before = read_text(known_hosts);

  auto save_at = [&](std::uint16_t port, const std::string& name, json extra = json::object()) {
    json input = test::Program::key_host_input(*peer_, port, name);
    input.update(extra);
    auto saved = program_.call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value.value("id", "");
  };
  const auto unknown = save_at(unknown_relay.port(), "unknown");
  const auto changed = save_at(changed_relay.port(), "changed");
  // A password host with no password given. It has to fail with need_password instead of falling
  // back to the key or asking someone.
  const auto no_password = save_at(static_cast<std::uint16_t>(peer_->port()), "no-password",
                                   {{"auth_type", "password"}, {"key_path", nullptr}});
  // The host that works stands between the ones that fail, so the test also shows that one host's
  // refusal does not stop the others.
  MultiRun run(program_, "keys", {unknown, host_, changed, no_password}, "echo fine", 60);
  ASSERT_TRUE(run.wait().ok);

  EXPECT_EQ(run.last_of(host_)["output"], "fine\n") << run.last_of(host_);
  const json u = run.last_of(unknown);
  ASSERT_EQ(u["type"], "failed") << u;
  EXPECT_EQ(u["error"]["kind"], "unknown_host_key") << u;
  EXPECT_FALSE(u["error"]["pending_id"].get<std::string>().empty());
  EXPECT_EQ(u["error"]["port"], unknown_relay.port());
  const json c = run.last_of(changed);
  ASSERT_EQ(c["type"], "failed") << c;
  EXPECT_EQ(c["error"]["kind"], "host_key_changed") << c;
  const json p = run.last_of(no_password);
  ASSERT_EQ(p["type"], "failed") << p;
  EXPECT_EQ(p["error"]["kind"], "need_password") << p;
  // Nothing was trusted on the way, and nobody was asked.
  EXPECT_EQ(read_text(known_hosts), trusted_before);
  for (const auto& e : run.events()) EXPECT_NE(e["type"], "prompt") << e;
}

// A host behind two jump hosts: the run's end closes the host's connection and then each jump
// host's, every goodbye carried through the hops still open outside it.
TEST_F(MultiExecPeer, ARunThroughJumpHostsSaysGoodbyeToEveryServer) {
  if (!peer_) return;
  SshdPeer first, second;
  // The order is that of the connection: the two jump hosts first, the fixture's server last as
  // the target.
  const std::vector<const SshdPeer*> chain{&first, &second, peer_.get()};
  std::vector<std::size_t> log_before;
  // Remembers how long each log already is. The warm-up run has said goodbye to the fixture's
  // server before, and that must not count for this run.
  for (const auto* p : chain) log_before.push_back(p->log_text().size());
  MultiRun run(program_, "chained", {program_.save_jump_chain(chain)}, "echo ok", 60);
  ASSERT_TRUE(run.wait().ok);
  EXPECT_EQ(run.count("done"), 1u) << json(run.events());
  for (std::size_t i = 0; i < chain.size(); ++i)
    EXPECT_TRUE(eventually([&] {
      // Only the part written since the start of this run is read, and it is polled, because a
      // server may log the goodbye after the client has its answer.
      return test::SshdLog(chain[i]->log_text().substr(log_before[i])).all_said_goodbye();
    })) << chain[i]->log_text();
}

TEST_F(MultiExecPeer, FiftyHostsEndWithNothingLeftOpen) {
  if (!peer_) return;
  const auto ids = hosts(50, "fifty");
  // Memory is measured after the hosts are saved, so that the growth checked below belongs to the
  // run and not to the preparations.
  const long before = rss_kib();
  MultiRun run(program_, "fifty", ids, "head -c 300000 /dev/zero | tr '\\0' f", 120);
  long peak = before;
  ASSERT_TRUE(eventually(
      [&] {
        // Sampled on every poll, because the memory in use at the end would not show how much the
        // run needed in the middle.
        peak = std::max(peak, rss_kib());
        return run.port->answer().has_value();
      },
      180s));
  ASSERT_TRUE(run.wait().ok);
  EXPECT_EQ(run.count("done"), 50u) << json(run.events()).dump().substr(0, 2000);
  for (const auto& id : ids) {
    const json d = run.last_of(id);
    EXPECT_EQ(d["truncated"], true);
    // Each host sends 300,000 bytes and exactly the limit must remain, also with eight hosts being
    // read at the same time.
    EXPECT_EQ(d["output"].get<std::string>().size(), kOutputTailLimit);
  }
  // Every connection is gone on the server's side too, each with the client's goodbye.
  EXPECT_TRUE(eventually([&] { return server_children() == 0; }, 30s)) << server_children();
  // 51 goodbyes are the fifty hosts of this run and the one from the warm-up, which stands in the
  // same log.
  EXPECT_TRUE(eventually([&] { return test::SshdLog(peer_->log_text()).goodbyes() >= 51; }, 10s))
      << test::SshdLog(peer_->log_text()).goodbyes() << " goodbyes";
  // Eight tails of 200 KB at a time, and the events: far below this.
  EXPECT_LT(peak - before, 96 * 1024) << "peak " << peak << " KiB, before " << before;
  // Growth after the run is allowed up to 64 MiB, because the test's port still holds the events:
  // fifty outputs of 204,800 bytes are about 10 MB in themselves.
  EXPECT_LT(rss_kib() - before, 64 * 1024);
}

TEST_F(MultiExecPeer, AFloodKeepsOnlyTheTailUntilTheDeadline) {
  if (!peer_) return;
  const long before = rss_kib();
  // The command never ends and prints as fast as it can, so both the deadline and the limit on the
  // output have to work under load.
  MultiRun run(program_, "flood", {host_}, "cat /dev/zero", 5);
  long peak = before;
  ASSERT_TRUE(eventually(
      [&] {
        peak = std::max(peak, rss_kib());
        return run.port->answer().has_value();
      },
      60s));
  const json done = run.last_of(host_);
  // The message is cut short because the output is all zero bytes. Each is written as a
  // six-character escape in JSON, which would make more than a million characters.
  ASSERT_EQ(done["type"], "done") << done.dump().substr(0, 300);
  EXPECT_EQ(done["timed_out"], true);
  EXPECT_EQ(done["truncated"], true);
  // Zero bytes are valid UTF-8, so they must come through unchanged and not as replacement
  // characters.
  EXPECT_EQ(done["output"].get<std::string>(), std::string(kOutputTailLimit, '\0'));
  EXPECT_LT(done["ms"].get<std::uint64_t>(), 30000u);
  EXPECT_LT(peak - before, 48 * 1024) << "peak " << peak << " KiB, before " << before;
  EXPECT_TRUE(eventually([&] { return server_children() == 0; }, 30s)) << server_children();
}

// A server that opens the channel and never answers the exec request.
TEST(MultiExecHostile, AnUnansweredExecEndsByTheDeadlineOrTheStop) {
  test::Program program;
  const auto key = program.home.home() / "client_key";
  test::generate_ed25519_key(key);
  std::string pub = read_text(key.string() + ".pub");
  // Cuts off the comment behind the key, as above, leaving the type and the key to be listed as
  // authorized on the test server.
  pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  test::SshTestServer server(
      {{"stages", json::array({{{"methods", {"publickey"}}, {"authorized_keys", {pub}}}})},
       {"silent_exec", true}});
  // The server's key is trusted beforehand. Otherwise the run would end at the host key check and
  // never get as far as the exec request.
  test::write_file(program.states.get<AppState>()->known_hosts_path, server.known_hosts_line() + "\n");
  json input = {{"name", "silent"},        {"hostname", "127.0.0.1"}, {"port", server.port()},
                {"username", "alice"},     {"color", "#7aa2f7"},      {"auth_type", "key"},
                {"key_path", key.string()}};
  input["env"] = json::array({json{{"name", "ZARN_T"}, {"value", "1"}}});
  auto saved = program.call("save_host", {{"input", input}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];

  MultiRun timed(program, "silent", {id}, "echo hi", 5);
  ASSERT_TRUE(timed.wait(60s).ok);
  // Out of time like a command that never ends: the request is out, so it may be running.
  const json late = timed.last_of(id);
  // The result is "done" and not "failed", with an empty output and no exit code. The server's log
  // is added to the message to show how far the exchange got.
  ASSERT_EQ(late["type"], "done") << late << server.log_text();
  EXPECT_EQ(late["timed_out"], true) << late;
  EXPECT_EQ(late["cancelled"], false) << late;
  EXPECT_EQ(late["exit"], nullptr);
  EXPECT_EQ(late["output"], "");
  EXPECT_GE(late["ms"].get<std::uint64_t>(), 5000u);
  EXPECT_LT(late["ms"].get<std::uint64_t>(), 30000u);

  // Counts how often the server has logged an exec request that it left open. The log covers the
  // whole test, so the run above has already put one such line there.
  const auto unanswered = [&] {
    const std::string log = server.log_text(), line = "exec request left unanswered";
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // With an hour as its limit this run cannot reach its deadline within the test, so only the stop
  // can end it.
  MultiRun stopped(program, "silent-stop", {id}, "echo hi", 3600);
  // Two means one line from the timed run and one from this run. Stopping before the second line
  // appears might hit the connect instead and would test something else.
  ASSERT_TRUE(eventually([&] { return unanswered() == 2; }, 30s)) << server.log_text();
  ASSERT_TRUE(program.call("multi_exec_cancel", {{"runId", "silent-stop"}}).ok);
  ASSERT_TRUE(stopped.wait(30s).ok);
  const json done = stopped.last_of(id);
  EXPECT_EQ(done["type"], "done") << done;
  EXPECT_EQ(done["cancelled"], true) << done;
  EXPECT_EQ(done["exit"], nullptr);
}

}  // namespace
}  // namespace zarn
