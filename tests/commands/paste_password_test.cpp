// Pasting a saved password into live sessions: an OpenSSH server whose shell reads the exact
// bytes back through od, and a scripted telnet server that keeps every byte it gets.
#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>

#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "hosts/teams_view.hpp"
#include "lock/app_lock.hpp"
#include "peers/telnet_script_peer.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::RecordingPort;

// Pastes saved passwords through session_paste_password and checks both the JSON reply and what
// reaches the far end of the session. Hosts are saved through save_host with an in-memory
// credential store behind them, a session is opened to a local peer, and paste() names that
// session and the host whose password should go into it. The session's own host needs no PIN,
// while another host's password asks for one once a lock is set. A marker byte written after a
// paste shows where the pasted bytes end, so that order matters.
const json kDone = {{"done", true}, {"need", nullptr}, {"attempts_left", 5}, {"wait_seconds", 0}};
const json kNeedPin = {{"done", false}, {"need", "pin"}, {"attempts_left", 5}, {"wait_seconds", 0}};
// Twelve bytes for eleven characters, since é takes two in UTF-8; size() counts bytes, and so does
// head -c in the SSH test.
const std::string kOther = "p@ss w0rd!é";  // another host's password: blanks and UTF-8

// The loop variable must be unsigned: as a signed char the first byte of é would print as ffffffc3
// instead of c3.
std::string hex(const std::string& s) {
  std::ostringstream o;
  for (unsigned char c : s) o << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(c);
  return o.str();
}
std::string no_white(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
  return s;
}

class PastePassword : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
  }
  void TearDown() override {
    // A test's peers are locals and already gone by now; the sessions that talked to them are
    // closed before the base class tears its part down.
    states.get<SessionRegistry>()->close_all();
    CommandTest::TearDown();
  }

  // Returns the new host's id, or an empty string after a recorded failure, because EXPECT lets
  // the test run on.
  std::string save(json input) {
    input.merge_patch({{"color", "#7aa2f7"}});
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }
  // Nothing connects to this host; only its row and password matter. With an auth type other than
  // password no secret is sent, which gives a host with nothing to paste.
  std::string other_host(const std::string& auth = "password") {
    json h = {
        {"name", "other"}, {"hostname", "10.0.0.9"}, {"port", 22}, {"username", "root"}, {"auth_type", auth}};
    if (auth == "password") h["secret"] = kOther;
    return save(h);
  }
  RecordingPort::Answer paste(const std::string& session, const std::string& host,
                              const json& confirm = nullptr) {
    return call("session_paste_password", {{"sessionId", session}, {"hostId", host}, {"confirm", confirm}});
  }
  // A telnet session on `peer` for a host with no saved password of its own.
  std::string live_telnet(test::TelnetScriptPeer& peer) {
    const std::string host = save({{"name", "switch"},
                                   {"hostname", "127.0.0.1"},
                                   {"port", peer.port()},
                                   {"username", ""},
                                   {"auth_type", "password"},
                                   {"kind", "telnet"}});
    auto s = open_session("telnet_open", {{"hostId", host}, {"cols", 80}, {"rows", 24}});
    EXPECT_TRUE(s.answer.ok) << s.answer.value;
    return s.answer.ok ? s.id() : std::string();
  }
  void set_pin(const std::string& pin) {
    states.get<AppState>()->db.with(
        [&](Database& db) { ASSERT_TRUE(lock_secret_set(db, pin, LockKind::pin, std::nullopt)); });
  }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

