// session_history against a real OpenSSH server whose home holds crafted bash, zsh and fish
// history files: time stamps, repeats, zsh's metafied bytes, multi-line commands, a file
// longer than the read window, and lines that carry secrets (a saved password among them,
// hidden by zsh's metafication) that must never come back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/state.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using test::SshdPeer;
using test::write_file;
namespace fs = std::filesystem;

class HistoryPeer : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(SshdPeer::Options{});
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
        << peer_->known_hosts_line() << "\n";
    host_id_ = save({{"name", "harness"},
                     {"hostname", "127.0.0.1"},
                     {"port", peer_->port()},
                     {"username", peer_->user()},
                     {"auth_type", "key"},
                     {"key_path", peer_->client_key_path().string()}});
  }
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    peer_.reset();
    CommandTest::TearDown();
  }

  std::string save(json input) {
    input["color"] = "#7aa2f7";
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }
  std::string open() {
    auto s = open_session("ssh_connect", test::ssh_connect_args(host_id_));
    EXPECT_TRUE(s.answer.ok) << s.answer.value;
    return s.answer.ok ? s.id() : std::string();
  }
  json history(const std::string& session) {
    auto a = call("session_history", {{"sessionId", session}});
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_array()) << a.value;
    return a.value;
  }
  static std::map<std::string, json> by_cmd(const json& reply) {
    std::map<std::string, json> out;
    for (const auto& e : reply) out[e["cmd"].get<std::string>()] = e;
    return out;
  }
  fs::path home() const { return peer_->dir() / "home"; }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
  std::unique_ptr<SshdPeer> peer_;
  std::string host_id_;
};

TEST_F(HistoryPeer, ThreeShellsParsedMergedAndFreeOfSecrets) {
  // A saved password of another host, spelt with "у" (0xd1 0x83), which zsh stores metafied.
  const std::string saved_pw = "Sekret-\xd1\x83-" + std::to_string(::getpid());
  save({{"name", "db"},
        {"hostname", "db.example"},
        {"port", 22},
        {"username", "ann"},
        {"auth_type", "password"},
        {"secret", saved_pw}});
  const std::string metafied_pw = "Sekret-\xd1\x83\xa3-" + std::to_string(::getpid());

  write_file(home() / ".bash_history",
             "#1700000100\nls -la\n#1700000200\nls -la\n#12345678\nmysql -u root -pSECRET shop\n"
             "mysql -u root -p\necho " +
                 saved_pw +
                 "\nexport DB_PASSWORD=x\n"
                 "git clone https://bob:hunter2@example.com/r.git\nuptime\n");
  write_file(home() / ".zsh_history",
             ": 1700000000:0;git status\n: 1700000001:0;echo \xd1\x82\xd1\x83\xa3\xd1\x82\n"
             ": 1700000002:0;for i in 1 2; do \\\necho $i \\\ndone\n: 1700000003:0;echo " +
                 metafied_pw + "\n");
  fs::create_directories(home() / ".local/share/fish");
  write_file(home() / ".local/share/fish/fish_history",
             "- cmd: echo a\\\\b\n  when: 1700000500\n- cmd: echo x\\ny\n  when: 5\n");

  const auto reply = history(open());
  const auto got = by_cmd(reply);
  ASSERT_EQ(got.size(), reply.size()) << reply;  // each command once
  auto expect = [&](const std::string& cmd, unsigned count, const json& ts) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(got.contains(cmd)) << reply;
    EXPECT_EQ(got.at(cmd), json({{"cmd", cmd}, {"count", count}, {"ts", ts}}));
  };
  expect("ls -la", 2, 1700000200);
  expect("#12345678", 1, nullptr);
  expect("mysql -u root -p", 1, nullptr);
  expect("git status", 1, 1700000000);
  expect("echo тут", 1, 1700000001);
  expect("echo a\\b", 1, 1700000500);
  expect("uptime", 1, nullptr);
  for (const auto& [cmd, e] : got) {
    SCOPED_TRACE(cmd);
    for (const char* never : {"SECRET", "DB_PASSWORD", "hunter2", "Sekret", "done", "$i", "echo x"})
      EXPECT_EQ(cmd.find(never), std::string::npos);
  }
  // The login shell's history is the most recent.
  const passwd* me = ::getpwuid(::getuid());
  if (me && fs::path(me->pw_shell).filename() == "bash") {
    EXPECT_EQ(reply[0]["cmd"], "uptime") << reply;
  }
}

TEST_F(HistoryPeer, ALongFileLosesTheFragmentAtTheWindowsStart) {
  // 300000 bytes: the last 262144 start 5 bytes into "echo fragment-line".
  std::string text;
  for (int i = 0; i < 9462; ++i) text += "pwd\n";
  text += "ls\n";
  ASSERT_EQ(text.size(), 300000u - 262144u - 5u);
  text += "echo fragment-line\n";
  while (text.size() + 6 <= 300000 - 2) text += "id -u\n";
  text += std::string(300000 - text.size() - 1, 'w') + "\n";
  ASSERT_EQ(text.size(), 300000u);
  // zsh's file: a bash login shell cuts its own file to 500 lines as it starts, racing the probe.
  write_file(home() / ".zsh_history", text);

  const auto reply = history(open());
  const auto got = by_cmd(reply);
  EXPECT_FALSE(got.contains("fragment-line")) << reply;
  EXPECT_FALSE(got.contains("echo fragment-line")) << reply;
  ASSERT_TRUE(got.contains("id -u")) << reply;
  EXPECT_EQ(got.at("id -u")["count"], 43688) << reply.dump().substr(0, 2000);
}

TEST_F(HistoryPeer, NoFilesNoSessionAndLocked) {
  const auto session = open();
  EXPECT_EQ(history(session), json::array());

  auto unknown = call("session_history", {{"sessionId", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value.value("kind", ""), "not_found") << unknown.value;

  APP_LOCKED = true;
  auto locked = call("session_history", {{"sessionId", session}});
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.value.value("message", ""), "Zarn заблоковано") << locked.value;
}

}  // namespace
}  // namespace zarn
