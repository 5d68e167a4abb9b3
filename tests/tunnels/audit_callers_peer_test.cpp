// The audit outbox as the commands fill it, against a real sshd and a telnet server: each way
// of reaching a team host queues its "host.connect", a shown or pasted password its record,
// and a personal host nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/teams_view.hpp"
#include "peers/telnet_script_peer.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::SshdPeer;

// Used both for the stored team view and for the hosts' team_id; the two have to agree for a host
// to belong to this team.
constexpr const char* kAuditTeam = "7c1e4a2b-5d3f-4b6a-9e8c-1f2a3b4c5d6e";

// Runs the real commands against a local sshd and reads back what they queued. Hosts are made with
// saved or ssh_host, reached with ssh_open, and the outcome is read with rows and pending_events.
class AuditCallers : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip returns from SetUp, so sshd_ stays empty and the test body does not run. TearDown
    // still does, which is why it tests sshd_ before using it.
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    sshd_.emplace();
    // A plain member: its team's saved passwords may be shown and pasted.
    TeamsView view;
    TeamView team;
    team.id = kAuditTeam;
    team.name = "Ops";
    team.role = "member";
    view.teams = {team};
    states.get<AppState>()->db.with([&](Database& db) { teams_view_store(db, view); });
  }
  // Sessions and tunnels are closed first, then the server's log gets up to 10 seconds to show
  // their connections ended, and the base class is torn down last. The wait's result is not
  // checked, so a slow server does not fail the test.
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    tunnels_stop_all(*states.get<TunnelRegistry>());
    if (sshd_) eventually([&] { return test::SshdLog(sshd_->log_text()).all_ended(); }, 10s);
    CommandTest::TearDown();
  }

  // Saves through the real command and then sets the team directly in the database. A null team
  // leaves the host as saved, which makes it a personal one.
  std::string saved(json input, const char* team) {
    const std::string id = ok("save_host", {{"input", input}})["id"];
    if (team) {
      auto done = states.get<AppState>()->db.with([&](Database& db) {
        return db.exec_batch(std::string("UPDATE hosts SET team_id = '") + team + "' WHERE id = '" + id +
                             "';");
      });
      EXPECT_TRUE(done);
    }
    return id;
  }
  std::string ssh_host(const std::string& name, const char* team) {
    // The server's key is stored before the host is used, so connecting does not meet an unknown
    // key. Append mode keeps earlier lines, and the temporary stream closes at the end of the
    // statement, so the line is on disk by then.
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
        << sshd_->known_hosts_line() << "\n";
    return saved({{"name", name},
                  {"hostname", "127.0.0.1"},
                  {"port", sshd_->port()},
                  {"username", sshd_->user()},
                  {"color", "#7aa2f7"},
                  {"auth_type", "key"},
                  {"key_path", sshd_->client_key_path().string()}},
                 team);
  }
  // The last two arguments choose the way in: both null for a terminal, files_only true for files,
  // a container object for a shell in that container. They are json so that null can be passed.
  // The secret is null because ssh_host sets up key authentication.
  SessionOpen ssh_open(const std::string& host_id, json files_only, json container) {
    return open_session("ssh_connect", {{"hostId", host_id},
                                        {"cols", 80},
                                        {"rows", 24},
                                        {"secret", nullptr},
                                        {"remember", false},
                                        {"attachName", nullptr},
                                        {"filesOnly", files_only},
                                        {"container", container},
                                        {"agent", nullptr}});
  }
  // A failed read is reported here and comes back as an empty list, so callers need not check for
  // it.
  std::vector<AuditOutboxRow> rows() {
    auto r = states.get<AppState>()->db.with([](Database& db) { return audit_outbox_rows(db); });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<AuditOutboxRow>{};
  }
  std::size_t pending_events() {
    // The lock is needed because events may be added from other threads while the test counts
    // them.
    std::lock_guard l(app.mutex);
    return static_cast<std::size_t>(std::count_if(app.events.begin(), app.events.end(), [](const auto& e) {
      return e.first == "zarn://audit-pending";
    }));
  }

  std::optional<SshdPeer> sshd_;
};

