// Many SSH terminal sessions through the dispatcher against a real OpenSSH server, the way a
// user opens and closes tabs: the tabs work, each close reaches the server as the client's
// goodbye, and the process keeps no descriptor of any of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>
#include <sstream>

#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::SshdPeer;
using test::TerminalTab;

class SshLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_LOCKED = false;
    SshdPeer::Options o;
    // Tabs open in waves; sshd must not drop any as too many at once.
    o.extra_config = {"MaxStartups 100:30:200"};
    if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(o);
    host_id_ = program_.save_peer_host(*peer_);
  }

  // `n` tabs opened at once, each typing a line and seeing its echo when `type` is set, then
  // all closed. What failed, as the user would have seen it.
  std::vector<std::string> wave(int first, int n, bool type) {
    std::vector<std::unique_ptr<TerminalTab>> tabs;
    for (int i = 0; i < n; ++i) tabs.push_back(std::make_unique<TerminalTab>(program_, host_id_));
    std::vector<std::string> failures(n);
    for (int i = 0; i < n; ++i) {
      failures[i] = tabs[i]->wait_open(90s);
      if (failures[i].empty() && type)
        failures[i] = tabs[i]->echo(program_, "TAB" + std::to_string(first + i), 90s);
      if (failures[i].empty() && tabs[i]->closed()) failures[i] = "closed before the tab was";
    }
    for (auto& t : tabs)
      if (!t->id.empty()) program_.call("ssh_close", {{"sessionId", t->id}});
    for (int i = 0; i < n; ++i)
      if (!tabs[i]->id.empty() && failures[i].empty() &&
          !test::eventually([&] { return tabs[i]->closed(); }, 60s))
        failures[i] = "no \"closed\" after ssh_close";
    std::erase(failures, "");
    return failures;
  }

  // The server's log without the lines every tab gives: what is left tells a failure apart.
  static std::string unusual_lines(const std::string& log) {
    static const std::regex usual(
        "Accepted publickey|Connection from|Received disconnect .*Bye Bye|Disconnected from user|"
        "Server listening|Starting session|Close session|Received request to connect|session opened|"
        "session closed|User child is on pid|Changed root directory|pam_|debug");
    std::istringstream in(log);
    std::string out, line;
    while (std::getline(in, line))
      if (!std::regex_search(line, usual)) out += line + "\n";
    return out;
  }

  test::Program program_;
  std::unique_ptr<SshdPeer> peer_;
  std::string host_id_;
};

