// Agent forwarding end to end: a real sshd runs ssh-add and ssh-keygen on a session that
// asked for the agent, and the connection's handler relays every agent channel it opens to
// a real local agent, or refuses it when the connection was not made for forwarding.
#include "agent/agent_forward.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "agent/agent_client.hpp"
#include "agent/agent_peer.hpp"
#include "ssh/hop.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::SshAgentPeer;
using test::SshdPeer;

// Repeats a non-blocking libssh call on the connection until it is done.
asio::awaitable<int> until_done(std::shared_ptr<SshConnection> c, std::function<int(ssh_session)> step) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int i = 0; i < 3000; ++i) {
    const int rc = co_await c->call(step);
    if (rc != SSH_AGAIN) co_return rc;
    pause.expires_after(5ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return SSH_AGAIN;
}

// Runs `command` on a session channel that asked for agent forwarding; its output.
asio::awaitable<std::string> run_with_agent(std::shared_ptr<SshConnection> c, std::string command) {
  ssh_channel ch = co_await c->call([](ssh_session s) { return ssh_channel_new(s); });
  if (co_await until_done(c, [ch](ssh_session) { return ssh_channel_open_session(ch); }) != SSH_OK)
    throw std::runtime_error("session channel not opened");
  if (co_await until_done(c, [ch](ssh_session) { return ssh_channel_request_auth_agent(ch); }) != SSH_OK)
    throw std::runtime_error("agent forwarding not granted");
  // Only pointers in the lambdas: g++ 12 moves coroutine frames in ways a captured string
  // does not survive.
  const char* text = command.c_str();
  if (co_await until_done(c, [ch, text](ssh_session) { return ssh_channel_request_exec(ch, text); }) !=
      SSH_OK)
    throw std::runtime_error("command not started");
  std::string out;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::array<char, 4096> buf;
    const int n = co_await c->call([ch, &buf](ssh_session) {
      return ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(buf.size()), 0);
    });
    if (n > 0) {
      out.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == SSH_EOF) break;
    if (n < 0) throw std::runtime_error("command output lost");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("command did not end: " + out);
    pause.expires_after(5ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_await c->call([ch](ssh_session) {
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  });
  co_return out;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// Waits for the relays to finish closing their side.
bool descriptors_back_to(std::size_t n) {
  return test::eventually([&] { return open_descriptors() == n; });
}

// Connections the local agent has accepted and not yet closed (its accepted sockets carry
// the socket's path in /proc/net/unix, as its listening one does).
int agent_connections(const std::filesystem::path& socket) {
  std::istringstream table(test::read_file("/proc/net/unix"));
  int n = -1;
  for (std::string line; std::getline(table, line);)
    if (line.ends_with(" " + socket.string())) ++n;
  return n;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class AgentForward : public test::CommandTest {
 protected:
  void SetUp() override {
    test::CommandTest::SetUp();
    if (auto why = SshAgentPeer::unavailable_reason()) GTEST_SKIP() << *why;
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    agent_ = std::make_unique<SshAgentPeer>();
    env_ = agent_->use();
    peer_ = std::make_unique<SshdPeer>(SshdPeer::Options{{"AllowAgentForwarding yes"}, false, {}});
    AppState& app = *states.get<AppState>();
    test::write_file(app.known_hosts_path, peer_->known_hosts_line() + "\n");

    connection_ = connect(true);
  }
  void TearDown() override {
    if (connection_) connection_->close();
    test::CommandTest::TearDown();
  }

  // A connection to the peer with its handler's agent forwarding on or off.
  std::shared_ptr<SshConnection> connect(bool agent_forward) {
    HopContext context;
    context.executor = runtime.executor();
    context.known_hosts = states.get<AppState>()->known_hosts_path;
    ConnectRequest request;
    request.hostname = peer_->host();
    request.port = static_cast<std::uint16_t>(peer_->port());
    request.username = peer_->user();
    request.auth.method = HopAuth::Key{peer_->client_key_path().string(), std::nullopt, std::nullopt};
    request.agent_forward = agent_forward;
    auto connection = ssh_connect_hop(context, request, nullptr);
    if (!connection) throw std::runtime_error(connection.error().display_text());
    return *connection;
  }

  std::string run(const std::string& command) { return run(connection_, command); }
  std::string run(const std::shared_ptr<SshConnection>& connection, const std::string& command) {
    auto done = asio::co_spawn(runtime.executor(), run_with_agent(connection, command), asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready)
      throw std::runtime_error("no answer from " + command);
    return done.get();
  }
  std::string fingerprint(const std::filesystem::path& key) {
    return PublicKey::parse(test::read_file(key.string() + ".pub"))->fingerprint();
  }

  std::unique_ptr<SshAgentPeer> agent_;
  std::unique_ptr<test::ScopedEnv> env_;
  std::unique_ptr<SshdPeer> peer_;
  std::shared_ptr<SshConnection> connection_;
};

TEST_F(AgentForward, TheServerListsAndSignsWithTheLocalAgentsKeys) {
  const auto k1 = agent_->key("k1"), k2 = agent_->key("k2", "ecdsa");
  agent_->add(k1);
  agent_->add(k2);
  const auto fds = open_descriptors();
  const std::string listed = run("ssh-add -l; echo rc=$?");
  EXPECT_NE(listed.find(fingerprint(k1)), std::string::npos) << listed;
  EXPECT_NE(listed.find(fingerprint(k2)), std::string::npos) << listed;
  EXPECT_NE(listed.find("rc=0"), std::string::npos) << listed;

  const std::string signed_text =
      run("echo hello | ssh-keygen -q -Y sign -n zarn-test -f " + k2.string() + ".pub; echo rc=$?");
  EXPECT_NE(signed_text.find("-----BEGIN SSH SIGNATURE-----"), std::string::npos) << signed_text;
  EXPECT_NE(signed_text.find("rc=0"), std::string::npos) << signed_text;
  // Both relays ended once their client and the agent were done, and closed their socket.
  EXPECT_TRUE(descriptors_back_to(fds)) << open_descriptors() << " open, " << fds << " before";
  EXPECT_TRUE(connection_->is_open());
}

TEST_F(AgentForward, RepliesLongerThanOneBufferAndConcurrentClientsGetThrough) {
  // Long comments make the identity list several relay buffers long.
  std::vector<std::filesystem::path> keys;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "k" + std::to_string(i);
    keys.push_back(agent_->key(name, "ed25519", name + "-" + std::string(1000, 'x')));
    agent_->add(keys.back());
  }
  const auto fds = open_descriptors();
  const std::string listed = run("(ssh-add -l & ssh-add -l & ssh-add -l & wait); echo done");
  for (const auto& key : keys) EXPECT_EQ(count(listed, fingerprint(key)), 3u) << key;
  EXPECT_NE(listed.find("done"), std::string::npos);
  EXPECT_TRUE(descriptors_back_to(fds));
}

TEST_F(AgentForward, TheEndOfTheConnectionEndsItsRelays) {
  agent_->add(agent_->key("k1"));
  // ssh-add's own connection can linger in the table for a moment after it exits.
  ASSERT_TRUE(test::eventually([&] { return agent_connections(agent_->socket()) == 0; }));
  // A client on the server that connects to the agent and then only waits, on input that
  // ends with the connection, so nothing of it outlives the test.
  auto running = asio::co_spawn(runtime.executor(),
                                run_with_agent(connection_, "cat | socat - UNIX-CONNECT:\"$SSH_AUTH_SOCK\""),
                                asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return agent_connections(agent_->socket()) == 1; }));
  connection_->close();
  EXPECT_TRUE(test::eventually([&] { return agent_connections(agent_->socket()) == 0; }));
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(running.get(), std::runtime_error);
}

