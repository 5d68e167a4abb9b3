// Terminal sessions of every kind write their logs once logs are on, through the dispatcher
// against real peers: OpenSSH over 127.0.0.1 and ::1 (the server's view of our address in the
// header), a server that answers with something else, a jump host, a server that answers too
// late, busybox telnetd, a socat pty pair as the serial line, and a local shell; a session
// closed at once still leaves a whole log.
#include "logs/session_log_start.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>

#include "core/state.hpp"
#include "local/shell_discovery.hpp"
#include "logs/session_log.hpp"
#include "peers/socat_pty_pair.hpp"
#include "peers/telnetd_peer.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "ssh/terminal_session.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::SshdPeer;

// Runs sessions through the program's commands against live peers and checks the log each one
// leaves on disk. A test saves a host, opens a session on it, makes it print and end, then polls
// the log folder until a single file carries the end marker. The first line of that file is parsed
// as JSON and the rest is compared as text. Because the wait accepts exactly one log, tests that
// open several sessions clear the folder before each. Two tests skip the commands for part of the
// way and drive a SessionLogTee directly, to control what is printed before the log opens.
constexpr std::string_view kHeaderStart = "# Zarn session log v1 ";
// The leading newline ties the marker to the start of a line, so the same words in the middle of a
// line don't count as the end.
constexpr std::string_view kEndMarker = "\n— кінець сесії ";

struct LogFile {
  // Parsed from the first line, while text keeps the whole file with that line included.
  json header;
  std::string text;
  // The "— хто: … —" line, or empty.
  std::string who_line() const {
    const auto at = text.find("\n— хто: ");
    if (at == std::string::npos) return {};
    // Skips the newline that was matched and stops before the next one: with matches at 10 and 30
    // it takes 19 characters from 11.
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
};

TEST(ClientAddrParse, TakesTheFirstWordWhenItIsAnAddress) {
  // An empty optional means the output must be refused. The \xff case is written as two literals
  // because a hex escape takes in every hex digit after it, and the address begins with digits.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"192.0.2.7 51234 22\n", "192.0.2.7"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001 51234 22\n", "2001:db8::1"},
      {"::ffff:192.0.2.7 51234 22\n", "::ffff:192.0.2.7"},
      {" \t10.1.2.3\r\n", "10.1.2.3"},
      {"192.0.2.7\u2003rest", "192.0.2.7"},  // Unicode white space parts words too
      {"\n", std::nullopt},                  // no SSH_CLIENT on the server
      {"", std::nullopt},
      {"1.2.3 51234 22", std::nullopt},
      {"300.1.2.3", std::nullopt},
      {"fe80::1%eth0 51234 22", std::nullopt},
      {"client 192.0.2.7", std::nullopt},  // only the first word counts
      {"\xff"
       "192.0.2.7",
       std::nullopt},
  };
  for (const auto& [output, address] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(client_addr_parse(output), address);
  }
}

