// One hop against a real OpenSSH server: host-key trust, deadlines, keepalive liveness and
// sign-in questions, through the same doors the program uses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "ssh/connection.hpp"
#include "ssh/hop.hpp"
#include "ssh/prompts.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_peer.hpp"
#include "trust/pending_host_key.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::SshdPeer;

// Tests that talk to sshd must see start_peer() return true before they use peer(), key_request(),
// unknown_key_request() or trust_peer_key(): these dereference peer_, which is null until then.
// The timeout, closed-port, cancel and missing-key tests need no server and use only context().
class HopPeer : public test::CommandTest {
 protected:
  // False, with the test marked skipped, where this peer can't run here (a password user
  // needs root): GTEST_SKIP leaves only this helper, so the caller returns.
  [[nodiscard]] bool start_peer(SshdPeer::Options options = {}) {
    // The check sees the same options the peer is built from, so it has to run before they are
    // moved away below.
    if (auto why = SshdPeer::unavailable_reason(options)) {
      test::skip_test(*why);
      return false;
    }
    peer_ = std::make_unique<SshdPeer>(std::move(options));
    return true;
  }
  AppState& app() { return *states.get<AppState>(); }
  SshdPeer& peer() { return *peer_; }

  // With no prompt given, the hop has nobody to ask, which WithNobodyToAskAQuestionNeedsACode
  // relies on. Cancel token and keepalive settings keep their defaults; a test that needs others
  // changes them in the returned value before connecting.
  HopContext context(std::shared_ptr<const PromptCallback> prompt = nullptr) {
    HopContext c;
    c.executor = runtime.executor();
    c.known_hosts = app().known_hosts_path;
    c.prompt = std::move(prompt);
    return c;
  }
  // Only describes the sign-in and trusts nothing: without trust_peer_key() the connect ends at
  // the host key, before the client key matters.
  ConnectRequest key_request() {
    ConnectRequest r;
    r.hostname = peer().host();
    r.port = static_cast<std::uint16_t>(peer().port());
    r.username = peer().user();
    r.auth.method = HopAuth::Key{peer().client_key_path().string(), std::nullopt, std::nullopt};
    return r;
  }
  // A key request with a key that authorized_keys does not hold.
  ConnectRequest unknown_key_request() {
    // The pair is freshly generated and never handed to the peer, so the server refuses it and
    // moves on to its next method.
    const auto path = app().data_dir / "unknown_ed25519";
    test::generate_ed25519_key(path);
    ConnectRequest r = key_request();
    r.auth.method = HopAuth::Key{path.string(), std::nullopt, std::nullopt};
    return r;
  }
  // Stores the peer's real host key, so that the connect gets past the host-key check to the step
  // a test is about.
  void trust_peer_key() { test::write_file(app().known_hosts_path, peer().known_hosts_line() + "\n"); }

  // The prompt callback a terminal would build, recording its events.
  std::shared_ptr<const PromptCallback> recording_prompt(std::chrono::milliseconds wait = kPromptWait) {
    // Questions are kept in the PendingPrompts of `states`, where ssh_auth_respond looks them up
    // by request id, and are sent to `events`, where the tests read that id.
    return std::make_shared<const PromptCallback>(
        prompt_callback_new(states.get<PendingPrompts>(), events, stop.get_token(), wait));
  }
  // Hands out a copy made under the lock, since a connect on another thread may append a message
  // while the test walks the list.
  std::vector<json> event_list() {
    std::lock_guard l(events->mutex);
    return events->messages;
  }
  // The request id of the first question that went to the page, or "".
  std::string first_prompt_id() {
    // Scans from the oldest event, so the result stays the same when later questions arrive.
    for (const auto& e : event_list())
      if (e["type"] == "auth_prompt") return e["request_id"];
    return "";
  }
  // The first question's request id, once it came; "" when the connect ended first.
  template <typename Connect>
  std::string wait_for_prompt(Connect& connect) {
    // Waiting on the question alone would sit out the full limit when the connect fails early.
    // wait_for(0s) only looks at the future, so the caller can still take the result with get().
    std::string id;
    test::eventually([&] {
      id = first_prompt_id();
      return !id.empty() || connect.wait_for(0s) == std::future_status::ready;
    });
    return id;
  }

