// Smoke tests of the real-peer harness, driven by the stock OpenSSH client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/https_standin.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> client_args(const SshdPeer& peer, const fs::path& known_hosts) {
  return {"-F", "/dev/null",
          "-o", "UserKnownHostsFile=" + known_hosts.string(),
          "-o", "GlobalKnownHostsFile=/dev/null",
          "-o", "StrictHostKeyChecking=yes",
          "-o", "ConnectTimeout=10",
          "-p", std::to_string(peer.port())};
}

// `ssh ... user@127.0.0.1 echo hello` with the given key, never prompting.
ProcessResult ssh_echo_with_key(const SshdPeer& peer, const fs::path& key, const fs::path& known_hosts) {
  std::vector<std::string> argv = {"ssh"};
  for (auto& a : client_args(peer, known_hosts)) argv.push_back(a);
  for (auto a : {"-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-i"}) argv.push_back(a);
  argv.push_back(key.string());
  argv.push_back(peer.user() + "@" + peer.host());
  argv.push_back("echo hello");
  return run_process(argv, 60s);
}

fs::path write_known_hosts(const TempDir& dir, const SshdPeer& peer) {
  fs::path p = dir.path() / "known_hosts";
  write_file(p, peer.known_hosts_line() + "\n");
  return p;
}

bool port_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string report(const ProcessResult& r, const SshdPeer& peer) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\nstdout: " + r.out +
         "\nstderr: " + r.err + "\nsshd log:\n" + peer.log_text();
}

using SshdPeerHarness = SshdPeerTest;

TEST_F(SshdPeerHarness, ClientKeyLogsInAndPeerStopsCleanly) {
  TempDir client;
  const int port = peer().port();
  ProcessResult r = ssh_echo_with_key(peer(), peer().client_key_path(), write_known_hosts(client, peer()));
  EXPECT_EQ(r.exit_code, 0) << report(r, peer());
  EXPECT_EQ(r.out, "hello\n") << report(r, peer());

  peer_.reset();
  EXPECT_FALSE(port_accepts(port)) << "sshd still listening after the peer was destroyed";
  // Every child this process started has been reaped, zombies included.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SshdPeerHarness, UnknownKeyIsRefused) {
  TempDir client;
  const fs::path stranger = client.path() / "stranger_ed25519";
  generate_ed25519_key(stranger);
  ProcessResult r = ssh_echo_with_key(peer(), stranger, write_known_hosts(client, peer()));
  EXPECT_EQ(r.exit_code, 255) << report(r, peer());
  EXPECT_EQ(r.out, "") << report(r, peer());
  // Refused at user authentication, so the host key check itself passed.
  EXPECT_NE(r.err.find("Permission denied (publickey)"), std::string::npos) << report(r, peer());
}

class SshdPeerExtraConfig : public SshdPeerTest {
  SshdPeer::Options peer_options() override { return {.extra_config = {"PubkeyAuthentication no"}}; }
};

TEST_F(SshdPeerExtraConfig, ExtraLinesOverrideTheDefaults) {
  TempDir client;
  ProcessResult r = ssh_echo_with_key(peer(), peer().client_key_path(), write_known_hosts(client, peer()));
  EXPECT_EQ(r.exit_code, 255) << report(r, peer());
  EXPECT_EQ(r.out, "") << report(r, peer());
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << report(r, peer());
  EXPECT_EQ(peer().log_text().find("Accepted publickey"), std::string::npos) << report(r, peer());
}

class SshdPeerPasswordUser : public SshdPeerTest {
  SshdPeer::Options peer_options() override { return {.password_user = true}; }
};

TEST_F(SshdPeerPasswordUser, PasswordLogsInAndWrongPasswordIsRefused) {
  const passwd* pw = getpwnam(peer().user().c_str());
  ASSERT_NE(pw, nullptr) << "no local user " << peer().user();
  EXPECT_NE(peer().user(), "root");
  EXPECT_GE(peer().password().size(), 16u);
  EXPECT_EQ(
      peer().password().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
      std::string::npos);

  if (run_process({"sshpass", "-V"}, 10s).exit_code == 127)
    GTEST_SKIP() << "sshpass is not installed; the password login itself is not checked";

  TempDir client;
  const fs::path known_hosts = write_known_hosts(client, peer());
  auto login = [&](const std::string& password) {
    const fs::path pass_file = client.path() / "password";
    write_file(pass_file, password + "\n");
    std::vector<std::string> argv = {"sshpass", "-f", pass_file.string(), "ssh"};
    for (auto& a : client_args(peer(), known_hosts)) argv.push_back(a);
    for (auto a : {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
                   "NumberOfPasswordPrompts=1"})
      argv.push_back(a);
    argv.push_back(peer().user() + "@" + peer().host());
    argv.push_back("echo hello");
    return run_process(argv, 60s);
  };

  ProcessResult good = login(peer().password());
  EXPECT_EQ(good.exit_code, 0) << report(good, peer());
  EXPECT_EQ(good.out, "hello\n") << report(good, peer());

  ProcessResult bad = login(peer().password() + "x");
  EXPECT_NE(bad.exit_code, 0) << report(bad, peer());
  EXPECT_EQ(bad.out, "") << report(bad, peer());
  EXPECT_NE(bad.err.find("Permission denied"), std::string::npos) << report(bad, peer());
}

}  // namespace

// The service stand-in starts from a C++ test and answers only a client that trusts its CA.
TEST(ServiceStandInHarness, SeededTokenIsKnownAndOthersAreNot) {
  if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
  HttpsStandIn standin(false, true);
  const auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"curl", "-s", "--noproxy", "*", "--max-time", "10", "-w", " %{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, 20s).out;
  };
  EXPECT_EQ(curl({"--cacert", standin.ca_file(), "-d", R"({"email":"a@x.test","token":"T1"})",
                  standin.base() + "/_test/accounts"}),
            R"({"account_id":"acct-1","token":"T1"} 200)");
  const struct {
    std::string token, reply;
  } cases[] = {{"T1", "{} 200"}, {"T2", R"({"error":"unauthorized"} 401)"}};
  for (const auto& c : cases)
    EXPECT_EQ(curl({"--cacert", standin.ca_file(), "-H", "Authorization: Bearer " + c.token,
                    standin.base() + "/v1/ping"}),
              c.reply);
  EXPECT_EQ(curl({standin.base() + "/v1/ping"}), " 000");  // the system's CAs do not know it
}

}  // namespace zarn::test