class SessionLogs : public test::CommandTest {
 protected:
  // The base runs first, since logs_enabled needs the AppState to be in the states. The in-memory
  // store is in place before a test can open a session or save a password.
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
    logs_enabled(true);
  }
  // Sessions close while the states they use still exist. The shell list is replaced through a
  // free function, so it is put back here and doesn't carry over into the next test.
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    shell_sources_replace(std::nullopt);
    CommandTest::TearDown();
  }

  AppState& app_state() { return *states.get<AppState>(); }
  // Off is stored as no value rather than as "0".
  void logs_enabled(bool on) {
    app_state().db.with([&](Database& db) {
      return set_device_setting(db, "logs_enabled", on ? std::optional<std::string_view>("1") : std::nullopt);
    });
  }
  // Before the first log is written the folder may not exist; the error code then turns that into
  // an empty list, which lets callers poll. Files with other extensions are ignored.
  std::vector<fs::path> log_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(states.get<LogState>()->logs_dir, ec))
      if (e.path().extension() == ".log") out.push_back(e.path());
    return out;
  }
  // The one log of the test once its end marker is written; every earlier log goes first.
  std::optional<LogFile> finished_log() {
    std::optional<LogFile> found;
    // The end marker is checked before the header is parsed, so a file still being written is
    // simply tried again. Any count other than one also retries, so a log left from an earlier
    // case makes this time out.
    const bool ended = eventually([&] {
      const auto files = log_files();
      if (files.size() != 1) return false;
      std::string text = test::read_file(files.front());
      if (text.find(kEndMarker) == std::string::npos) return false;
      const auto line_end = text.find('\n');
      if (!text.starts_with(kHeaderStart) || line_end == std::string::npos) return false;
      // The JSON runs from just after the version prefix up to the first newline, which is left
      // out.
      found = LogFile{json::parse(text.substr(kHeaderStart.size(), line_end - kHeaderStart.size())), text};
      return true;
    });
    // A timeout is recorded here, and the empty result lets the caller stop with its own assertion
    // before it reads a header.
    EXPECT_TRUE(ended) << log_files().size() << " logs, none finished";
    return found;
  }
  // Needed between cases in one test, because finished_log accepts a folder with a single log
  // only.
  void forget_logs() {
    for (const auto& f : log_files()) fs::remove(f);
  }

  std::string save_ssh_host(const SshdPeer& peer, const std::string& name,
                            std::optional<std::string> jump = {}, std::optional<std::uint16_t> port = {}) {
    std::string line = peer.known_hosts_line();
    if (port) line = "[" + peer.host() + "]:" + std::to_string(*port) + line.substr(line.find(' '));
    // Appending keeps the lines of hosts saved earlier, so a jump host and the server behind it
    // are both known.
    std::ofstream(app_state().known_hosts_path, std::ios::app) << line << "\n";
    json input = {{"name", name},
                  {"hostname", peer.host()},
                  {"port", port.value_or(peer.port())},
                  {"username", peer.user()},
                  {"color", "#7aa2f7"},
                  {"auth_type", "key"},
                  {"key_path", peer.client_key_path().string()}};
    if (jump) input["jump_host_id"] = *jump;
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }
  // For a serial line the hostname is the device path, the port is 0 and the user is empty.
  std::string save_other_host(const std::string& kind, const std::string& hostname, std::uint16_t port,
                              const std::string& user) {
    json input = {{"name", "device"},   {"hostname", hostname},    {"port", port}, {"username", user},
                  {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", kind}};
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }
  SessionOpen ssh_open(const std::string& host_id) {
    return open_session("ssh_connect", test::ssh_connect_args(host_id));
  }
  // The SSH session's log has opened: a session that ended before would have had no
  // connection left to ask the server on.
  bool log_opened(const SessionOpen& s) {
    auto record = states.get<SessionRegistry>()->find<SshSession>(s.id());
    // A missing record or terminal gives false at once; only the buffering state is waited for.
    // The tee stops buffering when the opener is done with it, whether or not the server gave an
    // address.
    return record && record->terminal && eventually([&] { return !record->terminal->log->buffering(); });
  }
  bool shows(const SessionOpen& s, const std::string& text) {
    // Searches the output gathered so far, so text that arrives in several pieces is still found.
    return eventually([&] { return s.data->text().find(text) != std::string::npos; });
  }
  bool ended(const SessionOpen& s) {
    // The first event of any kind counts as the end; its content isn't looked at.
    return eventually([&] { return !s.events->events().empty(); });
  }
  // A local shell list of /bin/sh alone.
  void local_shells() {
    // The list is a file in the test's home, so the shells installed on the machine don't matter
    // and the id "sh" can be opened.
    const auto shells = home.home() / "shells";
    test::write_file(shells, "/bin/sh\n");
    shell_sources_replace(ShellSources{"/bin/sh", shells});
  }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

TEST_F(SessionLogs, AnSshSessionLogsTheAddressTheServerSawOverEitherFamily) {
  for (const bool ipv6 : {false, true}) {
    SshdPeer::Options options;
    options.ipv6 = ipv6;
    // A skip leaves the whole test, so without IPv6 the test is reported as skipped even though
    // the IPv4 round has already run.
    if (auto why = SshdPeer::unavailable_reason(options)) GTEST_SKIP() << *why;
    SshdPeer peer(options);
    SCOPED_TRACE(peer.host());
    forget_logs();
    const auto host_id = save_ssh_host(peer, "harness");
    auto s = ssh_open(host_id);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    // Waits before sending exit, because the address question needs the connection to be alive.
    ASSERT_TRUE(log_opened(s));
    // The shell works out 6*7, so "mark-42" appears in its output but not in the echo of the typed
    // command.
    ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "echo mark-$((6*7)); exit\n"}}).ok);
    ASSERT_TRUE(shows(s, "mark-42"));
    ASSERT_TRUE(ended(s));

    auto log = finished_log();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->header["host"], "harness");
    EXPECT_EQ(log->header["host_id"], host_id);
    EXPECT_EQ(log->header["kind"], "ssh");
    const json& who = log->header["who"];
    // Both ends are on the loopback interface, so the address the server sees and our own local
    // address equal the server's address.
    EXPECT_EQ(who.value("seen_ip", ""), peer.host()) << log->text;
    EXPECT_EQ(who.value("local_ip", ""), peer.host());
    EXPECT_EQ(who.value("login", ""), peer.user());
    // The default "?" makes a missing field fail even if the identity itself is an empty string.
    EXPECT_EQ(who.value("os_user", "?"), local_identity().user);
    EXPECT_EQ(who.value("pc", "?"), local_identity().computer);
    EXPECT_FALSE(who.contains("email"));  // no sign-in yet: always a guest
    EXPECT_TRUE(log->who_line().starts_with("— хто: гість · ")) << log->who_line();
    // With the seen and local addresses equal, the line gives the address once, with no part in
    // brackets about what the server sees.
    EXPECT_TRUE(log->who_line().ends_with(" · з " + peer.host() + " · вхід " + peer.user() + " —"))
        << log->who_line();
    EXPECT_NE(log->text.find("mark-42\n"), std::string::npos) << log->text;
  }
}

