// What a live SSH tab asks its server over exec channels beside the terminal, against a real
// OpenSSH server on this machine: its load figures, the commands on its PATH and the folder
// the tab's shell is in; and what files-only tabs and a server that stops answering get.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::SshdPeer;
namespace fs = std::filesystem;

std::vector<std::string> builtins() {
  return {"alias",   "bg",   "cd",     "command", "exec",    "exit",  "export", "fg",
          "history", "jobs", "kill",   "popd",    "pushd",   "read",  "set",    "shopt",
          "source",  "type", "ulimit", "umask",   "unalias", "unset", "wait"};
}

// A field of this machine's /proc/meminfo, in bytes.
std::uint64_t meminfo_bytes(const std::string& name) {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
  return 0;
}

double uptime_now() {
  std::ifstream in("/proc/uptime");
  double v = 0;
  in >> v;
  return v;
}

class SessionInfoPeer : public test::PeerTabTest {
 protected:
  // The shell's LC_ZARN_SESSION must reach it for its folder to be found.
  SshdPeer::Options peer_options() override {
    SshdPeer::Options o;
    o.extra_config = {"AcceptEnv COLORTERM LC_*"};
    return o;
  }

  test::RecordingPort::Answer ask(const std::string& name, const std::string& id) {
    return program_.call(name, {{"sessionId", id}});
  }

  // A files-only tab on the same server; its session id.
  std::string files_only_tab() {
    auto p = std::make_shared<test::RecordingPort>();
    program_.dispatcher.dispatch(
        "ssh_connect", test::with_tab_channels(test::ssh_connect_args(host_id_, {{"filesOnly", true}})), p);
    auto answer = p->wait(60s);
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
    return answer && answer->ok ? answer->value.get<std::string>() : std::string();
  }
};

TEST_F(SessionInfoPeer, ResourcesAreThisMachinesFigures) {
  if (!peer_) return;
  auto r = ask("session_resources", tab_->id);
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(r.value.is_object()) << r.value;
  EXPECT_EQ(r.value["cpus"], static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_ONLN))) << r.value;
  EXPECT_EQ(r.value["mem_total"], meminfo_bytes("MemTotal")) << r.value;
  EXPECT_LE(r.value["mem_available"].get<std::uint64_t>(), r.value["mem_total"].get<std::uint64_t>());
  EXPECT_GT(r.value["cpu_total"].get<std::uint64_t>(), r.value["cpu_idle"].get<std::uint64_t>());
  EXPECT_NEAR(r.value["uptime"].get<double>(), uptime_now(), 60.0);
  ASSERT_EQ(r.value["load"].size(), 3u);
  // The reply's fields in the order the page reads them.
  EXPECT_TRUE(r.text.starts_with(R"({"cpu_total":)")) << r.text;
  EXPECT_NE(r.text.find(R"(,"net_rx":)"), std::string::npos) << r.text;
  EXPECT_TRUE(r.text.find(R"(,"disks":[)") != std::string::npos) << r.text;
  // The terminal saw none of it.
  EXPECT_EQ(tab_->output().find("@stat"), std::string::npos);
}

TEST_F(SessionInfoPeer, FilesOnlyTabsGetNoResourcesAndNoFolder) {
  if (!peer_) return;
  const std::string id = files_only_tab();
  ASSERT_FALSE(id.empty());
  auto r = ask("session_resources", id);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, (json{{"kind", "invalid"}, {"message", "сервер не відповів"}}));
  auto cwd = ask("session_cwd", id);
  ASSERT_TRUE(cwd.ok) << cwd.value;
  EXPECT_TRUE(cwd.value.is_null()) << cwd.value;
  // Commands still answer with the built-ins and what the PATH holds.
  auto commands = ask("session_commands", id);
  ASSERT_TRUE(commands.ok) << commands.value;
  program_.call("ssh_close", {{"sessionId", id}});
}