  std::unique_ptr<SshdPeer> peer_;
  // Holds what went to the page, in order of arrival; tests compare whole sequences, so a new kind
  // of event would show up in them.
  std::shared_ptr<test::RecordingChannel> events = std::make_shared<test::RecordingChannel>();
  // Feeds the prompt callbacks only. Cancelling a connect goes through HopContext::cancel, for
  // which the cancel test makes its own source.
  std::stop_source stop;
};

// trust_peer_key() is left out on purpose: the first connect must find no entry, fail, and yield
// the offer whose id trust_host_key then turns into a known_hosts line. The second connect
// succeeds only because of that line.
TEST_F(HopPeer, AnUnknownKeyIsOfferedForTrustAndMatchesOnceTrusted) {
  if (!start_peer()) return;
  auto first = ssh_connect_hop(context(), key_request(), nullptr);
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().is<ConnectError::UnknownHostKey>()) << first.error().display_text();
  // The conversion does more than format the error: it is given the PendingHostKeys state, and the
  // pending_id in its JSON is what trust_host_key takes below.
  auto offer =
      connect_error_to_app_error(*states.get<PendingHostKeys>(), peer().host(), peer().port(), first.error())
          .to_json();
  EXPECT_EQ(offer["kind"], "unknown_host_key");
  EXPECT_EQ(offer["host"], "127.0.0.1");
  EXPECT_EQ(offer["port"], peer().port());
  EXPECT_EQ(offer["algorithm"], "ssh-ed25519");
  // The fingerprint is the one ssh-keygen prints for the server's key file.
  auto keygen =
      test::run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", peer().host_public_key_path().string()});
  // ssh-keygen -l prints the key size, the fingerprint and the comment with spaces between. The
  // added space makes the match cover the whole fingerprint and not just a beginning of it.
  EXPECT_NE(keygen.out.find(offer["fingerprint"].get<std::string>() + " "), std::string::npos) << keygen.out;

  const std::string id = offer["pending_id"];
  // Only the id is sent: the key to store comes from the pending entry and not from the caller.
  ASSERT_TRUE(call("trust_host_key", {{"pendingId", id}}).ok);
  const auto line = test::read_file(app().known_hosts_path);
  // A port other than 22 needs the bracketed [host]:port form. AAAA starts the base64 of such a
  // key because the blob opens with a four-byte length, here 11 for "ssh-ed25519", whose first
  // three bytes are zero.
  const auto expected_prefix = "[127.0.0.1]:" + std::to_string(peer().port()) + " ssh-ed25519 AAAA";
  EXPECT_EQ(line.rfind(expected_prefix, 0), 0u) << line;
  // One newline means one complete line, so an entry appended later starts on its own line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  auto second = ssh_connect_hop(context(), key_request(), nullptr);
  ASSERT_TRUE(second) << second.error().display_text();
  EXPECT_TRUE((*second)->is_open());
  (*second)->close();

  // An id works once. The same call that succeeded above now finds no pending entry and reports
  // not_found.
  auto again = call("trust_host_key", {{"pendingId", id}});
  EXPECT_EQ(again.value, (json{{"kind", "not_found"}, {"what", "запит на довіру ключу"}}));
}

// A changed key must not be offered for trust: the page gets the stored fingerprint to show, but
// no id that trust_host_key could accept.
TEST_F(HopPeer, AnotherStoredKeyIsAChangedKeyAndTheFileStaysAsItWas) {
  if (!start_peer()) return;
  const auto other = app().data_dir / "other";
  test::generate_ed25519_key(other);
  auto other_line = test::read_file(other.string() + ".pub");
  // Cuts the .pub line at its second space, so "ssh-ed25519 AAAA... comment" becomes "ssh-ed25519
  // AAAA...". The inner find gives the first space and the outer one starts just after it.
  other_line = other_line.substr(0, other_line.find(' ', other_line.find(' ') + 1));
  // Only the middle line names this peer, so known_fingerprints must hold exactly one value. The
  // comment and the @cert-authority line are there to show that unrelated lines survive byte for
  // byte.
  const std::string file = "# kept\n[127.0.0.1]:" + std::to_string(peer().port()) + " " + other_line +
                           "\n@cert-authority *.corp " + other_line + "\n";
  test::write_file(app().known_hosts_path, file);

  auto r = ssh_connect_hop(context(), key_request(), nullptr);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<ConnectError::HostKeyChanged>()) << r.error().display_text();
  auto page =
      connect_error_to_app_error(*states.get<PendingHostKeys>(), peer().host(), peer().port(), r.error())
          .to_json();
  EXPECT_EQ(page["kind"], "host_key_changed");
  EXPECT_EQ(page["known_fingerprints"], json::array({PublicKey::parse(other_line)->fingerprint()}));
  EXPECT_FALSE(page.contains("pending_id"));
  EXPECT_EQ(test::read_file(app().known_hosts_path), file);
  // The missing pending_id could also mean an entry was stored but not reported; the empty map
  // rules that out.
  EXPECT_EQ(states.get<PendingHostKeys>()->with([](auto& m) { return m.size(); }), 0u);
}