// A server that answers the address question with something else: only a whole address is
// taken, in its standard form, and nothing it prints gets into the header but that.
TEST_F(SessionLogs, OnlyAnAddressTheServerPrintsBecomesTheSeenAddress) {
  SshdPeer::Options options;
  // ForceCommand makes sshd run this script in place of what the client asked for, and passes the
  // request in SSH_ORIGINAL_COMMAND. That variable is empty for a plain shell, which therefore
  // gets an interactive sh, so the session itself still works.
  options.prepare = [](const SshdPeer& p) {
    const auto script = p.dir() / "answer.sh";
    // The address question gets the test's answer file; shells and other commands run as usual.
    std::string text =
        "#!/bin/sh\n"
        "case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  *SSH_CLIENT*) exec cat ANSWER ;;\n"
        "  '') exec /bin/sh -i ;;\n"
        "  *) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
        "esac\n";
    // The script reads the answer file anew on each question, so a case can change the answer
    // without restarting the server.
    text.replace(text.find("ANSWER"), 6, (p.dir() / "answer").string());
    test::write_file(script, text);
    fs::permissions(script, fs::perms::owner_all);
    return std::vector<std::string>{"ForceCommand " + script.string()};
  };
  if (auto why = SshdPeer::unavailable_reason(options)) GTEST_SKIP() << *why;
  SshdPeer peer(options);
  const auto host_id = save_ssh_host(peer, "liar");
  // The quoted cases would add keys to the header if they were pasted into its JSON. In the
  // fourth, the first word is the address with the quote and braces still attached, so it is
  // refused as a whole. The last is 5 MiB of digits with no space or newline.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001 40000 22\n", "2001:db8::1"},
      {"203.0.113.9 40000 22\n", "203.0.113.9"},
      {"\"},\"cloud\":{\"team_id\":\"evil\"},\"x\":\"\n", std::nullopt},
      {"203.0.113.9\"},\"cloud\":{} 40000 22\n", std::nullopt},
      {std::string(5 * 1024 * 1024, '7'), std::nullopt},
  };
  for (const auto& [answer, seen] : cases) {
    // Cut to 60 characters so that a failure in the 5 MiB case doesn't print all of it.
    SCOPED_TRACE(answer.substr(0, 60));
    forget_logs();
    // Written before the session opens, since the question is asked while its log is being opened.
    test::write_file(peer.dir() / "answer", answer);
    auto s = ssh_open(host_id);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(log_opened(s));
    ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "exit\n"}}).ok);
    ASSERT_TRUE(ended(s));
    auto log = finished_log();
    ASSERT_TRUE(log);
    const json& who = log->header["who"];
    // Comparing optionals keeps a missing field apart from one that is present but empty.
    EXPECT_EQ(who.contains("seen_ip") ? std::optional<std::string>(who["seen_ip"]) : std::nullopt, seen);
    EXPECT_FALSE(log->header.contains("cloud"));
    // The local address comes from our side of the connection, so it stays right whatever the
    // server prints.
    EXPECT_EQ(who.value("local_ip", ""), "127.0.0.1");
  }
}