// A hundred tabs in waves of ten, the first wave typing: no tab fails, every ssh_close is a
// "Bye Bye" in the server's log (not a connection that simply went away), and the
// descriptors come back. (Shells are slow to start on a loaded machine, hence one wave that
// types; bench/session_loop_bench.cpp types in every session, beside CPU-burning processes.)
TEST_F(SshLifetime, EveryCloseSaysByeAndGivesBackItsDescriptors) {
  ASSERT_TRUE(wave(-1, 1, true).empty());  // what the process sets up once is not a leak
  ASSERT_TRUE(test::eventually([&] { return test::SshdLog(peer_->log_text()).all_ended(); }))
      << peer_->log_text();
  const auto log_before = peer_->log_text().size();
  const auto before = test::open_descriptor_count();
  constexpr int kTabs = 100, kWave = 10;
  std::vector<std::string> failures;
  for (int first = 0; first < kTabs; first += kWave) {
    auto more = wave(first, kWave, first == 0);
    failures.insert(failures.end(), more.begin(), more.end());
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front()
                                << "\nwhat the server said of it:\n"
                                << unusual_lines(peer_->log_text());
  EXPECT_TRUE(test::eventually([&] { return test::open_descriptor_count() <= before; }))
      << test::open_descriptor_count() << " open, " << before << " before";
  std::string log;
  EXPECT_TRUE(test::eventually([&] {
    log = peer_->log_text().substr(log_before);
    return test::SshdLog(log).all_ended();
  })) << log;
  const test::SshdLog server(log);
  EXPECT_EQ(test::SshdLog::total(server.signed_in), kTabs);
  EXPECT_EQ(server.goodbyes(), kTabs) << "closes that said goodbye";
}

// A tab through two jump hosts closes the server's connection first, then each jump host's,
// every goodbye carried through the hops still open outside it, so each server logs the
// client's goodbye. A stopped server holds the jump hosts' goodbyes up to its grace only, and
// reads its own once it runs again.
TEST_F(SshLifetime, ClosingATabThroughJumpHostsSaysGoodbyeToEveryServer) {
  SshdPeer first, second;
  const std::vector<const SshdPeer*> chain{&first, &second, peer_.get()};
  const auto target = program_.save_jump_chain(chain);
  struct Case {
    const char* what;
    bool stop_server;
  };
  for (const Case& c : {Case{"every server running", false}, Case{"the server stopped", true}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> log_before;
    for (const auto* p : chain) log_before.push_back(p->log_text().size());
    auto said_goodbye = [&](std::size_t i) {
      return test::SshdLog(chain[i]->log_text().substr(log_before[i])).all_said_goodbye();
    };
    TerminalTab tab(program_, target);
    ASSERT_EQ(tab.wait_open(60s), "");
    std::vector<pid_t> stopped;
    if (c.stop_server) stopped = peer_->processes();
    for (pid_t p : stopped) ::kill(p, SIGSTOP);
    const auto closed_at = std::chrono::steady_clock::now();
    program_.call("ssh_close", {{"sessionId", tab.id}});
    const bool jump_hosts = test::eventually([&] { return said_goodbye(0) && said_goodbye(1); }, 20s);
    const auto took = std::chrono::steady_clock::now() - closed_at;
    for (pid_t p : stopped) ::kill(p, SIGCONT);
    EXPECT_TRUE(jump_hosts) << first.log_text() << second.log_text();
    // The stopped server's grace (2 s) and the jump hosts' own goodbyes.
    EXPECT_LT(took, 6s);
    EXPECT_TRUE(test::eventually([&] { return said_goodbye(2); }, 10s)) << peer_->log_text();
  }
}

// Tabs that never open leave nothing behind either: a server whose key is not trusted, and
// one that refuses the key the host signs in with. (Every other way a hop can fail is in
// hop_lifetime_peer_test.cpp, with short deadlines.)
TEST_F(SshLifetime, RefusedConnectsGiveBackTheirDescriptors) {
  const auto stranger = program_.home.home() / "stranger_ed25519";
  test::generate_ed25519_key(stranger);
  auto known_hosts = program_.states.get<AppState>()->known_hosts_path;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* kind;
  };
  const std::vector<Case> cases{
      {"host key not trusted", [&] { test::write_file(known_hosts, ""); }, "unknown_host_key"},
      {"sign-in refused",
       [&] {
         test::write_file(known_hosts, peer_->known_hosts_line() + "\n");
         auto input = test::Program::key_host_input(*peer_, static_cast<std::uint16_t>(peer_->port()));
         input["id"] = host_id_;
         input["key_path"] = stranger.string();
         auto saved = program_.call("save_host", {{"input", std::move(input)}});
         ASSERT_TRUE(saved.ok) << saved.value;
       },
       "auth_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_FALSE(HasFatalFailure());
    auto refused = [&] {
      TerminalTab tab(program_, host_id_);
      const auto why = tab.wait_open(60s);
      EXPECT_NE(why.find("\"kind\":\"" + std::string(c.kind) + "\""), std::string::npos) << why;
    };
    refused();
    const auto before = test::open_descriptor_count();
    for (int i = 0; i < 20; ++i) refused();
    EXPECT_TRUE(test::eventually([&] { return test::open_descriptor_count() <= before; }))
        << test::open_descriptor_count() << " open, " << before << " before";
  }
}

}  // namespace
}  // namespace zarn
