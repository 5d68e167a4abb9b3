// SSH terminal sessions through the dispatcher against a real OpenSSH server: open, type,
// resize, lock, close and probe.
#include <gtest/gtest.h>

#include <thread>

#include "app/state.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using test::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordingChannel;
using test::RecordingPort;
using test::SshdPeer;

std::string text_of(RecordingChannel& ch) {
  std::lock_guard l(ch.mutex);
  std::string out;
  for (const auto& b : ch.bytes) out.append(b.begin(), b.end());
  return out;
}

std::vector<json> events_of(RecordingChannel& ch) {
  std::lock_guard l(ch.mutex);
  return ch.messages;
}

class SshCommands : public test::CommandTest {
 protected:
  struct Open {
    std::shared_ptr<RecordingPort> port;
    std::shared_ptr<RecordingChannel> data, events;
    RecordingPort::Answer answer;
    std::string id() const { return answer.value.get<std::string>(); }
  };

  void SetUp() override {
    CommandTest::SetUp();
    SshdPeer::Options o;
    o.extra_config = {"AcceptEnv COLORTERM LC_*"};
    if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(o);
    test::write_file(states.get<AppState>()->known_hosts_path, peer_->known_hosts_line() + "\n");
    auto saved = call("save_host", {{"input",
                                     {{"name", "harness"}, {"hostname", "127.0.0.1"}, {"port", peer_->port()},
                                      {"username", peer_->user()}, {"color", "#7aa2f7"}, {"auth_type", "key"},
                                      {"key_path", peer_->client_key_path().string()}}}});
    ASSERT_TRUE(saved.ok) << saved.value;
    host_id = saved.value["id"];
  }

  Open open(std::uint32_t cols, std::uint32_t rows) {
    Open o;
    o.port = std::make_shared<RecordingPort>();
    dispatcher.dispatch("ssh_connect",
                        {{"hostId", host_id}, {"cols", cols}, {"rows", rows}, {"secret", nullptr},
                         {"remember", false}, {"attachName", nullptr}, {"filesOnly", nullptr},
                         {"container", nullptr}, {"agent", nullptr}, {"onData", "__CHANNEL__:1"},
                         {"onEvent", "__CHANNEL__:2"}},
                        o.port);
    auto a = o.port->wait(30s);
    EXPECT_TRUE(a) << "no answer";
    if (a) o.answer = *a;
    o.data = o.port->channels[1];
    o.events = o.port->channels[2];
    return o;
  }
  RecordingPort::Answer write(const std::string& id, const std::string& data) {
    return call("ssh_write", {{"sessionId", id}, {"data", data}});
  }

  std::unique_ptr<SshdPeer> peer_;
  std::string host_id;
};

TEST_F(SshCommands, AShellOpensTypesResizesAndEndsWithItsExitStatus) {
  auto s = open(0, 0);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto id = s.id();
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(write(id, "echo \"M=$LC_ZARN_SESSION C=$COLORTERM S=$(stty size)\"\n").ok);
  ASSERT_TRUE(eventually([&] { return text_of(*s.data).find("S=1 1") != std::string::npos; }))
      << text_of(*s.data);
  const auto out = text_of(*s.data);
  const auto m = out.find("M=", out.find("S=1 1") - 60);
  const auto marker = out.substr(out.rfind("M=") + 2, 32);
  EXPECT_EQ(marker.find_first_not_of("0123456789abcdef"), std::string::npos) << marker;
  std::string plain_id = id;
  std::erase(plain_id, '-');
  EXPECT_NE(marker, plain_id);
  EXPECT_NE(out.find("C=truecolor"), std::string::npos);
  (void)m;

  ASSERT_TRUE(call("ssh_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 40}}).ok);
  ASSERT_TRUE(write(id, "stty size\n").ok);
  EXPECT_TRUE(eventually([&] { return text_of(*s.data).find("40 100") != std::string::npos; }));

  ASSERT_TRUE(write(id, "exit 0\n").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", 0}}));
  EXPECT_TRUE(eventually([&] { return !write(id, "x").ok; }));
  EXPECT_EQ(write(id, "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

// The wipe ends the sessions: the servers must not stay open once the hosts are gone.
TEST_F(SshCommands, TheWipeClosesRunningSessions) {
  states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(call("lock_wipe").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back().value("type", ""), "closed");
  EXPECT_EQ(write(s.id(), "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

TEST_F(SshCommands, AShellKilledBySignalHasNoExitStatus) {
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(write(s.id(), "kill -9 $$\n").ok);
  ASSERT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(events_of(*s.events).back(), (json{{"type", "closed"}, {"exit_status", nullptr}}));
}

TEST_F(SshCommands, LockedSessionsRefuseInputButResizeCloseAndProbeWork) {
  auto s = open(80, 24);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto id = s.id();
  EXPECT_EQ(call("ssh_probe", {{"sessionId", id}}).value, true);
  APP_LOCKED = true;
  EXPECT_EQ(write(id, "ls\n").value, (json{{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
  EXPECT_TRUE(call("ssh_resize", {{"sessionId", id}, {"cols", 0}, {"rows", 0}}).ok);
  EXPECT_EQ(call("ssh_close", {{"sessionId", id}}).value, nullptr);
  EXPECT_EQ(call("ssh_close", {{"sessionId", id}}).value, nullptr);
  APP_LOCKED = false;
  EXPECT_TRUE(eventually([&] { return !events_of(*s.events).empty(); }));
  EXPECT_EQ(call("ssh_probe", {{"sessionId", id}}).value, false);
  // The server saw the client say goodbye.
  EXPECT_TRUE(eventually([&] { return peer_->log_text().find("Received disconnect from 127.0.0.1") != std::string::npos; }))
      << peer_->log_text();
}

TEST_F(SshCommands, AnUnknownHostOrSessionIsNotFound) {
  EXPECT_EQ(call("ssh_resize", {{"sessionId", "nope"}, {"cols", 1}, {"rows", 1}}).value,
            (json{{"kind", "not_found"}, {"what", "сесію"}}));
  EXPECT_EQ(call("ssh_probe", {{"sessionId", "nope"}}).value, false);
  host_id = "00000000-0000-4000-8000-000000000000";
  auto s = open(80, 24);
  EXPECT_FALSE(s.answer.ok);
  EXPECT_EQ(s.answer.value["kind"], "not_found");
}

}  // namespace
}  // namespace zarn
