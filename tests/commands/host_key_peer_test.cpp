// Which server key a connect judges, through ssh_connect as the page calls it: the key the
// transport verified the exchange with, against real OpenSSH servers over every key exchange
// the client offers, and against a hostile server that dresses its group as a trusted key.
#include <gtest/gtest.h>

#include <fstream>

#include "core/state.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_peer.hpp"
#include "trust/known_hosts.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordingPort;
using test::SshdPeer;

// "type base64" of a public key file, without its comment.
std::string key_line(const std::filesystem::path& pub) {
  const std::string text = test::read_file(pub);
  return text.substr(0, text.find(' ', text.find(' ') + 1));
}

void generate_key(const std::filesystem::path& path, const std::vector<std::string>& type) {
  std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", "", "-f", path.string()};
  argv.insert(argv.end(), type.begin(), type.end());
  const auto r = test::run_process(argv);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

class HostKeyTrust : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }

  std::string save(const json& fields) {
    json input = {{"name", "trust"}, {"hostname", "127.0.0.1"}, {"color", "#7aa2f7"}};
    input.update(fields);
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  // A record the way sync or an import could have left it, past the save's checks.
  void store_raw(const std::string& id, const std::string& column, const std::string& value) {
    auto written = app().db.with([&](Database& db) -> Result<void> {
      auto st = db.prepare("UPDATE hosts SET " + column + " = ?1 WHERE id = ?2");
      if (!st) return std::unexpected(st.error());
      st->bind(1, value).bind(2, id);
      return st->run();
    });
    ASSERT_TRUE(written) << written.error().message;
  }

  RecordingPort::Answer connect(const std::string& host_id, const json& secret = nullptr) {
    auto port = std::make_shared<RecordingPort>();
    dispatcher.dispatch("ssh_connect",
                        test::with_tab_channels(test::ssh_connect_args(host_id, {{"secret", secret}})), port);
    auto answer = port->wait(60s);
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(RecordingPort::Answer{false, "no answer"});
  }
};

