// SSH terminal sessions through the dispatcher against a real OpenSSH server: open, type,
// resize, lock, close and probe.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "ssh/terminal_session.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using test::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordingChannel;
using test::RecordingPort;
using test::SshdPeer;

std::string text_of(RecordingChannel& ch) {
  std::lock_guard l(ch.mutex);
  std::string out;
  for (const auto& b : ch.bytes) out.append(b.begin(), b.end());
  return out;
}

std::vector<json> events_of(RecordingChannel& ch) {
  std::lock_guard l(ch.mutex);
  return ch.messages;
}

class SshCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    SshdPeer::Options o;
    o.extra_config = {"AcceptEnv COLORTERM LANG LC_*"};
    if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(o);
    host_id = save_host(*peer_);
  }

  // A host for the peer, its key trusted.
  std::string save_host(const SshdPeer& peer, bool compress = false, const json& more = json::object()) {
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
    json input = {{"name", "harness"},
                  {"hostname", "127.0.0.1"},
                  {"port", peer.port()},
                  {"username", peer.user()},
                  {"color", "#7aa2f7"},
                  {"auth_type", "key"},
                  {"key_path", peer.client_key_path().string()},
                  {"compress", compress}};
    input.update(more);
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  std::shared_ptr<SshSession> live(const std::string& id) {
    return states.get<SessionRegistry>()->find<SshSession>(id);
  }

  // `page_acks`: the page reports every byte parsed as it arrives; without, it never does.
  SessionOpen open(std::uint32_t cols, std::uint32_t rows, const json& agent = nullptr,
                   bool page_acks = true) {
    return open_session("ssh_connect",
                        {{"hostId", host_id},
                         {"cols", cols},
                         {"rows", rows},
                         {"secret", nullptr},
                         {"remember", false},
                         {"attachName", "zarn"},
                         {"filesOnly", nullptr},
                         {"container", nullptr},
                         {"agent", agent}},
                        page_acks);
  }
  RecordingPort::Answer write(const std::string& id, const std::string& data) {
    return call("ssh_write", {{"sessionId", id}, {"data", data}});
  }

  std::unique_ptr<SshdPeer> peer_;
  std::string host_id;
};