// The local address is the one toward the first hop; the server behind it sees the jump host.
TEST_F(SessionLogs, BehindAJumpHostTheLocalAddressIsTheOneTowardTheJumpHost) {
  SshdPeer::Options behind_options;
  // The second hop uses IPv6 and the first IPv4, so the two addresses can't be mistaken for each
  // other.
  behind_options.ipv6 = true;
  if (auto why = SshdPeer::unavailable_reason(behind_options)) GTEST_SKIP() << *why;
  SshdPeer::Options jump_options;
  jump_options.extra_config = {"AddressFamily any"};  // it listens on 127.0.0.1 and reaches ::1
  SshdPeer jump(jump_options);
  SshdPeer behind(behind_options);
  // Saved first, because the host behind it refers to it by id.
  const auto jump_id = save_ssh_host(jump, "jump");
  const auto host_id = save_ssh_host(behind, "behind", jump_id);
  auto s = ssh_open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(log_opened(s));
  ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "exit\n"}}).ok);
  ASSERT_TRUE(ended(s));
  auto log = finished_log();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->header["who"].value("local_ip", ""), "127.0.0.1") << log->text;
  // The jump host makes the connection to ::1 on our behalf, so that is the address the last
  // server sees.
  EXPECT_EQ(log->header["who"].value("seen_ip", ""), "::1") << log->text;
  // Here the two addresses differ, so the line adds the server's view in brackets after the local
  // one.
  EXPECT_TRUE(log->who_line().ends_with(" · з 127.0.0.1 (сервер бачить ::1) · вхід " + behind.user() + " —"))
      << log->who_line();
}

// A server whose answer is held up: the log opens without its view once 1.5 s have passed,
// with what the session printed meanwhile first.
TEST_F(SessionLogs, ALateServerGivesNoSeenAddressAndTheLogOpensAfterTheLimit) {
  if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  SshdPeer peer;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer.port()));
  // Saved with the relay's port, so the session's traffic passes through the relay and can be held
  // up.
  const auto host_id = save_ssh_host(peer, "relayed", std::nullopt, relay.port());
  // Opened with logs off, so that only the log opener below asks the server anything.
  logs_enabled(false);
  auto s = ssh_open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  auto record = states.get<SessionRegistry>()->find<SshSession>(s.id());
  ASSERT_TRUE(record);
  auto host = app_state().db.with([&](Database& db) { return host_get(db, host_id); });
  ASSERT_TRUE(host);

  logs_enabled(true);
  // Paused after the login is complete: the connection stays up, but no answer to the address
  // question can come back.
  relay.pause();
  // A tee of the test's own, apart from the session's. The flag starts it in buffering mode, so
  // the text below is kept until the log opens.
  auto tee = std::make_shared<SessionLogTee>(true);
  const std::string kept = "printed before the log opened\n";
  tee->tee(std::span(reinterpret_cast<const unsigned char*>(kept.data()), kept.size()));
  const auto started = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(
      runtime.executor(), ssh_client_addr_task(states, tee, *host, record->handle.client), asio::use_future);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - started;
  // With the limit of 1.5 s, from 1.45 s to 6.5 s is accepted. The lower bound shows that the
  // opener really waited for the server and didn't give up early.
  EXPECT_GE(took, kClientAddrLimit - 50ms);
  EXPECT_LT(took, kClientAddrLimit + 5s);  // generous for a loaded machine; the lookup is instant
  EXPECT_FALSE(tee->buffering());
  // Ending the tee writes the end marker that finished_log waits for. The SSH session was opened
  // with logs off, so this log is the only one in the folder.
  tee->end();
  // Traffic flows again before the session is closed over the same connection.
  relay.resume();

  auto log = finished_log();
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->header["who"].contains("seen_ip")) << log->text;
  // Needs no answer from the server, so it is present even when the lookup runs out of time.
  EXPECT_EQ(log->header["who"].value("local_ip", ""), "127.0.0.1");
  EXPECT_NE(log->text.find("] printed before the log opened\n"), std::string::npos) << log->text;
  EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
}