TEST_F(HostKeyTrust, AGroupDressedAsTheTrustedKeyIsAChangedKeyAndNoPasswordGoesOut) {
  if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  // The server holds only its own key; the trusted RSA key is one it never had.
  const auto trusted = app().data_dir / "trusted_rsa";
  generate_key(trusted, {"-t", "rsa", "-b", "4096"});
  const std::string trusted_line = key_line(trusted.string() + ".pub");
  test::SshTestServer server(json{{"user", "alice"},
                                  {"stages", {{{"methods", {"password"}}, {"password", "pw"}}}},
                                  {"gex_modulus_key", trusted_line}});
  test::write_file(app().known_hosts_path,
                   "[127.0.0.1]:" + std::to_string(server.port()) + " " + trusted_line + "\n");
  const auto id = save({{"port", server.port()}, {"username", "alice"}, {"auth_type", "password"}});

  const auto answer = connect(id, "pw");
  const std::string log = server.log_text();
  ASSERT_NE(log.find("modulus sent as the key blob"), std::string::npos) << log;
  EXPECT_FALSE(answer.ok);
  const auto own = PublicKey::parse(server.host_key());
  const auto stored = PublicKey::parse(trusted_line);
  ASSERT_TRUE(own && stored);
  EXPECT_EQ(answer.value, (json{{"kind", "host_key_changed"},
                                {"host", "127.0.0.1"},
                                {"port", server.port()},
                                {"algorithm", "ssh-ed25519"},
                                {"fingerprint", own->fingerprint()},
                                {"known_fingerprints", {stored->fingerprint()}}}));
  EXPECT_EQ(log.find("method 2"), std::string::npos) << "the password reached the server:\n" << log;
  EXPECT_EQ(log.find("session channel opened"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(app().known_hosts_path),
            "[127.0.0.1]:" + std::to_string(server.port()) + " " + trusted_line + "\n");
}

// Every exchange the client offers, with each kind of host key: the key offered for trust is
// the server's host key file, and once trusted the same server signs in.
TEST_F(HostKeyTrust, TheJudgedKeyIsTheServersHostKeyOverEveryKeyExchange) {
  struct HostKey {
    const char* name;
    std::vector<std::string> keygen;  // empty: the peer's own ed25519 key
    const char* algorithms;           // what sshd may sign with
  };
  const std::vector<HostKey> keys = {{"ed25519", {}, "ssh-ed25519"},
                                     {"rsa", {"-t", "rsa", "-b", "3072"}, "rsa-sha2-512,rsa-sha2-256"},
                                     {"ecdsa", {"-t", "ecdsa", "-b", "384"}, "ecdsa-sha2-nistp384"}};
  test::TempDir made;  // one key of each kind serves every exchange
  for (const auto& key : keys)
    if (!key.keygen.empty()) generate_key(made.path() / key.name, key.keygen);
  const std::string offered =
      "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
      "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
  for (std::size_t at = 0; at < offered.size();) {
    const auto comma = std::min(offered.find(',', at), offered.size());
    const std::string kex = offered.substr(at, comma - at);
    at = comma + 1;
    for (const auto& key : keys) {
      SCOPED_TRACE(kex + " / " + key.name);
      SshdPeer::Options o;
      o.extra_config = {"KexAlgorithms " + kex, std::string("HostKeyAlgorithms ") + key.algorithms};
      std::filesystem::path pub;
      o.prepare = [&](const SshdPeer& peer) -> std::vector<std::string> {
        if (key.keygen.empty()) {
          pub = peer.host_public_key_path();
          return {};
        }
        const auto path = made.path() / key.name;
        pub = path.string() + ".pub";
        return {"HostKey " + path.string()};
      };
      if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
      SshdPeer peer(o);
      std::filesystem::remove(app().known_hosts_path);
      const auto id = save({{"port", peer.port()},
                            {"username", peer.user()},
                            {"auth_type", "key"},
                            {"key_path", peer.client_key_path().string()}});
      const auto file_key = PublicKey::parse(key_line(pub));
      ASSERT_TRUE(file_key);

      const auto first = connect(id);
      ASSERT_FALSE(first.ok) << first.value;
      ASSERT_EQ(first.value["kind"], "unknown_host_key") << first.value;
      EXPECT_EQ(first.value["algorithm"], file_key->algorithm);
      EXPECT_EQ(first.value["fingerprint"], file_key->fingerprint());
      ASSERT_TRUE(call("trust_host_key", {{"pendingId", first.value["pending_id"]}}).ok);
      EXPECT_EQ(test::read_file(app().known_hosts_path),
                "[127.0.0.1]:" + std::to_string(peer.port()) + " " + file_key->openssh_line() + "\n");

      const auto second = connect(id);
      ASSERT_TRUE(second.ok) << second.value << "\n" << peer.log_text();
      EXPECT_TRUE(call("ssh_close", {{"sessionId", second.value}}).ok);
    }
  }
}

// A damaged line of the host fails the check wherever it stands, also after the good key.
TEST_F(HostKeyTrust, ADamagedLineOfTheHostRefusesTheConnectEvenAfterItsKey) {
  if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  SshdPeer peer;
  const auto id = save({{"port", peer.port()},
                        {"username", peer.user()},
                        {"auth_type", "key"},
                        {"key_path", peer.client_key_path().string()}});
  const std::string field = "[127.0.0.1]:" + std::to_string(peer.port());
  for (const auto& lines :
       std::vector<std::string>{peer.known_hosts_line() + "\n" + field + " ssh-ed25519 AAAA\n",
                                field + " ssh-rsa\n" + peer.known_hosts_line() + "\n"}) {
    SCOPED_TRACE(lines);
    test::write_file(app().known_hosts_path, lines);
    const auto answer = connect(id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (json{{"kind", "connection"}, {"message", "Пошкоджений запис у known_hosts"}}));
  }
}

// getaddrinfo and libssh read these texts up to their first NUL: a stored address
// "127.0.0.1\0.good.example" would reach 127.0.0.1 while the trust is looked up under the
// whole name, so a key trusted for that name would stand in for 127.0.0.1's own. Such a
// record is refused before anything is dialled, a jump host's as well.
TEST_F(HostKeyTrust, AStoredAddressOrUserWithControlCharactersIsNeverDialled) {
  if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  SshdPeer peer;
  const std::string port = std::to_string(peer.port());
  const std::string disguised("127.0.0.1\0.good.example", 24);
  const std::string peer_key = peer.known_hosts_line().substr(peer.known_hosts_line().find(' ') + 1);
  // 127.0.0.1 itself is known by another key; the peer's key is trusted only for the long name.
  test::write_file(
      app().known_hosts_path,
      "[127.0.0.1]:" + port +
          " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n[" + disguised +
          "]:" + port + " " + peer_key + "\n");
  auto key_host = [&](const std::string& name) {
    return save({{"name", name},
                 {"port", peer.port()},
                 {"username", peer.user()},
                 {"auth_type", "key"},
                 {"key_path", peer.client_key_path().string()}});
  };
  auto connections = [&] {
    const std::string log = peer.log_text();
    std::size_t n = 0;
    for (auto at = log.find("Connection from"); at != std::string::npos;
         at = log.find("Connection from", at + 1))
      ++n;
    return n;
  };
  const std::string address_text = "Адреса хоста містить керівні символи";
  const std::string user_text = "Ім'я користувача містить керівні символи";

  struct Case {
    const char* what;
    std::string column, value;
    bool through_jump;  // the bad record is the jump host of a good one
    std::string message;
  };
  const std::vector<Case> cases = {
      {"NUL in the address", "hostname", disguised, false, address_text},
      {"escape in the address", "hostname", "127.0.0.1\x1b", false, address_text},
      {"NUL in the user", "username", peer.user() + std::string("\0x", 2), false, user_text},
      {"NUL in a jump host's address", "hostname", disguised, true,
       "Хост-посередник «jump»: " + address_text},
      {"C1 control in a jump host's user", "username", peer.user() + "\u009b", true,
       "Хост-посередник «jump»: " + user_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bad = key_host(c.through_jump ? "jump" : "direct");
    store_raw(bad, c.column, c.value);
    std::string target = bad;
    if (c.through_jump) {
      target = key_host("behind");
      store_raw(target, "jump_host_id", bad);
    }
    const auto before = connections();
    const auto answer = connect(target);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (json{{"kind", "connection"}, {"message", c.message}}));
    EXPECT_EQ(connections(), before) << peer.log_text();
  }
}

}  // namespace
}  // namespace zarn