// The kernel completes the TCP handshake for a listening socket even though accept is never
// called. The hop therefore connects, then waits for an SSH banner that nobody sends.
TEST_F(HopPeer, AListenerThatNeverSpeaksTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at 0, so bind picked a free one. getsockname writes it into addr, in network
  // byte order, which ntohs turns back below.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  ConnectRequest r;
  r.hostname = "127.0.0.1";
  r.port = ntohs(addr.sin_port);
  r.username = "nobody";
  const auto t0 = std::chrono::steady_clock::now();
  auto result = ssh_connect_hop(context(), r, nullptr);
  const auto took = std::chrono::steady_clock::now() - t0;
  ::close(listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display_text(), "Таймаут підключення");
  // The lower bound rules out a failure that comes at once with the same text; the upper one
  // leaves room for a slow machine while still catching a hang.
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 20s);
}

// Binding to port 0 and closing again yields a port that was free a moment ago. Loopback refuses a
// connect to it straight away, so this path doesn't wait for the deadline.
TEST_F(HopPeer, AClosedPortFailsAtOnceWithTheNetworkText) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);  // nothing listens there now
  ConnectRequest r;
  r.hostname = "127.0.0.1";
  r.port = ntohs(addr.sin_port);
  r.username = "nobody";
  auto result = ssh_connect_hop(context(), r, nullptr);
  ASSERT_FALSE(result);
  // rfind with position 0 tests for a prefix. What follows the prefix is left open, as it
  // describes the particular network failure.
  EXPECT_EQ(result.error().display_text().rfind("Не вдалося підключитися: ", 0), 0u)
      << result.error().display_text();
}

TEST_F(HopPeer, ACancelledConnectEndsAsCancelled) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ConnectRequest r;
  r.hostname = "127.0.0.1";
  r.port = ntohs(addr.sin_port);
  r.username = "nobody";
  auto c = context();
  std::stop_source cancel;
  // Must be set before the connect, because ssh_connect_hop blocks this thread until it ends; the
  // stop has to come from the canceller thread.
  c.cancel = cancel.get_token();
  std::thread canceller([&] {
    // Once the hop has reached the listener it waits for a banner that never comes.
    test::eventually([&] {
      // A listening socket polls as readable once a finished connection waits in its accept queue.
      // This shows that the hop has arrived without accepting it, so the stop hits the banner wait
      // and not the TCP connect.
      pollfd p{listener, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
    });
    cancel.request_stop();
  });
  auto result = ssh_connect_hop(c, r, nullptr);
  // The thread polls `listener` and uses `cancel` by reference, so it has to end before the
  // descriptor is closed and before any ASSERT can leave the test.
  canceller.join();
  ::close(listener);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ConnectError::Cancelled>()) << result.error().display_text();
}