TEST_F(SessionInfoPeer, UnknownSessionsAndTheLock) {
  if (!peer_) return;
  for (const char* name : {"session_resources", "session_commands", "session_cwd"}) {
    SCOPED_TRACE(name);
    auto r = ask(name, "no-such-session");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
  }
  APP_LOCKED = true;
  for (const char* name : {"session_resources", "session_commands"}) {
    SCOPED_TRACE(name);
    auto r = ask(name, tab_->id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, (json{{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
  }
  // The folder is still told while locked.
  auto cwd = ask("session_cwd", tab_->id);
  EXPECT_TRUE(cwd.ok) << cwd.value;
  APP_LOCKED = false;
}

TEST_F(SessionInfoPeer, TheFolderFollowsACdTypedIntoTheTerminal) {
  if (!peer_) return;
  // sshd starts the shell in the account's own home, whatever HOME says.
  const passwd* account = getpwnam(peer_->user().c_str());
  ASSERT_TRUE(account);
  const std::string home = account->pw_dir;
  ASSERT_NE(home, "/tmp");
  std::string last;
  auto at = [&](const std::string& want) {
    return eventually(
        [&] {
          auto r = ask("session_cwd", tab_->id);
          last = r.value.dump();
          return r.ok && r.value.is_string() && r.value.get<std::string>() == want;
        },
        30s);
  };
  ASSERT_TRUE(at(home)) << last;
  ASSERT_TRUE(program_.call("ssh_write", {{"sessionId", tab_->id}, {"data", "cd /tmp\n"}}).ok);
  EXPECT_TRUE(at("/tmp")) << last;
}

// The server's PATH: two fixture folders around one that does not exist.
class SessionCommandsPeer : public SessionInfoPeer {
 protected:
  SshdPeer::Options peer_options() override {
    fs::create_directories(first());
    fs::create_directories(second());
    // What the exec itself needs: the shell and ls.
    fs::create_symlink("/bin/sh", first() / "sh");
    fs::create_symlink("/bin/ls", first() / "ls");
    for (const std::string name : {"7z", "-rw", ".hidden", "a b"}) test::write_file(first() / name, "");
    for (const std::string& name : {std::string("ls"), std::string(64, 'n'), std::string(65, 'm')})
      test::write_file(second() / name, "");
    auto o = SessionInfoPeer::peer_options();
    o.env = {"PATH=" + first().string() + ":" + (tools_.path() / "missing").string() + ":" +
             second().string()};
    return o;
  }
  fs::path first() const { return tools_.path() / "one"; }
  fs::path second() const { return tools_.path() / "two"; }
  test::TempDir tools_;
};

TEST_F(SessionCommandsPeer, ThePathsGoodNamesOnceBesideTheBuiltIns) {
  if (!peer_) return;
  auto r = ask("session_commands", tab_->id);
  ASSERT_TRUE(r.ok) << r.value;
  auto want = builtins();
  for (std::string name : {std::string("7z"), std::string("ls"), std::string("sh"), std::string(64, 'n')})
    want.push_back(name);
  std::ranges::sort(want);
  EXPECT_EQ(r.value, json(want));
}

// A server that stops answering: after the 4 s limit, the built-ins alone, in byte order.
TEST_F(SessionInfoPeer, AServerThatStopsAnsweringGivesTheBuiltIns) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  test::TerminalTab tab(program_, program_.save_host_at(*peer_, relay.port()));
  ASSERT_EQ(tab.wait_open(60s), "");
  relay.pause();
  const auto started = std::chrono::steady_clock::now();
  auto r = ask("session_commands", tab.id);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, json(builtins()));
  EXPECT_EQ(r.value.front(), "alias");
  EXPECT_EQ(r.value.back(), "wait");
  EXPECT_GE(took, 4s - 50ms);
  EXPECT_LT(took, 15s);
  // The same silence is "no answer" for the resources.
  auto resources = ask("session_resources", tab.id);
  EXPECT_EQ(resources.value, (json{{"kind", "invalid"}, {"message", "сервер не відповів"}}));
  relay.resume();
  program_.call("ssh_close", {{"sessionId", tab.id}});
}

}  // namespace
}  // namespace zarn
