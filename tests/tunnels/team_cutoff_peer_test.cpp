// The end of a team access through the dispatcher, against a real sshd, a telnet server and a
// local shell: what ends, what stays, what is purged, and how long a stopped server may hold it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "peers/telnet_script_peer.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "vault/teams/team_access.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::SshdPeer;

// Sessions and tunnels are opened with ordinary commands on hosts that are then marked as a team's
// directly in the database, next to a cached team view with a chosen end. Time comes from a clock
// the tests move, anchored to a service time at setup. One team_access_check call then has to end
// everything that belongs to the ended team. The effect is read from several sides: the command's
// reply, the session registry, the sshd logs, the tunnel's port and the stored view.
constexpr std::int64_t kServiceNow = 1'900'000'000;
constexpr std::int64_t kDay = 86'400;
constexpr const char* kTeam = "0b7f3c8e-9a41-4d2b-8c5e-3f1a2b4c6d7e";
constexpr const char* kOtherTeam = "5e2d8f1a-3c4b-4e6d-9a7b-8c1d2e3f4a5b";

// Tells only whether something listens: the connection is closed at once and no byte is exchanged,
// so a tunnel's port passes even when its far target does not answer.
bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = test::loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class TeamCutoff : public test::CommandTest {
 protected:
  // A skip leaves before any server is started, and TearDown still runs then, with an empty list
  // of peers.
  void SetUp() override {
    CommandTest::SetUp();
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    ASSERT_TRUE(states.place<Clock>(clock_));
    // Set before the anchor is taken, so the computer's clock and the service's time agree at that
    // moment and a later move of the clock is a real difference.
    clock_->set_unix_seconds(kServiceNow);
    // A team list with the service's `now` came in.
    server_time_anchor_set(*clock_, kServiceNow);
    peers_.push_back(std::make_unique<SshdPeer>());
  }
  // Sessions and tunnels are closed while the servers still run, because the wait below needs each
  // sshd to log the end of its connections. The outcome of that wait is not checked, so a slow
  // server delays the teardown by up to 10 s but does not fail the test.
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    tunnels_stop_all(*states.get<TunnelRegistry>());
    for (const auto& p : peers_) eventually([&] { return test::SshdLog(p->log_text()).all_ended(); }, 10s);
    CommandTest::TearDown();
  }

  void sql(const std::string& text) {
    auto done = states.get<AppState>()->db.with([&](Database& db) { return db.exec_batch(text); });
    ASSERT_TRUE(done) << done.error().display_text();
  }
  // The host is saved without a team and gets one by a direct update of its row, so it counts as
  // the team's only after both steps.
  std::string in_team(json input, const char* team) {
    const std::string id = ok("save_host", {{"input", input}})["id"];
    sql(std::string("UPDATE hosts SET team_id = '") + team + "' WHERE id = '" + id + "';");
    return id;
  }
  std::string ssh_host(const SshdPeer& peer, const char* team) {
    // Appended, so a second server's key does not replace the first one's; the temporary stream
    // closes at the end of the statement, which puts the line on disk before any connection is
    // made.
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
    return in_team({{"name", "ssh-" + std::to_string(peer.port())},
                    {"hostname", "127.0.0.1"},
                    {"port", peer.port()},
                    {"username", peer.user()},
                    {"color", "#7aa2f7"},
                    {"auth_type", "key"},
                    {"key_path", peer.client_key_path().string()}},
                   team);
  }
  SessionOpen ssh_open(const std::string& host_id) {
    return open_session("ssh_connect", {{"hostId", host_id},
                                        {"cols", 80},
                                        {"rows", 24},
                                        {"secret", nullptr},
                                        {"remember", false},
                                        {"attachName", "zarn"},
                                        {"filesOnly", nullptr},
                                        {"container", nullptr},
                                        {"agent", nullptr}});
  }
  // The cached view: team "Ops" ends at `ends`, "Dev" has no end.
  void view_store(std::int64_t ends) {
    TeamsView view;
    TeamView ops;
    ops.id = kTeam;
    ops.name = "Ops";
    ops.role = "member";
    ops.expires_at = ends;
    TeamView dev;
    dev.id = kOtherTeam;
    dev.name = "Dev";
    dev.role = "member";
    view.teams = {ops, dev};
    states.get<AppState>()->db.with([&](Database& db) { teams_view_store(db, view); });
  }
  // An empty string stands both for a failed read and for a view that was never stored.
  std::string stored_view() {
    auto text =
        states.get<AppState>()->db.with([](Database& db) { return sync_state_get(db, kTeamsViewKey); });
    return text && *text ? **text : std::string();
  }
  // Used for SSH, telnet and local sessions alike.
  bool live(const std::string& id) { return states.get<SessionRegistry>()->find_any(id) != nullptr; }
  std::vector<std::string> host_ids() {
    std::vector<std::string> out;
    for (const auto& h : ok("list_hosts")) out.push_back(h["id"]);
    return out;
  }
  // The full reply for a team that ended by its date: expired is true and both deletion fields are
  // null. It is compared as a whole, so the order of the host ids matters as well.
  json ended_reply(const std::vector<std::string>& hosts) {
    return json::array({{{"team_id", kTeam},
                         {"name", "Ops"},
                         {"expired", true},
                         {"host_ids", hosts},
                         {"deleted_by", nullptr},
                         {"deleted_reason", nullptr}}});
  }

  // Shared with the program's states, so moving it here changes the time the commands see.
  std::shared_ptr<test::MovedClock> clock_ = std::make_shared<test::MovedClock>();
  std::vector<std::unique_ptr<SshdPeer>> peers_;
};