TEST_F(HopPeer, AStoppedServerIsDroppedAfterTheKeepalivesGoUnanswered) {
  if (!start_peer()) return;
  trust_peer_key();
  auto c = context();
  // Shortened so that the unanswered keepalives add up within seconds.
  c.settings.keepalive.interval = 500ms;
  auto conn = ssh_connect_hop(c, key_request(), nullptr);
  ASSERT_TRUE(conn) << conn.error().display_text();
  // A promise takes one value and a second set_value would throw, so the test also relies on the
  // close callback running once.
  std::promise<std::string> closed;
  (*conn)->on_close([&](const std::string& why) { closed.set_value(why); });

  // While the server answers, keepalives keep the connection up.
  auto done = closed.get_future();
  // Three seconds are six intervals, longer than the four that would end a silent connection, so
  // staying open proves that the replies are counted.
  EXPECT_EQ(done.wait_for(3s), std::future_status::timeout);
  ASSERT_TRUE((*conn)->is_open());

  // The list is taken once, so that exactly the processes stopped here are resumed below.
  const auto stopped = peer().processes();
  // A stopped process keeps its sockets open and the kernel goes on acknowledging data, so TCP
  // reports no error. Only the missing keepalive replies can reveal the state.
  for (pid_t p : stopped) ::kill(p, SIGSTOP);
  const auto t0 = std::chrono::steady_clock::now();
  const auto status = done.wait_for(10s);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Has to come before the ASSERT, which returns from the test on failure and would leave the
  // server processes stopped when the peer is torn down.
  for (pid_t p : stopped) ::kill(p, SIGCONT);
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(done.get(), "Сервер не відповідає");
  // Four intervals of silence: about 2 s here, about 60 s with the real 15 s interval.
  EXPECT_GE(took, 1s);
  EXPECT_FALSE((*conn)->is_open());
}