// What a session printed before its log opened goes in first, up to 1 MiB; what follows goes
// straight in.
TEST_F(SessionLogs, KeptOutputGoesIntoTheLogFirstUpToOneMebibyte) {
  auto tee = std::make_shared<SessionLogTee>(true);
  // Three times the limit: the first 1 MiB should reach the log and the other 2 MiB should be
  // dropped.
  const std::string before(3 * 1024 * 1024, 'a');
  // The leading newline ends the long run of letters, so the text after it starts a log line of
  // its own.
  const std::string after = "\nthen this\n";
  tee->tee(std::span(reinterpret_cast<const unsigned char*>(before.data()), before.size()));
  SessionLogSubject subject{"sh", "local:sh", "local", {}, {}, 0, {}};
  auto done = asio::co_spawn(runtime.executor(), session_log_start(states, tee, subject), asio::use_future);
  // Once the opener has finished, the tee no longer buffers, so the next output isn't subject to
  // the limit.
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  tee->tee(std::span(reinterpret_cast<const unsigned char*>(after.data()), after.size()));
  tee->end();
  auto log = finished_log();
  ASSERT_TRUE(log);
  // Counting starts at the empty line after the header, because the header has letters "a" of its
  // own.
  const std::string body = log->text.substr(log->text.find("\n\n"));
  EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), 'a')),
            SessionLogTee::kPendingLimit);
  EXPECT_GT(log->text.find("] then this\n"), log->text.rfind('a'));
}

// What each kind gives its log: toward where the local address is found and as whom it logs in.
TEST_F(SessionLogs, LocalTelnetAndSerialSessionsWriteTheirLogs) {
  if (auto why = test::TelnetdPeer::unavailable_reason(test::TelnetdPeer::Kind::busybox))
    GTEST_SKIP() << *why;
  // Cloud upload on, so the header names the team of a team's host.
  app_state().db.with([](Database& db) -> Result<void> {
    // A failure of the first write is returned as it is, and the second is then not tried.
    if (auto done = set_device_setting(db, "logs_cloud", "1"); !done) return done;
    return sync_state_set(db, "enabled", "1");
  });
  struct Case {
    std::string kind;
    // Opens a session that prints "mark-42" and ends, and gives its host id.
    std::function<std::string()> run;
    // Whether the header must have these fields at all; their values are checked separately below.
    bool local_ip, login;
    // With cloud upload on, a host without a team must still give an empty object here. A missing
    // key reads as null in the comparison below, and null doesn't equal {}.
    json cloud;
  };
  const std::vector<Case> cases = {
      {"local",
       [&] {
         local_shells();
         auto s = open_session("local_open", {{"shellId", "sh"}, {"cols", 80}, {"rows", 24}});
         EXPECT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(call("local_write", {{"sessionId", s.id()}, {"data", "echo mark-$((6*7)); exit\n"}}).ok);
         EXPECT_TRUE(shows(s, "mark-42"));
         EXPECT_TRUE(ended(s));
         // Local sessions have no saved host; their id is "local:" followed by the shell id.
         return std::string("local:sh");
       },
       false, false, json::object()},
      {"telnet",
       [&] {
         test::TelnetdPeer::Options o;
         // The script prints the mark and exits, which ends the session from the server's side
         // with nothing typed.
         o.login_script = "printf 'mark-%s\\r\\n' 42\n";
         auto peer = std::make_shared<test::TelnetdPeer>(o);
         const auto id = save_other_host("telnet", "127.0.0.1", peer->port(), "admin");
         // The team is set straight in the database, and before the session opens, so that the
         // log's header can pick it up.
         EXPECT_TRUE(app_state().db.with([&](Database& db) {
           return db.exec_batch("UPDATE hosts SET team_id = 'team-1' WHERE id = '" + id + "'");
         }));
         auto s = open_session("telnet_open", {{"hostId", id}, {"cols", 80}, {"rows", 24}});
         EXPECT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(shows(s, "mark-42"));
         EXPECT_TRUE(ended(s));
         return id;
       },
       true,
       true,
       {{"team_id", "team-1"}}},
      {"serial",
       [&] {
         test::SocatPtyPair pair;
         EXPECT_TRUE(pair.started());
         const auto id = save_other_host("serial", pair.near().string(), 0, "");
         auto s = open_session("serial_open", {{"hostId", id}});
         EXPECT_TRUE(s.answer.ok) << s.answer.value;
         // Written into the far end of the pty pair, as a device on the line would do.
         pair.far_write("mark-42\r\n");
         EXPECT_TRUE(shows(s, "mark-42"));
         // Nothing on the line ends the session by itself, so the test closes it, while the pair
         // still exists.
         EXPECT_TRUE(call("serial_close", {{"sessionId", s.id()}}).ok);
         return id;
       },
       false, false, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    forget_logs();
    const auto host_id = c.run();
    auto log = finished_log();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->header["kind"], c.kind);
    EXPECT_EQ(log->header["host_id"], host_id);
    const json& who = log->header["who"];
    EXPECT_EQ(who.value("os_user", "?"), local_identity().user);
    EXPECT_EQ(who.contains("local_ip"), c.local_ip) << log->text;
    if (c.local_ip) {
      EXPECT_EQ(who.value("local_ip", ""), "127.0.0.1");
    }
    EXPECT_EQ(who.contains("login"), c.login);
    if (c.login) {
      EXPECT_EQ(who.value("login", ""), "admin");
    }
    // Only SSH sessions ask the server which address it sees.
    EXPECT_FALSE(who.contains("seen_ip"));
    EXPECT_EQ(log->header.value("cloud", json()), c.cloud);
    // A shell may print its prompt first on that line.
    EXPECT_NE(log->text.find("mark-42\n"), std::string::npos) << log->text;
  }
}

