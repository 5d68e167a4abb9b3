// The agent client against a real ssh-agent, and the agent sign-in against a real sshd
// through a plain blocking libssh session, whose log tells which keys were offered.
#include "agent/agent_peer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "agent/agent_client.hpp"
#include "keys/certificate.hpp"
#include "ssh/detail/agent_sign_in.hpp"
#include "support/sshd_peer.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::SshAgentPeer;
using test::SshdPeer;
using Bytes = std::vector<unsigned char>;

// A stand-in agent on a Unix socket: each request goes to `answer`, whose reply is sent
// back framed; no reply closes the connection.
class ScriptedAgent {
 public:
  using Answer = std::function<std::optional<Bytes>(const Bytes& request)>;
  // The socket is already listening when the constructor returns, so a client may connect at once.
  // A bind to a path whose file already exists fails and throws.
  ScriptedAgent(fs::path path, Answer answer) : path_(std::move(path)), answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the zeroed array holds keeps the path null-terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path_.string());
    // Started last, because serve() uses listener_ from its first step.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener wakes a blocked accept4() with an error, which ends serve(). It
  // does not touch a connection already accepted, so clients must have closed theirs by now or the
  // join would wait for them.
  ~ScriptedAgent() {
    ::shutdown(listener_, SHUT_RDWR);
    // The descriptor is closed only after the join, so the thread can't call accept4() on a number
    // that has been closed or reused.
    thread_.join();
    ::close(listener_);
  }
  int requests() const { return requests_; }

 private:
  // Serves one connection at a time, with any number of requests on it; further clients wait in
  // the listen queue until the current one closes.
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      for (;;) {
        unsigned char header[4];
        // MSG_WAITALL waits for all four bytes, so a shorter result means the client has closed or
        // the read failed.
        if (::recv(fd, header, 4, MSG_WAITALL) != 4) break;
        // The length is big-endian: header bytes 0, 0, 1, 2 give 256 + 2 = 258.
        const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                (std::uint32_t{header[2]} << 8) | header[3];
        Bytes request(n);
        if (n && ::recv(fd, request.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) break;
        // Counted before the answer is asked for, so a request that gets no reply counts too.
        ++requests_;
        auto reply = answer_(request);
        if (!reply) break;
        Bytes framed;
        // Writes the reply's length big-endian, as the requests carry it: 262145 bytes become 0,
        // 4, 0, 1.
        for (int shift : {24, 16, 8, 0}) framed.push_back(static_cast<unsigned char>(reply->size() >> shift));
        framed.insert(framed.end(), reply->begin(), reply->end());
        // A client may hang up partway through a long reply. MSG_NOSIGNAL turns that into a failed
        // send instead of a SIGPIPE that would end the whole test program.
        if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
          break;
      }
      ::close(fd);
    }
  }

  fs::path path_;
  Answer answer_;
  int listener_ = -1;
  // Atomic because the serving thread raises it while the test's thread may read it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The count includes the descriptor that the directory iterator itself holds, so only the
// difference between two calls means anything.
std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Parses one `ssh-add -L` line. For "ssh-rsa AAAA my key" the spaces found are at 7 and 12, giving
// the blob text "AAAA" and the comment "my key", spaces kept. With no second space the blob runs
// to the end of the line and the comment is empty.
AgentKey from_line(const std::string& line) {
  // "<algorithm> <base64> <comment...>"
  const auto first = line.find(' '), second = line.find(' ', first + 1);
  auto blob = base64_decode(line.substr(first + 1, second - first - 1));
  return {PublicKey{line.substr(0, first), blob.value()},
          second == std::string::npos ? "" : line.substr(second + 1)};
}

class AgentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshAgentPeer::unavailable_reason()) GTEST_SKIP() << *why;
    agent_ = std::make_unique<SshAgentPeer>();
    env_ = agent_->use();
  }
  SshAgentPeer& agent() { return *agent_; }

  std::unique_ptr<SshAgentPeer> agent_;
  // Declared after agent_, so it is destroyed first and SSH_AUTH_SOCK is put back before the
  // agent's folder goes.
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST_F(AgentPeer, IdentitiesComeInTheAgentsOrderWithTheirComments) {
  agent().add(agent().key("a", "ed25519", "laptop key"));
  agent().add(agent().key("b", "rsa", "rsa key"));
  agent().add(agent().key("c", "ecdsa", "ecdsa key"));
  auto conn = agent_open();
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(conn->kind(), AgentConn::Kind::socket);
  auto keys = conn->identities();
  ASSERT_TRUE(keys) << keys.error();
  // The expected list comes from ssh-add, a separate reader of the same agent, so the order is
  // checked against what the agent really reports and not against the order of the add() calls.
  std::vector<AgentKey> expected;
  for (const auto& line : agent().listing()) expected.push_back(from_line(line));
  EXPECT_EQ(*keys, expected);
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[1].key.algorithm, "ssh-rsa");
  EXPECT_EQ((*keys)[0].comment, "laptop key");
}