// Two threads take part: the connect blocks on the question in one while this one plays the page,
// reading the request from `events` and answering it through the command.
TEST_F(HopPeer, KeyboardInteractiveQuestionsGoToThePageAndTheirAnswersBack) {
  SshdPeer::Options o;
  o.password_user = true;
  o.extra_config = {"UsePAM yes", "KbdInteractiveAuthentication yes"};
  if (!start_peer(o)) return;
  trust_peer_key();
  // A key the server does not know: that sign-in is refused, keyboard-interactive follows
  // and PAM's password question goes to the user.
  ConnectRequest r = unknown_key_request();
  auto prompt = recording_prompt();

  // std::launch::async matters: a deferred connect would not run until get(), so no question would
  // come and wait_for_prompt would never see the future ready.
  auto result = std::async(std::launch::async, [&] { return ssh_connect_hop(context(prompt), r, nullptr); });
  const std::string request_id = wait_for_prompt(result);
  ASSERT_FALSE(request_id.empty()) << peer().log_text();
  EXPECT_TRUE(is_uuid(request_id));
  // The connect is blocked until it gets an answer, so the question is still the newest event.
  const auto asked = event_list().back();
  ASSERT_EQ(asked["request"]["prompts"].size(), 1u);
  EXPECT_EQ(asked["request"]["prompts"][0]["echo"], false);
  // Runs the check on PAM's own wording, which a scripted server could not vouch for.
  EXPECT_TRUE(is_password_prompt(asked["request"]["prompts"][0]["prompt"].get<std::string>()));

  auto responded =
      call("ssh_auth_respond", {{"requestId", request_id}, {"answers", json::array({peer().password()})}});
  EXPECT_TRUE(responded.ok) << responded.value;
  auto conn = result.get();
  ASSERT_TRUE(conn) << conn.error().display_text();
  (*conn)->close();
  // An answered question must leave no entry behind, or its id could be answered again.
  EXPECT_EQ(states.get<PendingPrompts>()->with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(HopPeer, NullAnswersCancelTheConnectAtOnce) {
  SshdPeer::Options o;
  o.password_user = true;
  // Password sign-in is switched off so that the question can come only from keyboard-interactive.
  o.extra_config = {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"};
  if (!start_peer(o)) return;
  trust_peer_key();
  ConnectRequest r = unknown_key_request();  // refused; keyboard-interactive follows
  auto prompt = recording_prompt();
  auto result = std::async(std::launch::async, [&] { return ssh_connect_hop(context(prompt), r, nullptr); });
  const std::string request_id = wait_for_prompt(result);
  // The connect ended without asking. Its own error says more than an empty id would, and get()
  // may be called here because FAIL returns before the second get() below.
  if (request_id.empty() && result.wait_for(0s) == std::future_status::ready) {
    auto failed = result.get();
    FAIL() << (failed ? "connected" : failed.error().display_text());
  }
  ASSERT_FALSE(request_id.empty());
  const auto t0 = std::chrono::steady_clock::now();
  // A null in place of the list means the user dismissed the question; an empty list would be an
  // answer with no values.
  EXPECT_TRUE(call("ssh_auth_respond", {{"requestId", request_id}, {"answers", nullptr}}).ok);
  auto conn = result.get();
  // Measured from the response, so it shows that the cancel ends the connect and not the prompt's
  // own time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_FALSE(conn);
  // Host "h" and port 22 are arbitrary: the JSON for a cancel carries only its kind.
  EXPECT_EQ(connect_error_to_app_error(*states.get<PendingHostKeys>(), "h", 22, conn.error()).to_json(),
            (json{{"kind", "cancelled"}}));
}

// Only the control bytes go: ESC and BEL vanish, while the printable rest of the sequences,
// "]0;owned" and "[31m", stays as plain text. The trailing "\r\n\n\n" is trimmed, but the leading
// newline and the two spaces are kept.
TEST_F(HopPeer, TheBannerReachesThePageWithoutControlCharacters) {
  const auto banner = app().data_dir / "banner";
  test::write_file(banner, "\n  Welcome\x1b]0;owned\x07 to \x1b[31mprod\r\n\n\n");
  SshdPeer::Options o;
  o.extra_config = {"Banner " + banner.string()};
  if (!start_peer(o)) return;
  trust_peer_key();
  auto conn = ssh_connect_hop(context(recording_prompt()), key_request(), nullptr);
  ASSERT_TRUE(conn) << conn.error().display_text();
  (*conn)->close();
  auto list = event_list();
  // A key sign-in asks nothing, so the banner is the only event even though a prompt callback is
  // present.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (json{{"type", "banner"}, {"text", "\n  Welcome]0;owned to [31mprod"}}));
}

// No peer runs and no host key is trusted, so a network or host-key error would mean that the key
// file was read too late.
TEST_F(HopPeer, AMissingKeyFileFailsBeforeAnyConnection) {
  ConnectRequest r;
  r.hostname = "127.0.0.1";
  r.port = 1;  // nothing listens: reaching the network would fail differently
  r.username = "nobody";
  const auto missing = (app().data_dir / "no-such-key").string();
  r.auth.method = HopAuth::Key{missing, std::nullopt, std::nullopt};
  auto result = ssh_connect_hop(context(), r, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display_text(), "Файл ключа не знайдено: " + missing);
}

// Runs against a server scripted in JSON, whose stages list the methods, the rounds of questions
// and the accepted answers. That gives exact sequences of rounds, and needs neither start_peer()
// nor its skip.
class ScriptedHop : public HopPeer {
 protected:
  // Trusts the server as a side effect, so it must be called again for each new server, as the
  // sixteen-question test does in its loop.
  ConnectRequest scripted_request(const test::SshTestServer& server, HopAuth auth) {
    test::write_file(app().known_hosts_path, server.known_hosts_line() + "\n");
    ConnectRequest r;
    r.hostname = server.host();
    r.port = static_cast<std::uint16_t>(server.port());
    r.username = "alice";
    r.auth = std::move(auth);
    return r;
  }
  // Answers every question as it comes, from a list, and records what was asked.
  std::thread answer_questions(std::vector<std::vector<std::string>> answers,
                               std::atomic<bool>& stop_answering) {
    // The list moves into the thread, but the flag is held by reference: the caller keeps it
    // alive, sets it when the connect is over and then joins.
    return std::thread([this, answers = std::move(answers), &stop_answering] {
      std::size_t next = 0;
      // Events stay in the list after they are answered, so without this set the first question
      // would be found again on each pass.
      std::set<std::string> answered;
      auto unanswered = [&]() -> std::optional<std::string> {
        for (const auto& e : event_list())
          if (e["type"] == "auth_prompt" && !answered.contains(e["request_id"].get<std::string>()))
            return e["request_id"].get<std::string>();
        return std::nullopt;
      };
      while (!stop_answering && next < answers.size()) {
        std::optional<std::string> id;
        // The condition also stores the id it finds. The flag is tested first, so a finished
        // connect ends the wait even when no question came.
        test::eventually([&] { return stop_answering || (id = unanswered()); });
        // No id means the flag was set or the wait ran out; the loop condition tells the two
        // apart.
        if (!id) continue;
        answered.insert(*id);
        call("ssh_auth_respond", {{"requestId", *id}, {"answers", answers[next++]}});
      }
    });
  }
};

// The first round has two prompts and goes to the user. The second has none, so its instruction is
// shown as a banner. The third asks for a password alone and is answered from the saved "pw"
// without an event.
TEST_F(ScriptedHop, RoundsGoToTheUserExceptTheOneTheSavedPasswordAnswers) {
  test::SshTestServer server(
      json{{"user", "alice"},
           {"banners", {"Hello\r\n"}},
           {"stages",
            {{{"methods", {"keyboard-interactive"}},
              {"rounds",
               {{{"name", "2FA"},
                 {"instruction", ""},
                 {"prompts",
                  {{{"prompt", "Password: "}, {"echo", false}}, {{"prompt", "Code: "}, {"echo", true}}}},
                 {"answers", {"pw", "123"}}},
                {{"instruction", "Notice only"}, {"prompts", json::array()}},
                {{"prompts", {{{"prompt", "Password: "}, {"echo", false}}}}, {"answers", {"pw"}}}}}}}}});
  auto request = scripted_request(server, {HopAuth::Password{SecretText("pw")}});
  std::atomic<bool> done{false};
  // Just one set of answers is supplied, so a third round that reached the user would get no
  // reply.
  auto answering = answer_questions({{"pw", "123"}}, done);
  auto conn = ssh_connect_hop(context(recording_prompt()), request, nullptr);
  // Set before the join: if the question never came, the thread would otherwise keep waiting and
  // join would not return.
  done = true;
  answering.join();
  ASSERT_TRUE(conn) << conn.error().display_text() << "\n" << server.log_text();
  (*conn)->close();

  std::vector<std::string> kinds;
  for (const auto& e : event_list()) kinds.push_back(e["type"]);
  // A second auth_prompt here would mean that the saved password was not used for the last round.
  EXPECT_EQ(kinds, (std::vector<std::string>{"banner", "auth_prompt", "banner"}));
  const auto list = event_list();
  EXPECT_EQ(list[0]["text"], "Hello");
  EXPECT_EQ(list[1]["request"],
            (json{{"name", "2FA"},
                  {"instructions", ""},
                  {"prompts",
                   {{{"prompt", "Password: "}, {"echo", false}}, {{"prompt", "Code: "}, {"echo", true}}}}}));
  EXPECT_EQ(list[2]["text"], "Notice only");
}

TEST_F(ScriptedHop, WithNobodyToAskAQuestionNeedsACode) {
  test::SshTestServer server(
      json{{"stages",
            {{{"methods", {"keyboard-interactive"}},
              {"rounds", {{{"prompts", {{{"prompt", "Code: "}, {"echo", true}}}}}}}}}}});
  // "Code: " is not a password question, so the saved password can't answer it, and context()
  // brings no prompt callback. The error tells the caller that a code is required, which is
  // different from a refusal.
  auto conn =
      ssh_connect_hop(context(), scripted_request(server, {HopAuth::Password{SecretText("pw")}}), nullptr);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().is<ConnectError::NeedCode>()) << conn.error().display_text();
}

// The limit counts rounds. These have no prompts, so nobody has to answer and only their number
// differs: 16 sign in, while with 17 the hop gives up with Rejected although the server would go
// on.
TEST_F(ScriptedHop, SixteenQuestionsAreAnsweredAndASeventeenthIsARefusal) {
  for (const auto& [questions, signs_in] : std::vector<std::pair<int, bool>>{{16, true}, {17, false}}) {
    SCOPED_TRACE(questions);
    json rounds = json::array();
    for (int i = 0; i < questions; ++i) rounds.push_back({{"prompts", json::array()}});
    test::SshTestServer server(
        json{{"stages", {{{"methods", {"keyboard-interactive"}}, {"rounds", rounds}}}}});
    auto conn = ssh_connect_hop(context(recording_prompt()),
                                scripted_request(server, {HopAuth::Password{SecretText("pw")}}), nullptr);
    if (signs_in) {
      ASSERT_TRUE(conn) << conn.error().display_text();
      (*conn)->close();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_TRUE(conn.error().is<ConnectError::Rejected>()) << conn.error().display_text();
    }
  }
}

}  // namespace
}  // namespace zarn