TEST_F(AgentForward, AnAgentThatQuitsEndsItsRelayAndTheServerSeesTheEnd) {
  agent_->add(agent_->key("k1"));
  // A client on the server that only reads from the agent until the stream ends.
  auto running = asio::co_spawn(
      runtime.executor(),
      run_with_agent(connection_, "socat -u UNIX-CONNECT:\"$SSH_AUTH_SOCK\" STDOUT; echo agent-ended"),
      asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return agent_connections(agent_->socket()) == 1; }));
  agent_->stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get(), "agent-ended\n");
  EXPECT_EQ(run("echo still here"), "still here\n");
}

TEST_F(AgentForward, WithoutALocalAgentTheChannelIsRefusedAndTheConnectionGoesOn) {
  agent_->add(agent_->key("k1"));
  agent_->stop();
  const std::string failed = run("ssh-add -l; echo rc=$?");
  EXPECT_EQ(failed.find("rc=0"), std::string::npos) << failed;
  EXPECT_EQ(run("echo still here"), "still here\n");
}

TEST_F(AgentForward, WithForwardingOffTheChannelIsRefusedWithoutTouchingTheLocalAgent) {
  // A socket that only listens: any connection to it would stay queued and visible.
  test::TempDir dir;
  const auto path = dir.path() / "agent.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  test::ScopedEnv trap("SSH_AUTH_SOCK", path.string());

  auto plain = connect(false);
  const std::string failed = run(plain, "ssh-add -l; echo rc=$?");
  EXPECT_EQ(failed.find("rc=0"), std::string::npos) << failed;
  EXPECT_NE(failed.find("rc="), std::string::npos) << failed;
  EXPECT_EQ(run(plain, "echo still here"), "still here\n");
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the local agent was contacted";
  plain->close();
  ::close(listener);
}

}  // namespace
}  // namespace zarn