TEST_F(PastePassword, SshGetsTheExactBytesAndAnotherHostAsksForThePin) {
  test::SshdPeer::Options o;
  o.password_user = true;
  if (auto why = test::SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
  test::SshdPeer peer(o);
  // The peer's key goes into known_hosts before ssh_connect runs, so the connection meets a host
  // key already on record.
  std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
  const std::string own = save({{"name", "harness"},
                                {"hostname", "127.0.0.1"},
                                {"port", peer.port()},
                                {"username", peer.user()},
                                {"auth_type", "password"},
                                {"secret", peer.password()}});
  const std::string other = other_host();
  set_pin("2468");
  auto s = open_session("ssh_connect", test::ssh_connect_args(own, {{"cols", 200}}));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;

  // The shell reads exactly the pasted bytes and one marker: an added CR or LF would take
  // the marker's place.
  // Its "raw-TAG" line says raw mode holds before any byte arrives (the echo of the command
  // itself does not spell it).
  auto read_back = [&](std::size_t n, const std::string& tag) {
    // head takes the n password bytes plus the marker, so kOther's 12 bytes make it wait for 13.
    // Raw mode matters because a cooked terminal would turn CR into LF and hold input back until a
    // line ends. od breaks its output into lines of 16 bytes, so tr joins them before sed puts the
    // tag in front; stty sane then gives the shell its normal terminal back for the next command.
    const std::string cmd = "stty raw -echo; printf 'ra''w-%s\\n' " + tag + "; head -c " +
                            std::to_string(n + 1) + " | od -An -tx1 | tr -d ' \\n' | sed 's/^/" + tag +
                            "=/'; echo; stty sane\n";
    EXPECT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", cmd}}).ok);
    EXPECT_TRUE(eventually([&] { return s.data->text().find("raw-" + tag) != std::string::npos; }))
        << s.data->text();
  };
  read_back(peer.password().size(), "OWN");
  // Own host: no prompt, even though a PIN lock is set up.
  EXPECT_EQ(paste(s.id(), own).value, kDone);
  // Supplies the last byte head waits for. Had the paste added a CR, head would have stopped there
  // and the hex would end in 0d instead of 5a.
  ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "Z"}}).ok);
  const std::string own_hex = "OWN=" + no_white(hex(peer.password() + "Z"));
  ASSERT_TRUE(eventually([&] { return s.data->text().find(own_hex) != std::string::npos; }))
      << s.data->text();

  // Another host's password: the PIN first; nothing is written meanwhile (the shell reads
  // from before the first try, so a refused one would show in its bytes).
  read_back(kOther.size(), "OTHER");
  EXPECT_EQ(paste(s.id(), other).value, kNeedPin);
  // An empty PIN counts as none given: the reply still has 5 attempts left.
  EXPECT_EQ(paste(s.id(), other, "").value, kNeedPin);
  EXPECT_EQ(paste(s.id(), other, "1111").value,
            (json{{"done", false}, {"need", "pin"}, {"attempts_left", 4}, {"wait_seconds", 0}}));
  EXPECT_EQ(paste(s.id(), other, "2468").value, kDone);
  ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "Z"}}).ok);
  // Expands to OTHER=70407373207730726421c3a95a: the blank inside the password stays as 20, é is
  // c3a9 and the closing 5a is the marker. no_white removes only the separators that hex puts in.
  const std::string other_hex = "OTHER=" + no_white(hex(kOther + "Z"));
  ASSERT_TRUE(eventually([&] { return s.data->text().find(other_hex) != std::string::npos; }))
      << s.data->text();
}