TEST_F(AgentPeer, TheOfferPutsTheValidCertificateFirstAndLeavesExpiredOnesOut) {
  const auto ca = agent().key("ca");
  const auto k1 = agent().key("k1"), k2 = agent().key("k2"), holder = agent().key("holder");
  // Valid from five minutes ago, so a small clock difference does not matter, until an hour from
  // now.
  agent().certify(ca, holder, {"-n", "someone", "-V", "-5m:+1h"});
  agent().add(k1);
  agent().add(holder);  // the key and then its certificate
  agent().add(k2);
  auto keys = agent_open()->identities();
  ASSERT_TRUE(keys) << keys.error();
  // k1, holder, holder's certificate and k2; the CA key only signs and is never added.
  ASSERT_EQ(keys->size(), 4u);
  auto offered = agent_offer_order(*keys, static_cast<std::uint64_t>(system_clock()->unix_seconds()));
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_TRUE(offered[0].is_certificate());
  EXPECT_EQ(offered[0].key.algorithm, "ssh-ed25519-cert-v01@openssh.com");
  std::vector<AgentKey> plain_in_order;
  for (const auto& k : *keys)
    if (!k.is_certificate()) plain_in_order.push_back(k);
  // Behind the certificate the plain keys must keep their relative order: k1, holder, k2.
  EXPECT_EQ(std::vector<AgentKey>(offered.begin() + 1, offered.end()), plain_in_order);
}

TEST_F(AgentPeer, AnAgentThatGoesAwayGivesTheClosedConnectionText) {
  agent().add(agent().key("a"));
  auto conn = agent_open();
  ASSERT_TRUE(conn) << conn.error();
  // Stopped only after the connection is open, so the failure meets the request and not
  // agent_open().
  agent().stop();
  auto keys = conn->identities();
  ASSERT_FALSE(keys);
  EXPECT_EQ(agent_io_error_text(keys.error()), kAgentClosedText) << keys.error();
}

TEST(AgentScripted, ListingFailuresAreWordedAndNothingIsSignedIn) {
  test::TempDir dir;
  const auto path = dir.path() / "agent.sock";
  test::ScopedEnv env("SSH_AUTH_SOCK", path.string());
  struct Case {
    const char* name;
    ScriptedAgent::Answer answer;
    std::string text;
  };
  // Each answer fails at a different stage: no reply, a refusal, a body that announces nine
  // identities and holds none, and a reply one byte over the limit. In that last one the round
  // brackets matter: they make a vector of that many bytes, where braces would make one of two.
  const std::vector<Case> cases{
      {"closes", [](const Bytes&) { return std::nullopt; }, std::string(kAgentClosedText)},
      {"refuses", [](const Bytes&) { return Bytes{agent_message::failure}; },
       "SSH-агент не відповідає: agent refused the request"},
      {"garbles",
       [](const Bytes&) {
         return Bytes{agent_message::identities_answer, 0, 0, 0, 9};
       },
       "SSH-агент не відповідає: malformed identities answer"},
      {"too long",
       [](const Bytes&) { return Bytes(kAgentMessageLimit + 1, agent_message::identities_answer); },
       "SSH-агент не відповідає: message too long (262145 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ScriptedAgent leaves its socket file behind, and the next round's bind() would fail on it.
    fs::remove(path);
    ScriptedAgent scripted(path, c.answer);
    // Never connected to a server, so the error can only come from the listing step, before any
    // key is offered.
    ssh_session session = ssh_new();
    auto signed_in = agent_sign_in(session, "u");
    ssh_free(session);
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().display_text(), c.text);
    auto listed = ssh_agent_keys();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.text);
  }
}