TEST_F(TeamCutoff, AnAccessEndingNowClosesTheTeamHostsSessionsAndTunnelsAndLeavesTheLocalShell) {
  test::TelnetScriptPeer telnetd;
  const auto ssh = ssh_host(*peers_[0], kTeam);
  const auto telnet = in_team({{"name", "telnet-router"},
                               {"hostname", "127.0.0.1"},
                               {"port", telnetd.port()},
                               {"username", ""},
                               {"color", "#7aa2f7"},
                               {"auth_type", "password"},
                               {"kind", "telnet"}},
                              kTeam);
  // Taken now because the check purges these hosts, and the reply is expected to name them in this
  // order.
  const auto order = host_ids();

  auto terminal = ssh_open(ssh);
  ASSERT_TRUE(terminal.answer.ok) << terminal.answer.value;
  // A tab whose shell ended by itself keeps its host entry until the tab closes; it is passed over.
  auto ended = ssh_open(ssh);
  ASSERT_TRUE(ended.answer.ok) << ended.answer.value;
  ok("ssh_write", {{"sessionId", ended.id()}, {"data", "exit 0\n"}});
  ASSERT_TRUE(eventually([&] { return !live(ended.id()); }));
  const auto tunnel_port = test::free_port();
  const std::string tunnel = ok("save_tunnel", {{"tunnel",
                                                 {{"host_id", ssh},
                                                  {"name", "db"},
                                                  {"local_port", tunnel_port},
                                                  {"remote_host", "127.0.0.1"},
                                                  {"remote_port", test::free_port()}}}})["id"];
  ok("tunnel_start",
     {{"tunnelId", tunnel}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}});
  // Shows the port open beforehand; without this, the closed port at the end would prove nothing.
  ASSERT_TRUE(port_accepts(tunnel_port));
  auto router = open_session("telnet_open", {{"hostId", telnet}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(router.answer.ok) << router.answer.value;
  ASSERT_TRUE(telnetd.accepted());
  auto shell = open_session("local_open", {{"shellId", "sh"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(shell.answer.ok) << shell.answer.value;

  // An access that ends at the service's time, the computer's clock set back a day: the boot
  // clock carries the service's time on, so the end has come all the same.
  view_store(kServiceNow);
  // The access ends at 1,900,000,000 and the computer's clock now reads 1,899,913,600, so a check
  // that trusted this clock alone would see a full day left.
  clock_->set_unix_seconds(kServiceNow - kDay);
  const auto before = stored_view();
  EXPECT_EQ(ok("team_access_check"), ended_reply(order));

  EXPECT_FALSE(live(terminal.id()));
  EXPECT_FALSE(live(router.id()));
  EXPECT_EQ(call("telnet_write", {{"sessionId", router.id()}, {"data", "x"}}).value,
            (json{{"kind", "not_found"}, {"what", "сесію"}}));
  // The terminal and the tunnel both connect to this one server, so its log covers the end of
  // both.
  EXPECT_TRUE(eventually([&] { return test::SshdLog(peers_[0]->log_text()).all_ended(); }, 5s))
      << peers_[0]->log_text();
  EXPECT_TRUE(eventually([&] { return !port_accepts(tunnel_port); }, 2s))
      << "the tunnel's port still accepts";
  ASSERT_TRUE(live(shell.id()));
  // The quotes split the word in the typed line, so the terminal's echo of the input cannot match;
  // only a shell that ran the command prints it joined.
  ok("local_write", {{"sessionId", shell.id()}, {"data", "echo still\"\"here\n"}});
  EXPECT_TRUE(eventually([&] { return shell.data->text().find("stillhere") != std::string::npos; }));

  // Purged, and the view rewritten without the team; nothing more ends on a second look.
  EXPECT_TRUE(host_ids().empty());
  const json view = ok("teams_view");
  ASSERT_EQ(view["teams"].size(), 1u) << view;
  EXPECT_EQ(view["teams"][0]["id"], kOtherTeam);
  EXPECT_NE(stored_view(), before);
  // The first comparison shows that the check rewrote the view, the next one that a check with
  // nothing to end leaves it as it is.
  const auto after = stored_view();
  EXPECT_EQ(ok("team_access_check"), json::array());
  EXPECT_EQ(stored_view(), after);
}

TEST_F(TeamCutoff, AStoppedServerHoldsItsOwnCloseAtMostFiveSecondsAndNoOtherOne) {
  peers_.push_back(std::make_unique<SshdPeer>());
  const auto stopped_host = ssh_host(*peers_[0], kTeam);
  const auto live_host = ssh_host(*peers_[1], kTeam);
  auto stopped = ssh_open(stopped_host);
  auto alive = ssh_open(live_host);
  ASSERT_TRUE(stopped.answer.ok) << stopped.answer.value;
  ASSERT_TRUE(alive.answer.ok) << alive.answer.value;
  // Already a minute past its end, so this test does not need to move the clock.
  view_store(kServiceNow - 60);

  const auto frozen = peers_[0]->processes();
  // A stopped process keeps its connections open but answers nothing, so the close meets silence
  // instead of an error.
  for (pid_t p : frozen) ::kill(p, SIGSTOP);
  auto port = std::make_shared<test::RecordingPort>();
  const auto t0 = std::chrono::steady_clock::now();
  // Dispatched with a port of its own instead of waiting for the reply, so the live server can be
  // watched while the check is still busy with the stopped one.
  dispatcher.dispatch("team_access_check", json::object(), port);
  // The 2 s are shorter than the five seconds a stopped server may take, so closing the hosts one
  // after another, the stopped one first, would miss this limit.
  const bool other_ended = eventually([&] { return test::SshdLog(peers_[1]->log_text()).all_ended(); }, 2s);
  const auto answer = port->wait(10s);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Resumed before the first assertion, since a failing one leaves the test at once, and TearDown
  // waits for this server to log its ends.
  for (pid_t p : frozen) ::kill(p, SIGCONT);
  RecordProperty("cutoff_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  EXPECT_TRUE(other_ended) << "the live server's session waited for the stopped one";
  ASSERT_TRUE(answer);
  // One entry for two hosts, because the reply is grouped by team.
  EXPECT_EQ(answer->value.size(), 1u) << answer->value;
  // The five seconds of the limit and two to spare for a slow machine.
  EXPECT_LT(took, 7s);
  EXPECT_FALSE(live(stopped.id()));
  EXPECT_FALSE(live(alive.id()));
}

}  // namespace
}  // namespace zarn