// A password saved while a shell's log is already open is masked in what the shell prints next.
TEST_F(SessionLogs, APasswordSavedDuringASessionIsMaskedInItsLogFromThenOn) {
  local_shells();
  auto s = open_session("local_open", {{"shellId", "sh"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // The file is there once the log has read the saved passwords.
  ASSERT_TRUE(eventually([&] { return log_files().size() == 1; }));
  // The process id makes the password differ between runs.
  const std::string pw = "Saved-late-" + std::to_string(::getpid());
  json input = {{"name", "db"},       {"hostname", "db.invalid"}, {"port", 22},  {"username", "u"},
                {"color", "#7aa2f7"}, {"auth_type", "password"},  {"secret", pw}};
  auto saved = call("save_host", {{"input", input}});
  ASSERT_TRUE(saved.ok) << saved.value;
  // The password reaches the terminal twice, in the echo of the typed line and in the command's
  // output; neither may show up in the file.
  EXPECT_TRUE(call("local_write", {{"sessionId", s.id()}, {"data", "echo " + pw + "; exit\n"}}).ok);
  EXPECT_TRUE(ended(s));
  auto log = finished_log();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->text.find(pw), std::string::npos) << log->text;
  // The mask directly before a newline is the output line, since in the echoed command "; exit"
  // follows it.
  EXPECT_NE(log->text.find("‹секрет›\n"), std::string::npos) << log->text;
}

TEST_F(SessionLogs, ASessionClosedAtOnceLeavesACompleteLog) {
  if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  if (auto why = test::TelnetdPeer::unavailable_reason(test::TelnetdPeer::Kind::busybox))
    GTEST_SKIP() << *why;
  // The peers are shared by all four cases and stay up until the end of the test, so each session
  // ends because it was closed.
  SshdPeer sshd;
  test::TelnetdPeer::Options telnet_options;
  // Keeps the telnet session running well past the close, which would otherwise race with the
  // script's own exit.
  telnet_options.login_script = "sleep 30\n";
  test::TelnetdPeer telnetd(telnet_options);
  test::SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  // Opens a session and closes it at once.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"ssh",
       [&] {
         // Unlike the tests above, this doesn't wait for the log to open, so the close may come
         // while the server is still being asked for the address.
         auto s = ssh_open(save_ssh_host(sshd, "harness"));
         ASSERT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
       }},
      {"local",
       [&] {
         local_shells();
         auto s = open_session("local_open", {{"shellId", "sh"}, {"cols", 80}, {"rows", 24}});
         ASSERT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(call("local_close", {{"sessionId", s.id()}}).ok);
       }},
      {"telnet",
       [&] {
         const auto id = save_other_host("telnet", "127.0.0.1", telnetd.port(), "");
         auto s = open_session("telnet_open", {{"hostId", id}, {"cols", 80}, {"rows", 24}});
         ASSERT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
       }},
      {"serial",
       [&] {
         auto s = open_session("serial_open",
                               {{"hostId", save_other_host("serial", pair.near().string(), 0, "")}});
         ASSERT_TRUE(s.answer.ok) << s.answer.value;
         EXPECT_TRUE(call("serial_close", {{"sessionId", s.id()}}).ok);
       }},
  };
  for (const auto& [kind, open_and_close] : cases) {
    SCOPED_TRACE(kind);
    forget_logs();
    // An assertion that fails inside the function ends only that function; finished_log then
    // decides whether the case can go on.
    open_and_close();
    auto log = finished_log();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->header["kind"], kind);
    EXPECT_TRUE(log->header.contains("who"));
    // The end line must be whole and the last thing in the file, so output written after it would
    // fail here.
    EXPECT_TRUE(log->text.ends_with(" —\n")) << log->text;
  }
}

}  // namespace
}  // namespace zarn