TEST(AgentScripted, TheListingKeepsEmptyCommentsAndMendsOnesThatAreNotUtf8) {
  test::TempDir dir;
  const auto path = dir.path() / "agent.sock";
  test::ScopedEnv env("SSH_AUTH_SOCK", path.string());
  // Builds a well-formed key blob: length 11, the algorithm name, length 32, then 32 fill bytes,
  // 51 in all. Different fill values give different fingerprints.
  auto key = [](unsigned char fill, std::string comment) {
    Bytes blob{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32};
    blob.resize(blob.size() + 32, fill);
    return AgentKey{PublicKey{"ssh-ed25519", blob}, std::move(comment)};
  };
  // The blob starts with the length of the name, which is 32 characters, and the name is appended
  // below. Nothing follows it, so this certificate has no key fields.
  AgentKey cert{PublicKey{"ssh-ed25519-cert-v01@openssh.com", Bytes{0, 0, 0, 32}}, "cert"};
  const std::string cert_name = "ssh-ed25519-cert-v01@openssh.com";
  cert.key.blob.insert(cert.key.blob.end(), cert_name.begin(), cert_name.end());
  const std::vector<AgentKey> keys{key(1, ""), cert, key(2, "bad \xff end")};
  ScriptedAgent scripted(path, [&](const Bytes&) { return agent_identities_answer(keys); });
  auto info = ssh_agent_keys();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->source, "ssh-agent");
  // Three identities go in and two come out: the certificate is left out of the listing.
  ASSERT_EQ(info->keys.size(), 2u);
  EXPECT_EQ(info->keys[0], (AgentKeyInfo{"ssh-ed25519", keys[0].key.fingerprint(), ""}));
  EXPECT_EQ(info->keys[1].comment, "bad \uFFFD end");
  EXPECT_NO_THROW((void)info->to_json().dump());
}

// ---- sign-in against sshd ----

struct PeerSessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using Session = std::unique_ptr<ssh_session_struct, PeerSessionFree>;

class AgentSignIn : public AgentPeer {
 protected:
  // Called by each test and not by SetUp(), since the server's settings differ between tests. It
  // must run before connect(), authorize() and offered_fingerprints(), which all use peer_.
  void start_peer(std::vector<std::string> config = {},
                  std::function<std::vector<std::string>(const SshdPeer&)> prepare = {}) {
    SshdPeer::Options options;
    // More than the six offers, so sshd never cuts the sign-in short by itself.
    options.extra_config = {"MaxAuthTries 20"};
    options.extra_config.insert(options.extra_config.end(), config.begin(), config.end());
    options.prepare = std::move(prepare);
    if (auto why = SshdPeer::unavailable_reason(options)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(std::move(options));
  }

  // Connects without signing in, which is left to agent_sign_in(). The checks are EXPECT because
  // ASSERT can't be used in a function that returns a value.
  Session connect() {
    Session s(ssh_new());
    const unsigned int port = static_cast<unsigned int>(peer_->port());
    const bool process_config = false;
    const std::string user = peer_->user();
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_USER, user.c_str()), SSH_OK);
    // Keeps the ssh configuration files of the machine running the test from changing the session;
    // it has to be set before ssh_connect().
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null"), SSH_OK);
    EXPECT_EQ(ssh_connect(s.get()), SSH_OK) << ssh_get_error(s.get());
    return s;
  }

  // Fingerprints of the public keys sshd was shown, in order, from its VERBOSE log.
  std::vector<std::string> offered_fingerprints() {
    std::vector<std::string> out;
    static const std::regex line(
        R"((Failed|Accepted|Postponed|Partial) publickey for \S+ from \S+ port \d+ ssh2: \S+ (SHA256:\S+))");
    // Kept in a variable because the regex iterators point into it.
    const std::string log = peer_->log_text();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[2]);
    return out;
  }
  std::string fingerprint(const fs::path& key) {
    return PublicKey::parse(test::read_file(key.string() + ".pub"))->fingerprint();
  }
  void authorize(const fs::path& key) { peer_->add_authorized_key(test::read_file(key.string() + ".pub")); }

  std::unique_ptr<SshdPeer> peer_;
};

