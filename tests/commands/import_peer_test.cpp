// An imported host whose ProxyCommand is socat to a real sshd: its first connect stops at the
// proxy-command confirmation, and once the user confirms the shown line it signs in through it.
#include <gtest/gtest.h>

#include <fstream>

#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::SshdPeer;

constexpr std::string_view kName = "imported.invalid";

class ImportPeer : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (test::run_process({"sh", "-c", "command -v socat"}).exit_code != 0)
      GTEST_SKIP() << "socat is not installed";
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    peer_ = std::make_unique<SshdPeer>();
    // The name resolves nowhere: only the proxy command can reach the server.
    std::string line = peer_->known_hosts_line();
    line.replace(0, line.find(']'), "[" + std::string(kName));
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << line << "\n";
  }

  test::RecordingPort::Answer connect(const std::string& host_id) {
    auto port = std::make_shared<test::RecordingPort>();
    dispatcher.dispatch("ssh_connect",
                        {{"hostId", host_id},
                         {"cols", 80},
                         {"rows", 24},
                         {"secret", nullptr},
                         {"remember", false},
                         {"attachName", "zarn"},
                         {"filesOnly", nullptr},
                         {"container", nullptr},
                         {"agent", nullptr},
                         {"onData", "__CHANNEL__:1"},
                         {"onEvent", "__CHANNEL__:2"}},
                        port);
    auto a = port->wait(30s);
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : test::RecordingPort::Answer{};
  }

  std::unique_ptr<SshdPeer> peer_;
};

TEST_F(ImportPeer, AnImportedProxyCommandRunsOnlyOnceConfirmed) {
  const json item = {{"source", "ssh_config"},    {"name", "through-socat"},
                     {"hostname", kName},         {"port", peer_->port()},
                     {"username", peer_->user()}, {"key_path", peer_->client_key_path().string()},
                     {"jump", nullptr},           {"proxy_command", "socat - TCP:127.0.0.1:%p"}};
  auto applied = call("import_apply", {{"items", json::array({item})}});
  ASSERT_TRUE(applied.ok) << applied.value;
  ASSERT_EQ(applied.value, 1);
  auto listed = call("list_hosts");
  ASSERT_EQ(listed.value.size(), 1u);
  const std::string id = listed.value[0]["id"];

  const std::string line = "socat - TCP:127.0.0.1:" + std::to_string(peer_->port());
  const auto connections_before = peer_->processes().size();
  auto first = connect(id);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.value, (json{{"kind", "proxy_command_untrusted"},
                               {"host_id", id},
                               {"name", "through-socat"},
                               {"command", line}}));
  EXPECT_EQ(peer_->processes().size(), connections_before) << "the command ran before it was confirmed";

  ASSERT_EQ(call("proxy_command_trust", {{"hostId", id}, {"command", line}}).value, nullptr);
  auto second = connect(id);
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_TRUE(test::eventually([&] {
    return peer_->log_text().find("Accepted publickey") != std::string::npos;
  })) << peer_->log_text();
  EXPECT_TRUE(call("ssh_close", {{"sessionId", second.value.get<std::string>()}}).ok);
}

}  // namespace
}  // namespace zarn
