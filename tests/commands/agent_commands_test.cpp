// agent_info through the dispatcher, against a real ssh-agent.
#include <gtest/gtest.h>

#include "agent/agent_client.hpp"
#include "agent/agent_peer.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using test::SshAgentPeer;

// Runs agent_info through the command dispatcher while the environment points at an ssh-agent
// started for each test. The tests load keys into that agent and compare the whole answer with
// rows whose fingerprints ssh-keygen computes separately, so the expected values don't come from
// the code under test. Setup has to create the agent before its environment is applied. The last
// test needs no agent and checks only the serialized text.
class AgentCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    test::CommandTest::SetUp();
    // GTEST_SKIP returns from SetUp, so agent_ stays null and the test body does not run.
    if (auto why = SshAgentPeer::unavailable_reason()) GTEST_SKIP() << *why;
    agent_ = std::make_unique<SshAgentPeer>();
    env_ = agent_->use();
  }
  // The row ssh-keygen -l would make of a public key file.
  json row(const std::filesystem::path& key, const std::string& algorithm, const std::string& comment) {
    auto keygen = test::run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string() + ".pub"});
    // The output looks like "256 SHA256:abc work laptop (RSA)"; cutting from "SHA256:" to the next
    // space leaves "SHA256:abc".
    const auto start = keygen.out.find("SHA256:");
    return {{"algorithm", algorithm},
            {"fingerprint", keygen.out.substr(start, keygen.out.find(' ', start) - start)},
            {"comment", comment}};
  }

  std::unique_ptr<SshAgentPeer> agent_;
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST_F(AgentCommands, PlainKeysAreListedInTheAgentsOrderAndCertificatesLeftOut) {
  const auto ca = agent_->key("ca");
  const auto first = agent_->key("first", "rsa", "work laptop");
  const auto holder = agent_->key("holder", "ecdsa", "with cert");
  agent_->certify(ca, holder, {"-n", "someone"});
  agent_->add(first);
  agent_->add(holder);  // the key and its certificate
  // Two plain keys plus one certificate; the CA key was never added. This proves the certificate
  // is loaded, so two rows below mean it was filtered out.
  ASSERT_EQ(agent_->listing().size(), 3u);

  auto answer = call("agent_info");
  ASSERT_TRUE(answer.ok) << answer.value;
  const json keys = {row(first, "ssh-rsa", "work laptop"), row(holder, "ecdsa-sha2-nistp256", "with cert")};
  EXPECT_EQ(answer.value, (json{{"source", "ssh-agent"}, {"keys", keys}}));
}

TEST_F(AgentCommands, EveryKeyIsListedWithoutTheSignInLimit) {
  json rows = json::array();
  for (int i = 0; i < 10; ++i) {
    const auto key = agent_->key("k" + std::to_string(i));
    agent_->add(key);
    rows.push_back(row(key, "ssh-ed25519", "k" + std::to_string(i)));
  }
  auto answer = call("agent_info");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["keys"], rows);
}

TEST_F(AgentCommands, AnAgentWithoutPlainKeysGivesAnEmptyList) {
  auto answer = call("agent_info");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, (json{{"source", "ssh-agent"}, {"keys", json::array()}}));
}

TEST_F(AgentCommands, WithoutAnAgentTheAnswerIsTheNotRunningText) {
  env_.reset();
  test::ScopedEnv none("SSH_AUTH_SOCK", std::nullopt);
  auto answer = call("agent_info");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (json{{"kind", "connection"}, {"message", kAgentNotRunningText}}));

  agent_->stop();
  // The variable is set again, but nothing serves the socket now; the answer must match the unset
  // case.
  test::ScopedEnv stale("SSH_AUTH_SOCK", agent_->socket().string());
  EXPECT_EQ(call("agent_info").value, (json{{"kind", "connection"}, {"message", kAgentNotRunningText}}));
}

TEST(AgentInfoJson, KeysComeInTheirFixedOrder) {
  AgentInfo info{"ssh-agent", {{"ssh-ed25519", "SHA256:x", ""}}};
  // Compared as text because sorted keys would put "keys" before "source".
  EXPECT_EQ(
      info.to_json().dump(),
      R"({"source":"ssh-agent","keys":[{"algorithm":"ssh-ed25519","fingerprint":"SHA256:x","comment":""}]})");
}

}  // namespace
}  // namespace zarn