TEST_F(AgentSignIn, AtMostSixKeysAreOfferedInTheAgentsOrder) {
  start_peer();
  std::vector<fs::path> keys;
  for (int i = 0; i < 8; ++i) {
    keys.push_back(agent().key("k" + std::to_string(i)));
    agent().add(keys.back());
  }
  authorize(keys[7]);  // beyond the six
  auto session = connect();
  auto signed_in = agent_sign_in(session.get(), peer_->user());
  ASSERT_TRUE(signed_in) << signed_in.error().display_text();
  // A refusal by the server is a value, not an error. The server would have taken the eighth key,
  // so being denied shows that it was never offered.
  EXPECT_EQ(*signed_in, SSH_AUTH_DENIED);

  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.push_back(fingerprint(keys[i]));
  const auto offered = offered_fingerprints();
  EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.end()), expected) << peer_->log_text();
}

TEST_F(AgentSignIn, ARefusedKeyIsFollowedByTheNextOneUntilOneIsAccepted) {
  start_peer();
  std::vector<fs::path> keys;
  for (const auto* kind : {"ed25519", "ecdsa", "rsa"}) {
    keys.push_back(agent().key(std::string("k-") + kind, kind));
    agent().add(keys.back());
  }
  // Only the last of the three keys is accepted, so the first two have to be refused on the way.
  authorize(keys[2]);
  // Taken once the agent and sshd are running, so that only what the session and the sign-in open
  // can make a difference.
  const auto fds_before = open_descriptor_count();
  auto session = connect();
  auto signed_in = agent_sign_in(session.get(), peer_->user());
  ASSERT_TRUE(signed_in) << signed_in.error().display_text();
  EXPECT_EQ(*signed_in, SSH_AUTH_SUCCESS);
  // libssh closes its end of the filtering agent with the session; nothing else stays open.
  session.reset();
  EXPECT_EQ(open_descriptor_count(), fds_before);
  const std::string log = peer_->log_text();
  // sshd takes no SHA-1 RSA signature, so the agent signed with the SHA-2 hash the server
  // announced.
  EXPECT_NE(log.find("Accepted publickey for " + peer_->user() + " from"), std::string::npos) << log;
  // SHA256 here names the fingerprint's hash, not the signature's; this line shows that the
  // accepted key was the RSA one.
  EXPECT_NE(log.find("ssh2: RSA SHA256:"), std::string::npos) << log;
  auto offered = offered_fingerprints();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), fingerprint(keys[0]));
  EXPECT_EQ(offered.back(), fingerprint(keys[2]));
}

TEST_F(AgentSignIn, APartialSuccessEndsTheCall) {
  // The server wants two different keys, so the first accepted one brings only a partial success.
  start_peer({"AuthenticationMethods publickey,publickey"});
  const auto k1 = agent().key("k1"), k2 = agent().key("k2");
  agent().add(k1);
  agent().add(k2);
  authorize(k1);
  authorize(k2);
  auto session = connect();
  auto signed_in = agent_sign_in(session.get(), peer_->user());
  ASSERT_TRUE(signed_in) << signed_in.error().display_text();
  EXPECT_EQ(*signed_in, SSH_AUTH_PARTIAL);
  // k2 would have completed the sign-in, so its absence from the log shows that the call returned
  // right after k1.
  EXPECT_EQ(offered_fingerprints(), std::vector<std::string>{fingerprint(k1)}) << peer_->log_text();
}

TEST_F(AgentSignIn, AKeyTheAgentWontSignWithEndsTheCallWithTheAgentsError) {
  // A key added for confirmation, with no way to ask: the agent refuses to sign.
  agent_.reset();
  // Must come before the new use(): assigning over a live ScopedEnv would destroy the old one
  // after the new one had set SSH_AUTH_SOCK, and its destructor would overwrite the new agent's
  // path.
  env_.reset();
  // The confirmation program is /bin/false, which always exits with failure, so every confirmation
  // counts as denied.
  agent_ = std::make_unique<SshAgentPeer>(std::map<std::string, std::string>{
      {"SSH_ASKPASS", "/bin/false"}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}});
  env_ = agent_->use();
  start_peer();
  const auto confirm = agent().key("confirm"), other = agent().key("other");
  agent().add(confirm, {"-c"});
  agent().add(other);
  authorize(confirm);
  // The server would accept this key as well, so the missing "Accepted publickey" below shows that
  // the call did not go on to it after the agent's refusal.
  authorize(other);
  auto session = connect();
  auto signed_in = agent_sign_in(session.get(), peer_->user());
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().display_text(), std::string(kAgentSigningPrefix) + "agent refused to sign");
  EXPECT_EQ(peer_->log_text().find("Accepted publickey"), std::string::npos) << peer_->log_text();
}

}  // namespace
}  // namespace zarn