// The steps run one after another in the order of the want table, which is compared by index. A
// new step therefore needs its row at the same place in the table.
TEST_F(AuditCallers, EachWayToATeamHostQueuesItsRecord) {
  test::TelnetScriptPeer telnetd;
  const auto web = ssh_host("web", kAuditTeam);
  const auto router = saved({{"name", "router"},
                             {"hostname", "127.0.0.1"},
                             {"port", telnetd.port()},
                             {"username", ""},
                             {"color", "#7aa2f7"},
                             {"auth_type", "password"},
                             {"kind", "telnet"},
                             {"secret", "router-pw"}},
                            kAuditTeam);

  // Kept open until the end of the steps, because the password is pasted into this session later.
  auto terminal = ssh_open(web, nullptr, nullptr);
  ASSERT_TRUE(terminal.answer.ok) << terminal.answer.value;
  // No container engine on the server: the shell ends at once, but the connection was made.
  auto container = ssh_open(web, nullptr, {{"engine", "docker"}, {"name", "app"}});
  ASSERT_TRUE(container.answer.ok) << container.answer.value;
  auto files = ssh_open(web, true, nullptr);
  ASSERT_TRUE(files.answer.ok) << files.answer.value;
  // Nothing in the test listens on the remote port or connects to the local one: starting the
  // tunnel is enough for its record.
  const std::string tunnel = ok("save_tunnel", {{"tunnel",
                                                 {{"host_id", web},
                                                  {"name", "db"},
                                                  {"local_port", test::free_port()},
                                                  {"remote_host", "127.0.0.1"},
                                                  {"remote_port", test::free_port()}}}})["id"];
  ok("tunnel_start",
     {{"tunnelId", tunnel}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}});
  {
    auto port = std::make_shared<test::RecordingPort>();
    dispatcher.dispatch("multi_exec",
                        {{"runId", "audit-run"},
                         {"hostIds", std::vector<std::string>{web}},
                         {"command", "true"},
                         {"timeoutSecs", 30},
                         {"onEvent", "__CHANNEL__:1"}},
                        port);
    // The answer comes through the port, not from dispatch. Waiting for it keeps this record ahead
    // of the telnet one, and 60 seconds leave room for the command's own limit of 30.
    auto done = port->wait(60s);
    ASSERT_TRUE(done && done->ok);
  }
  auto telnet = open_session("telnet_open", {{"hostId", router}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(telnet.answer.ok) << telnet.answer.value;
  ASSERT_TRUE(telnetd.accepted());
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", router}})["secret"], "router-pw");
  // The router's password typed into web's terminal: the record is the router's, aimed at web.
  EXPECT_EQ(ok("session_paste_password", {{"sessionId", terminal.id()}, {"hostId", router}})["done"], true);
  // The terminal echoes what is typed, so seeing the password there proves that the paste reached
  // web's session. Output arrives later than the command's answer, hence the polling.
  EXPECT_TRUE(eventually([&] { return terminal.data->text().find("router-pw") != std::string::npos; }));

  // An empty optional is an expectation of its own: the record must have no value there, not just
  // any value.
  struct Want {
    const char* action;
    std::string item;
    std::optional<std::string> via, target;
  };
  // A connection carries the way it was made and no target, a reveal has neither, and a paste
  // names its destination by the host's name, not its id.
  const std::vector<Want> want = {
      {"host.connect", web, "terminal", std::nullopt},       {"host.connect", web, "container", std::nullopt},
      {"host.connect", web, "sftp", std::nullopt},           {"host.connect", web, "tunnel", std::nullopt},
      {"host.connect", web, "exec", std::nullopt},           {"host.connect", router, "telnet", std::nullopt},
      {"secret.reveal", router, std::nullopt, std::nullopt}, {"secret.paste", router, std::nullopt, "web"},
  };
  const auto got = rows();
  // Gathers what was queued, such as "host.connect/sftp", so that a wrong count shows which record
  // is missing or extra.
  std::string seen;
  for (const auto& r : got) seen += r.action + "/" + r.via.value_or("-") + " ";
  // Stops here on a mismatch, since the loop indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << seen;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].team_id, kAuditTeam);
    EXPECT_EQ(got[i].action, want[i].action);
    EXPECT_EQ(got[i].item_id, want[i].item);
    EXPECT_EQ(got[i].via, want[i].via);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].name, want[i].item == web ? "web" : "router");
    EXPECT_EQ(got[i].addr, "127.0.0.1");
  }
  // One event for each record, so a listener is told about every addition to the outbox.
  EXPECT_EQ(pending_events(), want.size());

  // A second terminal within the quiet time adds nothing.
  auto again = ssh_open(web, nullptr, nullptr);
  // The connection itself must still succeed: the quiet time holds back the record, not the
  // session.
  ASSERT_TRUE(again.answer.ok) << again.answer.value;
  EXPECT_EQ(rows().size(), want.size());
}

// Uses the same server and key as the team host and differs in the missing team alone, so an empty
// outbox cannot be blamed on a failed connection. Events are counted too, since one without a
// record would be a false signal.
TEST_F(AuditCallers, APersonalHostQueuesNothing) {
  const auto own = ssh_host("own", nullptr);
  auto terminal = ssh_open(own, nullptr, nullptr);
  ASSERT_TRUE(terminal.answer.ok) << terminal.answer.value;
  auto files = ssh_open(own, true, nullptr);
  ASSERT_TRUE(files.answer.ok) << files.answer.value;
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(pending_events(), 0u);
}

}  // namespace
}  // namespace zarn