TEST_F(PastePassword, TelnetSendsItUnechoedAndUnshown) {
  test::TelnetScriptPeer peer;
  const std::string own = save({{"name", "switch"},
                                {"hostname", "127.0.0.1"},
                                {"port", peer.port()},
                                {"username", ""},
                                {"auth_type", "password"},
                                {"kind", "telnet"},
                                {"secret", "en4ble"}});
  auto s = open_session("telnet_open", {{"hostId", own}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(peer.accepted());
  // The server never offers to echo, so typed input is echoed here; the password never is.
  ASSERT_TRUE(call("telnet_write", {{"sessionId", s.id()}, {"data", "enable\r"}}).ok);
  ASSERT_TRUE(peer.received_has("enable\r\n"));
  // Local echo has to be seen working first; otherwise the missing password further down would
  // prove nothing.
  ASSERT_TRUE(eventually([&] { return s.data->text().find("enable") != std::string::npos; }));
  EXPECT_EQ(paste(s.id(), own).value, kDone);
  ASSERT_TRUE(peer.received_has("en4ble"));
  ASSERT_TRUE(call("telnet_write", {{"sessionId", s.id()}, {"data", "Z"}}).ok);
  ASSERT_TRUE(peer.received_has("en4bleZ"));  // nothing added after it
  // Waiting for Z removes a race: it was written after the password, so an echo of the password
  // would already stand in the output when Z shows.
  ASSERT_TRUE(eventually([&] { return s.data->text().find('Z') != std::string::npos; }));
  EXPECT_EQ(s.data->text().find("en4ble"), std::string::npos) << s.data->text();

  // Another host's password without a lock set up goes at once.
  const std::string other = other_host();
  EXPECT_EQ(paste(s.id(), other).value, kDone);
  ASSERT_TRUE(peer.received_has("Z" + kOther));
  EXPECT_EQ(s.data->text().find("p@ss"), std::string::npos);
}

// Where two gates could object, the reply tells which one is checked first: a bad session id wins
// over the missing PIN, and so does a host without a password.
TEST_F(PastePassword, GatesInOrder) {
  const std::string other = other_host();
  const std::string keyed = other_host("agent");
  const json wrong_kind = {{"kind", "invalid"},
                           {"message", "Вставити пароль можна лише в термінал SSH або Telnet"}};
  set_pin("2468");
  // Local shells, serial lines and ended or unknown ids of any kind are refused first.
  for (const char* id : {"serial-00000000-0000-4000-8000-000000000000", "local-1", "telne-x", "nope",
                         "telnet-00000000-0000-4000-8000-000000000000"})
    EXPECT_EQ(paste(id, other).value, wrong_kind) << id;
  test::TelnetScriptPeer peer;
  const std::string telnet = live_telnet(peer);
  EXPECT_EQ(paste(telnet, keyed).value,
            (json{{"kind", "invalid"}, {"message", "Для цього хоста немає збереженого пароля"}}));
  EXPECT_EQ(paste(telnet, "00000000-0000-4000-8000-00000000000f").value["kind"], "not_found");
  EXPECT_EQ(paste(telnet, other).value, kNeedPin);
  EXPECT_EQ(paste(telnet, other, "2468").value, kDone);
  ASSERT_TRUE(peer.received_has(kOther));
  // The store lost the password.
  ASSERT_TRUE(store->remove(generate_context({}).identifier, "host:" + other));
  // Only the store entry is gone while the host's row stays as it was, so this text differs from
  // the one for a host that never had a password.
  EXPECT_EQ(paste(telnet, other, "2468").value,
            (json{{"kind", "invalid"},
                  {"message", "Пароль не знайдено в системній в'язці ключів — збережіть його знову"}}));
  // The password is still missing and no PIN is given, so this reply shows that the application
  // lock is checked ahead of both.
  APP_LOCKED = true;
  EXPECT_EQ(paste(telnet, other).value, (json{{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
}

TEST_F(PastePassword, TooManyWrongPinsWait) {
  const std::string other = other_host();
  set_pin("2468");
  test::TelnetScriptPeer peer;
  const std::string telnet = live_telnet(peer);
  json last;
  // Starting from 5 attempts, five wrong PINs use them up and the sixth try meets the wait. That
  // is still an ordinary reply with done set to false, not an error object.
  for (int i = 0; i < 6; ++i) last = paste(telnet, other, "0000").value;
  EXPECT_EQ(last["done"], false);
  EXPECT_EQ(last["attempts_left"], 0);
  EXPECT_GT(last["wait_seconds"].get<int>(), 0);
}

// The host's team in the cached view decides: a connect role keeps nothing the connection was
// given, and a team host's password is pasted only for a team the view lists with a role that
// may see it.
TEST_F(PastePassword, ATeamHostsPasswordIsKeptAndPastedOnlyAsItsRoleAllows) {
  test::SshdPeer::Options o;
  o.password_user = true;
  if (auto why = test::SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
  test::SshdPeer peer(o);
  std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
  const std::string ops = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
                    dev = "8b3c4d5e-6f7a-4b2c-8d3e-4f5a6b7c8d9e";
  TeamsView view;
  for (const auto& [id, role] : {std::pair{ops, "connect"}, std::pair{dev, "member"}})
    view.teams.push_back(TeamView{id, "Ops", role, "owner@x.test", true, {}, false, std::nullopt});
  auto& app_state = *states.get<AppState>();
  app_state.db.with([&](Database& db) { teams_view_store(db, view); });
  auto move = [&](const std::string& host, const std::string& team) {
    app_state.db.with([&](Database& db) {
      ASSERT_TRUE(db.exec_batch("UPDATE hosts SET team_id = '" + team + "' WHERE id = '" + host + "';"));
    });
  };
  // Reads the store and the row's has_secret flag together, since the two must agree. A store
  // error comes back as "?", so it cannot pass for nullopt, which means nothing is saved.
  auto saved_secret = [&](const std::string& host) {
    auto s = secret_store_get(states, host);
    EXPECT_TRUE(s);
    const bool flag = app_state.db.with([&](Database& db) { return host_get(db, host)->has_secret; });
    return std::pair{s ? *s : std::optional<std::string>("?"), flag};
  };
  // Saved without a secret, so a password found later can only have come from a connection made
  // with remember set.
  const std::string target = save({{"name", "harness"},
                                   {"hostname", "127.0.0.1"},
                                   {"port", peer.port()},
                                   {"username", peer.user()},
                                   {"auth_type", "password"}});
  const json remembered = {{"secret", peer.password()}, {"remember", true}};

  move(target, ops);
  auto refused = open_session("ssh_connect", test::ssh_connect_args(target, remembered));
  ASSERT_TRUE(refused.answer.ok) << refused.answer.value;  // the connection itself goes on
  EXPECT_EQ(saved_secret(target), (std::pair{std::optional<std::string>(), false}));
  ASSERT_TRUE(call("ssh_close", {{"sessionId", refused.id()}}).ok);
  // The same connection arguments are used again, so the changed result comes from the team's role
  // alone.
  move(target, dev);
  auto s = open_session("ssh_connect", test::ssh_connect_args(target, remembered));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  EXPECT_EQ(saved_secret(target), (std::pair{std::optional<std::string>(peer.password()), true}));

  const std::string other = other_host();
  const json not_pasted = {{"kind", "invalid"},
                           {"message", "З роллю «Лише підключення» пароль хоста команди не вставляється"}};
  // No PIN lock is set in this test, so the allowed case is pasted at once. The team of the host
  // whose password is asked for decides, not that of the session's host, which stays in dev.
  const struct {
    const char* what;
    std::string team;
    json answer;
  } cases[] = {
      {"a team the view lacks", "1d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a", not_pasted},
      {"connect in the team", ops, not_pasted},
      {"member of the team", dev, kDone},
  };
  for (const auto& c : cases) {
    move(other, c.team);
    EXPECT_EQ(paste(s.id(), other).value, c.answer) << c.what;
  }
}

}  // namespace
}  // namespace zarn
