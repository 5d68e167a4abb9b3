// Files-only tabs through the dispatcher against a real OpenSSH server: the tab opens its SFTP
// client and no terminal, names the server's system, is refused cleanly by a server without
// SFTP, and its watcher notices a connection that drops. Also the watcher against ssh_close.
#include "ssh/files_only.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "sessions/session_event.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/terminal_session.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::SshdPeer;

TEST(FilesOnly, BannerOsGuess) {
  struct Case {
    const char* banner;
    std::optional<std::string> key;
  } cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", "debian"},
      {"SSH-2.0-OpenSSH_8.9p1 Ubuntu-3ubuntu0.6 Debian", "ubuntu"},
      {"SSH-2.0-OpenSSH_7.4p1 Raspbian-10+deb9u7", "raspberrypi"},
      {"SSH-2.0-ROSSSH", "mikrotik"},
      {"SSH-2.0-OpenSSH_for_Windows_8.1", "windows"},
      {"SSH-2.0-Cisco-1.25", "cisco"},
      {"SSH-2.0-OpenSSH_9.6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_banner_os_guess(c.banner), c.key) << c.banner;
}

// ssh_close and the watcher take the same dead session out at once, a hundred times: exactly
// one of them removes it, and "closed" goes out only when the watcher did.
TEST(FilesOnly, CloseRacingTheWatcherRemovesOnce) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  for (int i = 0; i < 100; ++i) {
    SessionRegistry sessions;
    const std::string id = "s" + std::to_string(i);
    sessions.insert(id, std::make_shared<SshSession>(), "host");  // no connection: dead at once
    auto port = std::make_shared<test::RecordingPort>();
    auto events = port->channel(2);
    auto watcher = asio::co_spawn(io, files_only_watch_task(sessions, id, events, 0ms), asio::use_future);
    std::this_thread::sleep_for(std::chrono::microseconds(i * 7 % 300));  // spreads the race
    sessions.forget_host(id);
    const bool closed_by_command = sessions.remove(id);
    watcher.get();
    const auto sent = std::static_pointer_cast<test::RecordingChannel>(events)->events();
    EXPECT_EQ(sent.size(), closed_by_command ? 0u : 1u) << i;
    EXPECT_FALSE(sessions.find<SshSession>(id));
  }
  work.reset();
  runner.join();
}

class FilesOnlyPeer : public ::testing::Test {
 protected:
  virtual SshdPeer::Options options() { return {}; }
  void SetUp() override {
    APP_LOCKED = false;
    auto o = options();
    if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(o);
  }
  // ssh_connect as the page sends it for a files-only tab, to `port` (the peer's own unless a
  // relay stands between).
  std::shared_ptr<test::RecordingPort> connect(std::uint16_t port = 0) {
    host_id_ = port == 0 ? program_.save_peer_host(*peer_) : program_.save_host_at(*peer_, port);
    auto p = std::make_shared<test::RecordingPort>();
    program_.dispatcher.dispatch(
        "ssh_connect", test::with_tab_channels(test::ssh_connect_args(host_id_, {{"filesOnly", true}})), p);
    return p;
  }
  std::vector<nlohmann::json> events(test::RecordingPort& p) {
    return std::static_pointer_cast<test::RecordingChannel>(p.channels.at(2))->events();
  }

  test::Program program_;
  std::unique_ptr<SshdPeer> peer_;
  std::string host_id_;
};

TEST_F(FilesOnlyPeer, OpensSftpWithoutTerminalAndNamesTheSystem) {
  if (!peer_) return;
  auto p = connect();
  auto answer = p->wait(60s);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
  const std::string id = answer->value;
  auto home = program_.call("sftp_home", {{"sessionId", id}});
  ASSERT_TRUE(home.ok) << home.value.dump();
  auto listed = program_.call("sftp_list", {{"sessionId", id}, {"path", home.value}});
  EXPECT_TRUE(listed.ok) << listed.value.dump();
  auto typed = program_.call("ssh_write", {{"sessionId", id}, {"data", "x"}});
  EXPECT_FALSE(typed.ok);
  // One subsystem and no shell on the server; the Debian banner is the host's system now.
  EXPECT_EQ(peer_->log_text().find("Starting session: shell"), std::string::npos) << peer_->log_text();
  auto hosts = program_.call("list_hosts", nlohmann::json::object());
  ASSERT_TRUE(hosts.ok) << hosts.value.dump();
  int found = 0;
  for (const auto& h : hosts.value)
    if (h["id"] == host_id_) {
      ++found;
      EXPECT_EQ(h["os"], "debian") << h.dump();
    }
  EXPECT_EQ(found, 1) << hosts.value.dump();
  // Closing the tab: the watcher sends nothing.
  program_.call("ssh_close", {{"sessionId", id}});
  std::this_thread::sleep_for(1500ms);  // one watcher period and a half: nothing may arrive in it
  EXPECT_TRUE(events(*p).empty());
}

TEST_F(FilesOnlyPeer, DroppedConnectionClosesTheTab) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  auto p = connect(relay.port());
  auto answer = p->wait(60s);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
  const std::string id = answer->value;
  relay.cut();
  const auto cut_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return !events(*p).empty(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - cut_at, 2500ms);
  const auto closed = events(*p).front();
  EXPECT_EQ(closed["type"], "closed");
  EXPECT_TRUE(closed.contains("exit_status") && closed["exit_status"].is_null()) << closed.dump();
  auto after = program_.call("sftp_home", {{"sessionId", id}});
  EXPECT_EQ(after.value.value("kind", ""), "not_found");
}

class FilesOnlyNoSftp : public FilesOnlyPeer {
 protected:
  SshdPeer::Options options() override {
    SshdPeer::Options o;
    o.sftp_subsystem.clear();
    return o;
  }
};

TEST_F(FilesOnlyNoSftp, RefusedWithTheServersWordAndAGoodbye) {
  if (!peer_) return;
  auto answer = connect()->wait(60s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value.value("kind", ""), "sftp");
  EXPECT_TRUE(answer->value.value("message", "")
                  .starts_with("Сервер не дав доступу до файлів (SFTP): SFTP недоступний: "))
      << answer->value.dump();
  EXPECT_TRUE(test::eventually([&] { return test::SshdLog(peer_->log_text()).goodbyes() == 1; }))
      << peer_->log_text();
}

}  // namespace
}  // namespace zarn