TEST_F(SshCommands, AShellOpensTypesResizesAndEndsWithItsExitStatus) {
  auto s = open(0, 0);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto id = s.id();
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(write(id, "echo \"M=$LC_ZARN_SESSION C=$COLORTERM S=$(stty size)\"\n").ok);
  ASSERT_TRUE(eventually([&] { return text_of(*s.data).find("S=1 1") != std::string::npos; }))
      << text_of(*s.data);
  const auto out = text_of(*s.data);
  const auto m = out.find("M=", out.find("S=1 1") - 60);
  const auto marker = out.substr(out.rfind("M=") + 2, 32);
  EXPECT_EQ(marker.find_first_not_of("0123456789abcdef"), std::string::npos) << marker;
  std::string plain_id = id;
  std::erase(plain_id, '-');
  EXPECT_NE(marker, plain_id);
  EXPECT_NE(out.find("C=truecolor"), std::string::npos);
  (void)m;

  ASSERT_TRUE(call("ssh_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 40}}).ok);
  ASSERT_TRUE(write(id, "stty size\n").ok);
  EXPECT_TRUE(eventually([&] { return text_of(*s.data).find("40 100") != std::string::npos; }));

  ASSERT_TRUE(write(id, "exit 0\n").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", 0}}));
  EXPECT_TRUE(eventually([&] { return !write(id, "x").ok; }));
  EXPECT_EQ(write(id, "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

// Sets variables of this process for a while, as the desktop session would have them.
class LocalEnv {
 public:
  explicit LocalEnv(std::vector<std::pair<std::string, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~LocalEnv() {
    for (const auto& [name, old] : saved_)
      old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
  }
  LocalEnv(const LocalEnv&) = delete;
  LocalEnv& operator=(const LocalEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The shell learns this computer's LANG and LC_* where the server takes them (sshd's AcceptEnv),
// after the session's own marker and before the host's entries; a server that refuses them
// still opens the shell.
TEST_F(SshCommands, TheShellGetsThisComputersLocaleWhereTheServerTakesIt) {
  const LocalEnv local(
      {{"LANG", "uk_UA.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_ZARN_SESSION", "from-outside"}});
  SshdPeer refusing;
  struct Case {
    std::string name;
    const SshdPeer* peer;
    json env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"taken", peer_.get(), json::array(), "L=[uk_UA.UTF-8] T=[en_GB.UTF-8]"},
      {"the host's own LANG wins", peer_.get(), json::array({{{"name", "LANG"}, {"value", "C.UTF-8"}}}),
       "L=[C.UTF-8] T=[en_GB.UTF-8]"},
      {"refused", &refusing, json::array(), "T=[] M=[] end-42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_id = save_host(*c.peer, false, {{"env", c.env}});
    ASSERT_FALSE(host_id.empty());
    auto s = open(80, 24);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(write(s.id(), "echo \"L=[$LANG] T=[$LC_TIME] M=[$LC_ZARN_SESSION] end-$((6*7))\"\n").ok);
    ASSERT_TRUE(eventually([&] { return text_of(*s.data).find("end-42") != std::string::npos; }))
        << text_of(*s.data);
    const auto out = text_of(*s.data);
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
    EXPECT_EQ(out.find("from-outside"), std::string::npos) << out;
    EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
  }
}

// Hosts that only come near an attach session, a startup command or the agent open the plain
// login shell: no attach script, nothing typed.
TEST_F(SshCommands, HostsThatOnlyComeNearAShellStartOpenThePlainShell) {
  const json claude = {{"agent", "claude"}};
  struct Case {
    std::string name;
    json fields;
    json agent_arg;
  };
  const std::vector<Case> cases = {
      {"without the agent", {{"ai", claude}}, false},
      {"no agent choice sent", {{"ai", claude}}, nullptr},
      {"an agent asked of a host without one", json::object(), true},
      {"a blank command after connecting", {{"startup", " \n\t"}}, nullptr},
      {"no attach session", {{"attach", ""}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_id = save_host(*peer_, false, c.fields);
    ASSERT_FALSE(host_id.empty());
    auto s = open(80, 24, c.agent_arg);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(write(s.id(), "echo plain-$((6*7)) $0\n").ok);
    EXPECT_TRUE(eventually([&] { return text_of(*s.data).find("plain-42 -") != std::string::npos; }))
        << text_of(*s.data);
    EXPECT_EQ(text_of(*s.data).find("6973;"), std::string::npos);
    EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
  }
}

// The wipe ends the sessions: the servers must not stay open once the hosts are gone.
TEST_F(SshCommands, TheWipeClosesRunningSessions) {
  states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(call("lock_wipe").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back().value("type", ""), "closed");
  EXPECT_EQ(write(s.id(), "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

TEST_F(SshCommands, AShellKilledBySignalHasNoExitStatus) {
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "kill -9 $$\n").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", nullptr}}));
}

TEST_F(SshCommands, LockedSessionsRefuseInputButResizeCloseAndProbeWork) {
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto id = s.id();
  EXPECT_EQ(call("ssh_probe", {{"sessionId", id}}).value, true);
  APP_LOCKED = true;
  EXPECT_EQ(write(id, "ls\n").value, (json{{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
  EXPECT_TRUE(call("ssh_resize", {{"sessionId", id}, {"cols", 0}, {"rows", 0}}).ok);
  EXPECT_EQ(call("ssh_close", {{"sessionId", id}}).value, nullptr);
  EXPECT_EQ(call("ssh_close", {{"sessionId", id}}).value, nullptr);
  APP_LOCKED = false;
  EXPECT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(call("ssh_probe", {{"sessionId", id}}).value, false);
  // The server saw the client say goodbye.
  EXPECT_TRUE(eventually([&] {
    return peer_->log_text().find("Received disconnect from 127.0.0.1") != std::string::npos;
  })) << peer_->log_text();
}

// With logs on, the log opens after the client-address probe and takes what was kept (what
// goes into it is the session logs' own test); the page gets everything either way.
TEST_F(SshCommands, OutputReachesThePageAndWaitsForTheSessionLogOnlyUntilItOpens) {
  for (const bool logs_on : {true, false}) {
    SCOPED_TRACE(logs_on);
    states.get<AppState>()->db.with([&](Database& db) {
      return set_device_setting(db, "logs_enabled",
                                logs_on ? std::optional<std::string_view>("1") : std::nullopt);
    });
    auto s = open(80, 24);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    auto record = live(s.id());
    ASSERT_TRUE(record && record->terminal && record->terminal->log);
    // 3 MiB of output; the quotes keep the echoed line from matching.
    ASSERT_TRUE(write(s.id(), "head -c 3145728 /dev/zero | tr '\\0' a; echo; echo EN\"\"D\n").ok);
    ASSERT_TRUE(eventually([&] { return text_of(*s.data).find("END") != std::string::npos; }, 90s));
    const auto shown = text_of(*s.data);
    EXPECT_GE(std::count(shown.begin(), shown.end(), 'a'), 3145728);
    EXPECT_TRUE(eventually([&] { return !record->terminal->log->buffering(); }));
    EXPECT_TRUE(record->terminal->log->kept().empty());
    EXPECT_EQ(call("ssh_close", {{"sessionId", s.id()}}).value, nullptr);
  }
}

// The syscall a process is blocked in (its number, as /proc/PID/syscall gives it), or -1.
long blocked_syscall(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

// A page that reports nothing parsed: the session stops reading the channel near the high
// mark, the server's program waits in its write, and once the page catches up every byte
// arrives, in order; also when the shell exits while its last output still waits here.
TEST_F(SshCommands, WithoutAcknowledgementsTheSessionStopsReadingAndTheServerWaits) {
  for (const bool exits : {false, true}) {
    SCOPED_TRACE(exits ? "the shell exits after the output" : "the shell prints END after the output");
    auto s = open(80, 24, nullptr, /*page_acks=*/false);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    constexpr int kLines = 400000;
    ASSERT_TRUE(write(s.id(), "seq -f zflow%.0f 1 " + std::to_string(kLines) +
                                  (exits ? "; exit 3\n" : "; echo EN\"\"D\n"))
                    .ok);
    auto record = live(s.id());
    ASSERT_TRUE(record && record->terminal);
    const auto& terminal = *record->terminal->channel;
    ASSERT_TRUE(eventually([&] { return terminal.state() == TerminalState::waiting; }, 60s));
    const std::uint64_t high = FlowControl::kHighMark;
    EXPECT_GE(s.data->received(), high - TerminalOutput::kBatchBytes);
    // Never past the mark: what libssh holds beyond it stays there.
    EXPECT_LE(s.data->received(), high);

    // The server's side: seq is still there, blocked writing into its terminal.
    std::string pid;
    ASSERT_TRUE(eventually([&] {
      auto r = test::run_process({"pgrep", "-f", "zflow%.0f"}, 5s);
      pid = r.out.substr(0, r.out.find('\n'));
      return r.exit_code == 0 && !pid.empty();
    }));
    if (std::ifstream("/proc/" + pid + "/syscall").good()) {
      EXPECT_TRUE(eventually([&] { return blocked_syscall(pid) == 1; }, 30s))
          << "seq is not waiting in write()";
    }
    EXPECT_EQ(terminal.state(), TerminalState::waiting);
    EXPECT_LE(s.data->received(), high);

    // The page catches up: whatever arrived is reported parsed, until the end comes.
    std::uint64_t acked = 0;
    ASSERT_TRUE(eventually(
        [&] {
          const auto now = s.data->received();
          if (now > acked) s.data->ack(now - acked);
          acked = now;
          return exits ? !events_of(*s.events).empty() : text_of(*s.data).find("END") != std::string::npos;
        },
        120s));
    std::string expected;
    for (int i = 1; i <= kLines; ++i) expected += "zflow" + std::to_string(i) + "\r\n";
    const auto shown = text_of(*s.data);
    const auto from = shown.find("zflow1\r\n");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(shown.substr(from, expected.size()), expected) << "output lost or out of order";
    if (exits) {
      EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", 3}}));
    } else {
      EXPECT_EQ(shown.substr(from + expected.size(), 3), "END");
      EXPECT_EQ(terminal.state(), TerminalState::open);
      EXPECT_EQ(call("ssh_close", {{"sessionId", s.id()}}).value, nullptr);
    }
  }
}

// A page slower than the server, for seconds: what waits between the server and the page
// stays within a few windows, so after Ctrl-C only that much still comes (a reopened window
// for every resume would let it grow without end).
TEST_F(SshCommands, BehindASlowPageLittleIsLeftToShowAfterCtrlC) {
  auto s = open(80, 24, nullptr, /*page_acks=*/false);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "PS1=ZP; yes zslowpage\n").ok);
  // The page parses 16 KiB every 20 ms (under 1 MB/s) until 6 MB went through.
  std::uint64_t acked = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const auto step = std::min<std::uint64_t>(16 * 1024, s.data->received() - acked);
        s.data->ack(step);
        acked += step;
        return acked >= 6'000'000;
      },
      120s));
  const auto at_key = s.data->received();
  ASSERT_TRUE(write(s.id(), "\x03").ok);
  // Now the page catches up at once, until the prompt is back.
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = s.data->received();
        s.data->ack(now - acked);
        acked = now;
        const auto text = text_of(*s.data);
        return text.size() > 4 && text.rfind("ZP") != std::string::npos && text.rfind("ZP") > text.size() - 8;
      },
      120s));
  const auto after = s.data->received() - at_key;
  EXPECT_LT(after, 5'000'000u) << after << " bytes came after Ctrl-C";
}

// The page could not take the output (xterm.js refused a write, or the bridge gave up): the
// session does not run on unseen, it ends like any other and leaves the registry.
TEST_F(SshCommands, AStreamThePageCannotTakeEndsTheSession) {
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "yes zunseen\n").ok);
  ASSERT_TRUE(eventually([&] { return s.data->received() > 100000; }));
  s.data->fail("write data discarded, use flow control to avoid losing data");
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", nullptr}}));
  EXPECT_TRUE(eventually([&] { return live(s.id()) == nullptr; }));
  // The server saw the channel go: the shell and its yes are gone.
  EXPECT_TRUE(eventually(
      [&] {
        return test::run_process({"pgrep", "-f", "yes zunseen"}, 5s).exit_code != 0;
      },
      30s));
}

TEST_F(SshCommands, ConnectionInfoTellsWhatWasNegotiated) {
  struct Case {
    std::vector<std::string> config;
    bool compress;
    json expected;  // server_id is checked apart
  };
  const std::vector<Case> cases{
      {{},
       false,
       {{"kex", "curve25519-sha256"},
        {"post_quantum", false},
        {"cipher", "chacha20-poly1305@openssh.com"},
        {"mac", "AEAD"},
        {"host_key", "ssh-ed25519"},
        {"strict_kex", true},
        {"compression", "none"},
        {"host_ca", nullptr},
        {"user_cert", nullptr}}},
      {{"KexAlgorithms diffie-hellman-group14-sha256", "Ciphers aes128-ctr", "MACs hmac-sha2-256",
        "Compression yes"},
       true,
       {{"kex", "diffie-hellman-group14-sha256"},
        {"post_quantum", false},
        {"cipher", "aes128-ctr"},
        {"mac", "hmac-sha2-256"},
        {"host_key", "ssh-ed25519"},
        {"strict_kex", true},
        {"compression", "zlib@openssh.com"},
        {"host_ca", nullptr},
        {"user_cert", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    SshdPeer::Options o;
    o.extra_config = c.config;
    SshdPeer peer(o);
    host_id = save_host(peer, c.compress);
    auto s = open(80, 24);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    auto info = call("ssh_conn_info", {{"sessionId", s.id()}});
    ASSERT_TRUE(info.ok) << info.value;
    const std::string server_id = info.value["server_id"];
    EXPECT_TRUE(server_id.starts_with("SSH-2.0-OpenSSH_")) << server_id;
    EXPECT_EQ(server_id.find_first_of("\r\n"), std::string::npos);
    info.value.erase("server_id");
    EXPECT_EQ(info.value, c.expected);
    EXPECT_EQ(call("ssh_close", {{"sessionId", s.id()}}).value, nullptr);
  }
  EXPECT_EQ(call("ssh_conn_info", {{"sessionId", "nope"}}).value,
            (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

TEST_F(SshCommands, AProbeTheServerRefusesStillFindsTheConnectionAlive) {
  SshdPeer::Options o;
  o.extra_config = {"MaxSessions 1"};
  SshdPeer peer(o);
  host_id = save_host(peer);
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // The terminal holds the one session the server allows, so the probe's channel is refused.
  EXPECT_EQ(call("ssh_probe", {{"sessionId", s.id()}}).value, true);
  ASSERT_TRUE(write(s.id(), "echo st\"\"ill\n").ok);
  EXPECT_TRUE(eventually([&] { return text_of(*s.data).find("still") != std::string::npos; }))
      << text_of(*s.data);
  EXPECT_TRUE(events_of(*s.events).empty()) << json(events_of(*s.events)).dump();
}

TEST_F(SshCommands, HealthyProbesLeaveNoChannelOpen) {
  SshdPeer::Options o;
  o.extra_config = {"MaxSessions 2"};
  SshdPeer peer(o);
  host_id = save_host(peer);
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // Room for the terminal and one more: a probe left open would make the next one refused.
  // The server frees a closed channel a moment after the probe has answered.
  auto closes = [&] {
    const auto log = peer.log_text();
    int n = 0;
    for (auto at = log.find("Close session"); at != std::string::npos; at = log.find("Close session", at + 1))
      ++n;
    return n;
  };
  // The session's own look at the server (its OS, then its AI tools) comes first.
  ASSERT_TRUE(eventually([&] {
    auto h = states.get<AppState>()->db.with([&](Database& db) { return host_get(db, host_id); });
    return h && h->ai_seen.has_value();
  }));
  ASSERT_TRUE(eventually([&] { return closes() == 2; })) << peer.log_text();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(call("ssh_probe", {{"sessionId", s.id()}}).value, true);
    EXPECT_TRUE(eventually([&] { return closes() == 2 + i; })) << peer.log_text();
  }
  EXPECT_EQ(peer.log_text().find("no more sessions"), std::string::npos) << peer.log_text();
  EXPECT_TRUE(events_of(*s.events).empty());
}

TEST_F(SshCommands, AProbeOfAStoppedServerFailsAtItsDeadlineAndEndsTheSession) {
  // The connection reads its deadlines off the moved clock: its 6 s pass without waiting.
  auto clock = std::make_shared<test::MovedClock>();
  ASSERT_TRUE(states.place<Clock>(clock));
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto stopped = peer_->processes();
  for (pid_t p : stopped) ::kill(p, SIGSTOP);
  auto port = std::make_shared<RecordingPort>();
  dispatcher.dispatch("ssh_probe", {{"sessionId", s.id()}}, port);
  const auto t0 = clock->steady_now();
  std::optional<RecordingPort::Answer> probe;
  const bool answered = eventually([&] {
    clock->advance(100ms);
    probe = port->wait(0ms);
    return probe.has_value();
  });
  const auto took = clock->steady_now() - t0;
  const bool closed = eventually([&] { return !events_of(*s.events).empty(); });
  for (pid_t p : stopped) ::kill(p, SIGCONT);
  ASSERT_TRUE(answered);
  EXPECT_EQ(probe->value, false);
  EXPECT_GE(took, 6s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", nullptr}}));
  EXPECT_EQ(write(s.id(), "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

// The host editor's placeholder "~/.ssh/id_ed25519" names the key in the home folder.
TEST_F(SshCommands, AKeyPathWrittenFromTheHomeFolderSignsIn) {
  const auto ssh_dir = home.home() / ".ssh";
  std::filesystem::create_directories(ssh_dir);
  std::filesystem::copy_file(peer_->client_key_path(), ssh_dir / "id_ed25519");
  auto saved = call("save_host", {{"input",
                                   {{"name", "home"},
                                    {"hostname", "127.0.0.1"},
                                    {"port", peer_->port()},
                                    {"username", peer_->user()},
                                    {"color", "#7aa2f7"},
                                    {"auth_type", "key"},
                                    {"key_path", "~/.ssh/id_ed25519"}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["key_path"], "~/.ssh/id_ed25519");
  host_id = saved.value["id"];
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
}

// Both saved passwords come from the credential store: the host's own and its jump host's.
TEST_F(SshCommands, APasswordHostBehindAPasswordJumpHostSignsInWithBothSavedPasswords) {
  SshdPeer::Options with_password;
  with_password.password_user = true;
  if (auto why = SshdPeer::unavailable_reason(with_password)) GTEST_SKIP() << *why;
  states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  SshdPeer pw(with_password);
  const json password = {
      {"auth_type", "password"}, {"key_path", nullptr}, {"secret", pw.password()}, {"username", pw.user()}};
  const auto jump = save_host(pw, false, password);
  json target = password;
  target["jump_host_id"] = jump;
  host_id = save_host(pw, false, target);
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "echo through$((1+1))\n").ok);
  EXPECT_TRUE(eventually([&] { return text_of(*s.data).find("through2") != std::string::npos; }));
  EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
}

TEST_F(SshCommands, AnUnknownHostOrSessionIsNotFound) {
  EXPECT_EQ(call("ssh_resize", {{"sessionId", "nope"}, {"cols", 1}, {"rows", 1}}).value,
            (json{{"kind", "not_found"}, {"what", "сесію"}}));
  EXPECT_EQ(call("ssh_probe", {{"sessionId", "nope"}}).value, false);
  host_id = "00000000-0000-4000-8000-000000000000";
  auto s = open(80, 24);
  EXPECT_FALSE(s.answer.ok);
  EXPECT_EQ(s.answer.value["kind"], "not_found");
}

}  // namespace
}  // namespace zarn
