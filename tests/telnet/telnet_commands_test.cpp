// Telnet sessions through the dispatcher against real servers on 127.0.0.1: a scripted byte
// server for the exact wire bytes and hostile prompts, busybox telnetd and inetutils-telnetd
// for what a device really does with our negotiation and login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/state.hpp"
#include "peers/telnet_script_peer.hpp"
#include "peers/telnetd_peer.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "telnet/telnet_session.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::RecordingPort;
using test::TelnetdPeer;
using test::TelnetScriptPeer;

// Taking int lets values above 127 be listed without a narrowing error, and a 0 stays in the
// string, where a C string literal would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  // The search goes on one byte after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The opening offer, three commands of three bytes: DO for option 3 (suppress go-ahead), WILL NAWS
// (31) and WILL TTYPE (24).
const std::string kOffer = bytes({0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x1F, 0xFF, 0xFB, 0x18});
const json kNotFound = {{"kind", "not_found"}, {"what", "сесію"}};
const json kClosedZero = {{"type", "closed"}, {"exit_status", 0}};

class TelnetCommands : public test::CommandTest {
 protected:
  // The store is put in place after the base set-up and before a test saves a host, so save_host
  // finds it when a password comes with the host.
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
  }
  void TearDown() override {
    // Sessions end before the peers and the runtime go.
    states.get<SessionRegistry>()->close_all();
    CommandTest::TearDown();
  }

  std::string save_host(std::uint16_t port, const std::string& user = "", const std::string& password = "",
                        const std::string& hostname = "127.0.0.1", const std::string& kind = "telnet") {
    // The secret is left out when the password is empty, so a host without a saved password is the
    // default. A failed save is reported here and gives an empty id.
    json input = {{"name", "device"},   {"hostname", hostname},    {"port", port}, {"username", user},
                  {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", kind}};
    if (!password.empty()) input["secret"] = password;
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  SessionOpen open(const std::string& host_id, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    return open_session("telnet_open", {{"hostId", host_id}, {"cols", cols}, {"rows", rows}});
  }
  RecordingPort::Answer write(const std::string& id, const std::string& data) {
    return call("telnet_write", {{"sessionId", id}, {"data", data}});
  }
  bool shows(const SessionOpen& s, const std::string& text) {
    // Polls for the text anywhere in the output so far, so text shown earlier also satisfies it.
    // Tests that need a later point wait for a marker that has not appeared yet.
    return eventually([&] { return s.data->text().find(text) != std::string::npos; });
  }
  // Gives "" for a host with no detected system and "?" for an id that is not in the list, so the
  // two failures look different.
  std::string host_os(const std::string& id) {
    for (const json& h : call("list_hosts").value)
      if (h["id"] == id) return h["os"].is_string() ? h["os"].get<std::string>() : std::string();
    return "?";
  }
  std::size_t hosts_changed() {
    // The events are counted under the lock because a session may add one while a test is polling.
    std::lock_guard l(app.mutex);
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events) n += name == "zarn://hosts-changed";
    return n;
  }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

// ---- the scripted byte server ----

TEST_F(TelnetCommands, NegotiationBytesOnTheWire) {
  TelnetScriptPeer peer;
  auto s = open(save_host(peer.port()), 255, 255);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // The id is the 7 characters of the prefix and 36 more, which makes 43.
  EXPECT_TRUE(s.id().starts_with("telnet-"));
  EXPECT_EQ(s.id().size(), 43u);
  ASSERT_TRUE(peer.accepted());
  ASSERT_TRUE(peer.received_has(kOffer));
  // The peer has sent nothing yet, so the offer goes out unprompted and must be the first 9 bytes.
  EXPECT_EQ(peer.received().substr(0, 9), kOffer);

  // DO NAWS twice: one report, 255 doubled; withdrawn and asked again: agreed anew, reported.
  const std::string report = bytes({255, 250, 31, 0, 255, 255, 0, 255, 255, 255, 240});
  // The size 255 by 255 is chosen for its bytes: 255 starts a command, so within the report each
  // one is doubled and 0,255 goes out as 0,255,255. WILL NAWS was already in the offer, so the
  // first DO is answered by the report alone.
  peer.send(bytes({255, 253, 31}));
  ASSERT_TRUE(peer.received_has(report));
  // The repeated DO changes nothing and gets no answer. The DONT (254) is answered with WONT
  // (252), and the DO after it with WILL (251) and a second report.
  peer.send(bytes({255, 253, 31, 255, 254, 31, 255, 253, 31}));
  ASSERT_TRUE(eventually([&] { return count_of(peer.received(), report) == 2; })) << peer.received().size();
  EXPECT_EQ(peer.received(), kOffer + report + bytes({255, 252, 31, 255, 251, 31}) + report);

  // A command split at the end of a read continues with the next one.
  peer.send("A" + bytes({255}));
  // Waiting for "A" holds the rest back until the first chunk has been handled. Sent at once, both
  // halves could arrive in one read and the split would not be tested.
  ASSERT_TRUE(shows(s, "A"));
  peer.send(bytes({251, 1}) + "B");
  ASSERT_TRUE(shows(s, "AB"));
  // The joined command was WILL ECHO, so DO ECHO is the answer, and neither 251 nor 1 may reach
  // the screen as text.
  ASSERT_TRUE(peer.received_has(bytes({255, 253, 1})));

  // CR NUL stands for a bare CR, and a doubled 255 for one data byte, so seven bytes on the wire
  // become five on the screen.
  peer.send("C\r" + bytes({0}) + "D" + bytes({255, 255}));
  ASSERT_TRUE(shows(s, "C\rD" + bytes({255})));
  EXPECT_EQ(s.data->text(), "ABC\rD" + bytes({255}));

  // The size is taken first so that the two bytes of the break can be cut out from what the
  // earlier negotiation sent.
  const auto before = peer.received().size();
  ASSERT_TRUE(call("telnet_break", {{"sessionId", s.id()}}).ok);
  ASSERT_TRUE(eventually([&] { return peer.received().size() == before + 2; }));
  EXPECT_EQ(peer.received().substr(before), bytes({0xFF, 0xF3}));
}

TEST_F(TelnetCommands, TypingIsEncodedAndEchoedUntilTheServerEchoes) {
  TelnetScriptPeer peer;
  auto s = open(save_host(peer.port()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(peer.received_has(kOffer));

  // A size change before the server asked for reports sends nothing; DO NAWS reports it.
  ASSERT_TRUE(call("telnet_resize", {{"sessionId", s.id()}, {"cols", 120}, {"rows", 40}}).ok);
  // On the wire CR gains an LF, while the tab, the two-byte letter and DEL go unchanged. The local
  // echo differs: the tab is not shown, and DEL becomes backspace, space, backspace, which wipes
  // the letter before it.
  ASSERT_TRUE(write(s.id(), "ab\r\tї\x7f").ok);
  ASSERT_TRUE(peer.received_has(kOffer + "ab\r\n\tї\x7f"));
  ASSERT_TRUE(shows(s, "ab\r\nї\b \b"));
  EXPECT_EQ(s.data->text(), "ab\r\nї\b \b");
  // The report carries the size set by the earlier resize, 120 by 40, and not the 80 by 24 of the
  // open, so the session has to remember a size it could not send yet.
  peer.send(bytes({255, 253, 31}));
  ASSERT_TRUE(peer.received_has(bytes({255, 250, 31, 0, 120, 0, 40, 255, 240})));

  // The server echoes now: nothing more is shown locally; after DO BINARY, CR stays CR.
  peer.send(bytes({255, 251, 1, 255, 253, 0}));
  // WILL ECHO is answered with DO, DO BINARY with WILL. Both answers must be seen before typing,
  // or the text could still be encoded and echoed under the old modes.
  ASSERT_TRUE(peer.received_has(bytes({255, 253, 1, 255, 251, 0})));
  ASSERT_TRUE(write(s.id(), "cd\r").ok);
  ASSERT_TRUE(peer.received_has(bytes({255, 251, 0}) + "cd\r"));
  // Compares from "cd\r" to the end of what was received, so an LF added after the CR would fail
  // here.
  EXPECT_EQ(peer.received().substr(peer.received().find("cd\r")), "cd\r");
  // The mark is shown after anything echoed locally for "cd", so once it is there the exact
  // comparison proves that nothing was.
  peer.send("!");
  ASSERT_TRUE(shows(s, "!"));
  EXPECT_EQ(s.data->text(), "ab\r\nї\b \b!");
}

// The saved values go out once each, ended by CR LF, with a line in the tab, and are never
// shown, logged or echoed.
TEST_F(TelnetCommands, LoginPromptsGetTheSavedValuesOnce) {
  TelnetScriptPeer peer;
  auto s = open(save_host(peer.port(), "admin", "s3cret"));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(peer.received_has(kOffer));
  // The colour codes around the prompt test that it is recognised through escape sequences, with
  // the closing one after the colon.
  peer.send("Router\r\n\x1b[1mlogin:\x1b[0m ");
  ASSERT_TRUE(peer.received_has(kOffer + "admin\r\n"));
  peer.send("Pass");
  // The first half must be shown before the second is sent, so the password prompt really spans
  // two chunks.
  ASSERT_TRUE(shows(s, "Pass"));
  peer.send("word: ");
  ASSERT_TRUE(peer.received_has("admin\r\ns3cret\r\n"));
  // Both prompts come again after both values were used, and neither may be answered.
  peer.send("\r\nlogin: Password: ");
  ASSERT_TRUE(shows(s, "login: Password: "));
  // A second answer would have been queued ahead of this key, so the exact comparison after "Z"
  // arrives rules one out.
  ASSERT_TRUE(write(s.id(), "Z").ok);
  ASSERT_TRUE(peer.received_has("Z"));
  EXPECT_EQ(peer.received(), kOffer + "admin\r\ns3cret\r\nZ");
  // This server never offered to echo, so typed text is shown locally, as "Z" is. The saved values
  // must skip that echo.
  EXPECT_EQ(s.data->text().find("s3cret"), std::string::npos);
  EXPECT_EQ(s.data->text().find("admin"), std::string::npos);
  const auto events = s.events->events();
  // One banner for each value, in the order they were sent. They say what kind of value went out,
  // never the value.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"type", "banner"}, {"text", "Надіслано збережене ім'я користувача"}}));
  EXPECT_EQ(events[1], (json{{"type", "banner"}, {"text", "Надіслано збережений пароль"}}));
}

// A server is not who it says it is: a prompt outside the opening login window, or a line
// that only looks like one, gets nothing.
TEST_F(TelnetCommands, PromptsOutsideTheLoginWindowAreNotAnswered) {
  struct Case {
    const char* name;
    std::string typed;   // by the user, before the prompt comes
    std::string before;  // output before the prompt
    std::string prompt;
  };
  // The first two rows close the login window, one by typing and one by volume. The other four
  // leave it open and send a line that must not pass for a prompt.
  const std::vector<Case> cases = {
      {"after the user typed", "x", "", "Password: "},
      {"after 16 KiB of output", "", std::string(16 * 1024, '.') + "\r\n", "Password: "},
      {"a last-login line", "", "", "Last login: Mon"},
      {"a prompt with a line after it", "", "", "login: \r\nWelcome\r\n"},
      {"a word that ends in pass", "", "", "Enter the code to bypass: "},
      {"pass alone", "", "", "your pass: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetScriptPeer peer;
    auto s = open(save_host(peer.port(), "admin", "s3cret"));
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(peer.received_has(kOffer));
    // Collects what the peer should have received so far: the offer, then the typed text if there
    // is some, and at the end the mark.
    std::string expected = kOffer;
    if (!c.typed.empty()) {
      ASSERT_TRUE(write(s.id(), c.typed).ok);
      expected += c.typed;
      ASSERT_TRUE(peer.received_has(expected));
    }
    if (!c.before.empty()) {
      peer.send(c.before);
      // Typed text is echoed locally and so counts towards the shown size. The wait makes sure the
      // earlier output was handled before the prompt is sent.
      ASSERT_TRUE(eventually([&] { return s.data->text().size() >= c.before.size() + c.typed.size(); }));
    }
    peer.send(c.prompt);
    ASSERT_TRUE(shows(s, c.prompt));
    // Anything answered was queued before the prompt was shown.
    ASSERT_TRUE(write(s.id(), "Z").ok);
    ASSERT_TRUE(peer.received_has("Z"));
    // An exact match, so a saved user name or password sent at any point would show up between the
    // expected bytes and the mark.
    EXPECT_EQ(peer.received(), expected + "Z");
    EXPECT_TRUE(s.events->events().empty());
    EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
  }
}

// A server that never reads floods us with requests. Each is answered once per change of what
// was agreed, so a repeated one costs nothing; one that must be answered every time fills the
// queue only up to a cap, and then the session ends with a line saying why.
TEST_F(TelnetCommands, AServerThatNeverReadsCannotFillTheQueue) {
  struct Case {
    const char* name;
    std::string request;
    // Everything sent after the offer; none: the requests keep being answered, and the
    // session ends.
    std::optional<std::string> answered;
  };
  // LINEMODE is refused with DONT, ECHO with WONT, and NAWS is accepted with one 80 by 24 report.
  // Asking for the terminal type is a question and not a change of state, so each request needs
  // its own reply and the queue grows.
  const std::vector<Case> cases = {
      {"WILL LINEMODE", bytes({255, 251, 34}), bytes({255, 254, 34})},
      {"DO ECHO", bytes({255, 253, 1}), bytes({255, 252, 1})},
      {"DO NAWS", bytes({255, 253, 31}), bytes({255, 250, 31, 0, 80, 0, 24, 255, 240})},
      {"TTYPE SEND", bytes({255, 250, 24, 1, 255, 240}), std::nullopt},
  };
  constexpr std::size_t kFlood = 8 * 1024 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetScriptPeer peer;
    auto s = open(save_host(peer.port()));
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(peer.received_has(kOffer));
    // Held through the whole case, so the queue can still be measured after the registry has let
    // the session go.
    auto live = states.get<SessionRegistry>()->find<TelnetSession>(s.id());
    ASSERT_TRUE(live);
    // The peer stops reading before the flood, so replies first fill the socket buffers and then
    // wait in the session's own queue.
    peer.stop_reading();
    std::string flood;
    // The last request may run past the limit, so there is room for one more and for "END". With
    // 3-byte requests the flood is 2796203 of them, 8388609 bytes.
    flood.reserve(kFlood + c.request.size() + 3);
    while (flood.size() < kFlood) flood += c.request;
    peer.send(flood + "END");
    if (!c.answered) {
      // Two events are expected: the line with the reason, then the close. Its exit status is
      // null, unlike the 0 of a server that hangs up.
      ASSERT_TRUE(eventually([&] { return s.events->events().size() == 2; }))
          << live->connection->queued_bytes();
      EXPECT_EQ(
          s.events->events(),
          (std::vector<json>{{{"type", "banner"}, {"text", "Сервер не приймає надіслане — сесію закрито"}},
                             {{"type", "closed"}, {"exit_status", nullptr}}}));
      // The queue may hold 1 MiB at most, although the flood asks for more than that in replies.
      EXPECT_LE(live->connection->queued_bytes(), 1024u * 1024u);
      EXPECT_TRUE(states.get<SessionRegistry>()->ids().empty());
      continue;
    }
    // All of it was read: nothing more waits than the answers, which went out at once.
    ASSERT_TRUE(shows(s, "END"));
    // The single answer fits in the socket buffers even though the peer is not reading, so the
    // session's queue is empty.
    EXPECT_EQ(live->connection->queued_bytes(), 0u);
    // Reading must go on before the mark is sent, or the peer would never receive it. The exact
    // comparison then shows one answer for the whole flood.
    peer.resume_reading();
    ASSERT_TRUE(write(s.id(), "Z").ok);
    ASSERT_TRUE(peer.received_has("Z"));
    EXPECT_EQ(peer.received(), kOffer + *c.answered + "Z");
    EXPECT_TRUE(s.events->events().empty());
    EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
  }
}

TEST_F(TelnetCommands, ConnectFailuresNameTheAddress) {
  TelnetScriptPeer peer;
  const auto port = peer.port();
  // The port is noted while the peer still listens and is then given up, so a connect to it is
  // refused at once and does not time out.
  peer.stop_listening();
  auto refused = open(save_host(port));
  EXPECT_EQ(refused.answer.value,
            (json{{"kind", "connection"},
                  {"message", "127.0.0.1:" + std::to_string(port) +
                                  " відхилив з'єднання — Telnet на пристрої вимкнено або інший порт?"}}));

  const auto started = std::chrono::steady_clock::now();
  // Names under .invalid are reserved and never resolve. The reason after the address comes from
  // the resolver and may vary, so the start of the message is compared and not the whole.
  auto nowhere = open(save_host(23, "", "", "nonexistent.invalid"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 11s);
  EXPECT_EQ(nowhere.answer.value.value("kind", ""), "connection");
  EXPECT_TRUE(nowhere.answer.value.value("message", "")
                  .starts_with("Не вдалося підключитися до nonexistent.invalid:23: "))
      << nowhere.answer.value;

  // The port is still closed, so a connect would have given the refused message. Getting this one
  // shows that the kind of host is checked first.
  auto ssh = open(save_host(port, "u", "", "127.0.0.1", "ssh"));
  EXPECT_EQ(ssh.answer.value, (json{{"kind", "invalid"}, {"message", "Це не Telnet-хост"}}));
  // None of the failed opens may leave a session behind in the registry.
  EXPECT_TRUE(states.get<SessionRegistry>()->ids().empty());
}

// A listener whose accept queue is full drops the handshake: the connect waits out its limit.
TEST_F(TelnetCommands, AConnectThatNeverCompletesTimesOutAfterTenSeconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 0 Linux still keeps one finished connection. The `queued` socket takes that
  // place, and as nobody accepts, the session's own handshake gets no reply.
  ASSERT_EQ(::listen(listener, 0), 0);
  // The bind used port 0, so the kernel chose a free one. Reading the address back fills it in for
  // the first connect and for the host.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto port = ntohs(a.sin_port);
  const auto started = std::chrono::steady_clock::now();
  auto s = open(save_host(port));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(s.answer.value, (json{{"kind", "connection"},
                                  {"message", "Таймаут підключення до 127.0.0.1:" + std::to_string(port)}}));
  // The limit is 10 s. The lower bound leaves half a second for clock and timer differences, the
  // upper one 5 s for a busy machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 15s);
  ::close(queued);
  ::close(listener);
}

TEST_F(TelnetCommands, AServerThatHangsUpEndsTheSessionWithZero) {
  TelnetScriptPeer peer;
  auto s = open(save_host(peer.port()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(peer.accepted());
  // The text is sent just before the hang-up and must still be shown: the session delivers what it
  // has read before it reports the close.
  peer.send("bye\r\n");
  peer.hang_up();
  ASSERT_TRUE(eventually([&] { return !s.events->events().empty(); }));
  EXPECT_EQ(s.events->events(), std::vector<json>{kClosedZero});
  EXPECT_EQ(s.data->text(), "bye\r\n");
  EXPECT_TRUE(states.get<SessionRegistry>()->ids().empty());
  // The session has left the registry by itself, so requests with its id find nothing although the
  // tab has not closed it yet.
  EXPECT_EQ(write(s.id(), "x").value, kNotFound);
  EXPECT_EQ(call("telnet_resize", {{"sessionId", s.id()}, {"cols", 1}, {"rows", 1}}).value, kNotFound);
  // The host stays known until the tab closes the id.
  EXPECT_TRUE(states.get<SessionRegistry>()->host_of(s.id()));
  EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
  EXPECT_FALSE(states.get<SessionRegistry>()->host_of(s.id()));
}

TEST_F(TelnetCommands, ClosingSendsNoEventAndLaterRequestsFindNothing) {
  TelnetScriptPeer peer;
  const auto host = save_host(peer.port());
  // Two sessions to the same host at once: each has its own id, and closing the first must not
  // disturb the second.
  auto a = open(host);
  auto b = open(host);
  ASSERT_TRUE(a.answer.ok && b.answer.ok);
  EXPECT_NE(a.id(), b.id());
  ASSERT_TRUE(call("telnet_close", {{"sessionId", a.id()}}).ok);
  EXPECT_EQ(write(a.id(), "x").value, kNotFound);
  EXPECT_EQ(call("telnet_break", {{"sessionId", a.id()}}).value, kNotFound);
  // Closing is idempotent: a closed id and one that never existed both succeed, while write and
  // break report that nothing was found.
  EXPECT_TRUE(call("telnet_close", {{"sessionId", a.id()}}).ok);
  EXPECT_TRUE(call("telnet_close", {{"sessionId", "telnet-never"}}).ok);
  EXPECT_TRUE(write(b.id(), "still\r").ok);
  ASSERT_TRUE(peer.received_has("still\r\n"));
  // A close the user asked for sends no "closed" event; that is kept for sessions that end from
  // the other side or by a failure.
  EXPECT_TRUE(a.events->events().empty());
}

TEST_F(TelnetCommands, LockedSessionsRefuseInputButResizeAndCloseWork) {
  TelnetScriptPeer peer;
  const auto host = save_host(peer.port());
  auto s = open(host);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  APP_LOCKED = true;
  const json locked = {{"kind", "invalid"}, {"message", "Zarn заблоковано"}};
  EXPECT_EQ(write(s.id(), "x").value, locked);
  EXPECT_EQ(call("telnet_break", {{"sessionId", s.id()}}).value, locked);
  // A new session is refused as well, with the same answer, although the host is saved and its
  // server is listening.
  EXPECT_EQ(open(host).answer.value, locked);
  // A resize sends no user input, so it works while locked, and so does ending the session.
  EXPECT_TRUE(call("telnet_resize", {{"sessionId", s.id()}, {"cols", 90}, {"rows", 30}}).ok);
  EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
  APP_LOCKED = false;
  // With the lock lifted the same write reports a missing session, which shows that the close took
  // effect while locked.
  EXPECT_EQ(write(s.id(), "x").value, kNotFound);
}

// Typed text counts as output for detection while the session echoes locally.
TEST_F(TelnetCommands, LocalEchoFeedsDeviceDetection) {
  TelnetScriptPeer peer;
  const auto host = save_host(peer.port());
  auto s = open(host);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // The peer sends no output at all, so the name can reach detection through the local echo alone.
  ASSERT_TRUE(write(s.id(), "FreeBSD").ok);
  ASSERT_TRUE(eventually([&] { return hosts_changed() == 1; }));
  EXPECT_EQ(host_os(host), "freebsd");
}

// A pasted password goes on the wire encoded, and nowhere else: not echoed, not shown, not
// seen by detection, although the server does not echo.
TEST_F(TelnetCommands, APastedSecretIsWrittenButNeverEchoedOrDetected) {
  TelnetScriptPeer peer;
  const auto host = save_host(peer.port());
  auto s = open(host);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(peer.received_has(kOffer));
  auto live = states.get<SessionRegistry>()->find<TelnetSession>(s.id());
  ASSERT_TRUE(live);
  // The secret goes straight to the connection as its own kind of input; telnet_write would treat
  // the same text as plain typing and echo it.
  ASSERT_TRUE(live->connection->send({TelnetInput::Secret{SecretText("FreeBSD\r")}}));
  // Plain input after the secret marks the end: it is echoed, so once "x" is shown, an echo of the
  // secret would be there too.
  ASSERT_TRUE(write(s.id(), "x").ok);
  // The secret is encoded like other input: its CR goes out as CR LF, before the "x" that was sent
  // later.
  ASSERT_TRUE(peer.received_has(kOffer + "FreeBSD\r\nx"));
  ASSERT_TRUE(shows(s, "x"));
  EXPECT_EQ(s.data->text(), "x");
  // The same word, typed as plain text, sets the host's system in the test above, so no change
  // here means detection did not see it.
  EXPECT_EQ(hosts_changed(), 0u);
}

// ---- busybox telnetd ----

TEST_F(TelnetCommands, BusyboxLoginGetsTheSavedUserAndPasswordAndTheWindowSize) {
  if (auto why = TelnetdPeer::unavailable_reason(TelnetdPeer::Kind::busybox)) GTEST_SKIP() << *why;
  TelnetdPeer::Options o;
  // The banner shown before the login names the device, and detection should later save "mikrotik"
  // for this host.
  o.issue = "MikroTik RouterOS 7.1\n";
  // What the program typed is kept line by line: every value must come once.
  o.login_script =
      "log=$(dirname \"$0\")/typed\n"
      "printf 'Login: '; IFS= read -r u; printf 'user=[%s]\\n' \"$u\" >>\"$log\"\n"
      "stty -echo; printf 'Password: '; IFS= read -r p; stty echo; printf 'pass=[%s]\\n' \"$p\" >>\"$log\"\n"
      "printf '\\r\\nsize=%s\\r\\n' \"$(stty size)\"\n"
      "while printf '$ '; IFS= read -r line; do printf 'line=[%s]\\n' \"$line\" >>\"$log\"; "
      "printf 'size=%s\\r\\n' \"$(stty size)\"; done\n";
  TelnetdPeer peer(o);
  const auto host = save_host(peer.port(), "admin", "s3cret");
  // The open takes columns first, while `stty size` prints rows first, so 100 by 30 shows as
  // "size=30 100".
  auto s = open(host, 100, 30);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(shows(s, "MikroTik RouterOS 7.1")) << s.data->text();
  ASSERT_TRUE(shows(s, "size=30 100")) << s.data->text();
  // The prompt means the script is waiting in its loop, with login over, so the next line typed is
  // read as a command and not as a login value.
  ASSERT_TRUE(shows(s, "$ "));

  // The script prints the size again after it has read a line. Sending the resize first means the
  // new size is in force when "again" arrives.
  ASSERT_TRUE(call("telnet_resize", {{"sessionId", s.id()}, {"cols", 132}, {"rows", 43}}).ok);
  ASSERT_TRUE(write(s.id(), "again\r").ok);
  ASSERT_TRUE(shows(s, "size=43 132")) << s.data->text();
  // The whole log is compared, so a value sent twice would show as another line. Each read ends at
  // one line end, so CR LF must not produce an empty line either.
  EXPECT_EQ(test::read_file(peer.dir() / "typed"), "user=[admin]\npass=[s3cret]\nline=[again]\n");
  EXPECT_EQ(s.data->text().find("s3cret"), std::string::npos);

  ASSERT_TRUE(eventually([&] { return host_os(host) == "mikrotik"; }));
  EXPECT_EQ(hosts_changed(), 1u);
  EXPECT_TRUE(call("telnet_close", {{"sessionId", s.id()}}).ok);
  // A new session searches anew, but the host already holds the key: nothing more is written.
  auto again = open(host);
  ASSERT_TRUE(again.answer.ok) << again.answer.value;
  ASSERT_TRUE(shows(again, "MikroTik"));
  ASSERT_TRUE(shows(again, "Login: "));
  // The banner has been shown in full by now, so a second change would have been counted.
  EXPECT_EQ(hosts_changed(), 1u);
}

// ---- inetutils-telnetd ----

TEST_F(TelnetCommands, InetutilsTelnetdOptionsWeDoNotSpeakAreRefused) {
  if (auto why = TelnetdPeer::unavailable_reason(TelnetdPeer::Kind::inetutils)) GTEST_SKIP() << *why;
  TelnetdPeer::Options o;
  o.kind = TelnetdPeer::Kind::inetutils;
  // The sleep keeps the session open after the terminal type is printed, while the test waits for
  // its output.
  o.login_script = "printf 'term=%s\\r\\n' \"$TERM\"; sleep 30\n";
  TelnetdPeer peer(o);
  auto s = open(save_host(peer.port()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(shows(s, "term=")) << s.data->text();
  // The bytes are taken once the login script has started to print, so the answers to the server's
  // opening requests are expected among them.
  const std::string sent = peer.client_bytes();
  struct Refusal {
    const char* option;
    std::string bytes;
  };
  // WONT (252) refuses an option the server asks us to use, DONT (254) one it offers to use
  // itself. That is why the last two rows differ from the others.
  const std::vector<Refusal> refusals = {
      {"TSPEED", bytes({255, 252, 32})},         {"XDISPLOC", bytes({255, 252, 35})},
      {"NEW-ENVIRON", bytes({255, 252, 39})},    {"OLD-ENVIRON", bytes({255, 252, 36})},
      {"AUTHENTICATION", bytes({255, 254, 37})}, {"ENCRYPT", bytes({255, 254, 38})},
  };
  for (const auto& r : refusals) EXPECT_NE(sent.find(r.bytes), std::string::npos) << r.option;
  // The terminal type goes out in capitals between the subnegotiation marks, and the login sees it
  // in lower case as TERM.
  const std::string ttype_is = bytes({255, 250, 24, 0}) + "XTERM-256COLOR" + bytes({255, 240});
  EXPECT_NE(sent.find(ttype_is), std::string::npos);
  ASSERT_TRUE(shows(s, "term=xterm-256color")) << s.data->text();
}

}  // namespace
}  // namespace zarn
