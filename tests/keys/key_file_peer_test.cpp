// Keys read by key_file_load sign in to a real OpenSSH server through plain blocking libssh,
// in every format the reader knows.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keys/key_file.hpp"
#include "ssh/detail/key_sign_in.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::SshdPeer;

// Signs in to one OpenSSH server with a table of private keys, each read from disk by
// key_file_load. The fixture starts the server and a temporary folder once for the suite, and
// ssh-keygen fills that folder while the table is built; the PuTTY keys come from this fixture
// folder. Each key is first refused on one connection, then authorized and accepted on another.
const fs::path kPpkDir = fs::path(ZARN_TEST_SOURCE_DIR) / "keys/fixtures/ppk";

class KeyFilePeer : public ::testing::Test {
 protected:
  // Without a usable server this returns early and leaves both pointers null; SetUp then skips
  // each test before its body could use them.
  static void SetUpTestSuite() {
    if (SshdPeer::unavailable_reason()) return;
    peer_ = new SshdPeer();
    dir_ = new test::TempDir();
  }
  static void TearDownTestSuite() {
    // Deleting null is harmless, so this also holds when the suite was skipped.
    delete peer_;
    delete dir_;
    peer_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (auto reason = SshdPeer::unavailable_reason()) GTEST_SKIP() << *reason;
  }

  // Ends the connection before freeing the session, also when a failed ASSERT leaves the test
  // early.
  struct SessionFree {
    void operator()(ssh_session s) const {
      ssh_disconnect(s);
      ssh_free(s);
    }
  };
  using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

  // A connected session that has not signed in yet.
  static Session connect() {
    Session s(ssh_new());
    // ssh_options_set takes these values by address through a void pointer, so each variable's
    // type must be the one libssh expects for its option.
    const int port = peer_->port();
    const int verbosity = SSH_LOG_NOLOG;
    const long timeout = 20;  // a hang fails the case instead of the run
    // Keeps libssh from reading the user's and the system's ssh configuration, which could change
    // the outcome from one machine to another.
    const bool off = false;
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_USER, peer_->user().c_str()), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &off), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout), SSH_OK);
    // ASSERT needs a function returning void, so a failed connect is only recorded here and the
    // session is still returned.
    EXPECT_EQ(::ssh_connect(s.get()), SSH_OK) << ssh_get_error(s.get());
    return s;
  }

  static void authorize(const PublicKey& key) { peer_->add_authorized_key(key.openssh_line() + "\n"); }

  // The name is also the file name and must be unique in the suite, as ssh-keygen asks before
  // overwriting. The args must include -N, or it would prompt for a passphrase.
  static fs::path keygen(const std::string& name, std::vector<std::string> args) {
    const fs::path path = dir_->path() / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-C", name, "-f", path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("ssh-keygen: " + r.err);
    return path;
  }

  static SshdPeer* peer_;
  static test::TempDir* dir_;
};

SshdPeer* KeyFilePeer::peer_ = nullptr;
test::TempDir* KeyFilePeer::dir_ = nullptr;

// Each case needs a key of its own: one authorized by an earlier case would be accepted where a
// refusal is expected.
TEST_F(KeyFilePeer, EveryFormatSignsIn) {
  struct Case {
    std::string name;
    fs::path path;
    std::optional<std::string> passphrase;
  };
  const std::vector<Case> cases = {
      {"openssh ed25519, encrypted", keygen("ed25519", {"-t", "ed25519", "-N", "secret-pass"}),
       "secret-pass"},
      {"openssh ecdsa 521", keygen("ecdsa521", {"-t", "ecdsa", "-b", "521", "-N", ""}), std::nullopt},
      {"openssh rsa, chacha20-poly1305",
       keygen("rsa", {"-t", "rsa", "-b", "2048", "-N", "secret-pass", "-Z", "chacha20-poly1305@openssh.com"}),
       "secret-pass"},
      {"PEM ecdsa 256", keygen("pem-ecdsa", {"-t", "ecdsa", "-m", "PEM", "-N", ""}), std::nullopt},
      {"PEM rsa, encrypted", keygen("pem-rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret-pass"}),
       "secret-pass"},
      {"PKCS#8 ecdsa 384, encrypted",
       keygen("p8-ecdsa", {"-t", "ecdsa", "-b", "384", "-m", "PKCS8", "-N", "secret-pass"}), "secret-pass"},
      {"PuTTY v3 ed25519, Argon2id", kPpkDir / "ed25519-v3-argon2id.ppk", "fixture-pass"},
      {"PuTTY v2 rsa, encrypted", kPpkDir / "rsa-v2-aes.ppk", "fixture-pass"},
      {"PuTTY v3 ecdsa 384", kPpkDir / "ecdsa384-v3.ppk", std::nullopt},
      {"PuTTY v2 ecdsa 521", kPpkDir / "ecdsa521-v2.ppk", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty for unencrypted keys, so the loader is told that there is no passphrase rather
    // than given an empty one.
    std::optional<SecretText> pass;
    if (c.passphrase) pass.emplace(*c.passphrase);
    auto loaded = key_file_load(c.path.string(), pass);
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    ASSERT_TRUE(loaded->key);

    // The refusal shows that the server does not accept just any key, which gives the later
    // success its meaning.
    Session s = connect();
    EXPECT_EQ(ssh_userauth_publickey(s.get(), nullptr, loaded->key.get()), SSH_AUTH_DENIED)
        << "not yet authorized";
    s = connect();
    // Authorizes the public half that the loader reported, so the sign-in also proves that it
    // belongs to the loaded private key.
    authorize(loaded->public_key);
    EXPECT_EQ(ssh_userauth_publickey(s.get(), nullptr, loaded->key.get()), SSH_AUTH_SUCCESS)
        << ssh_get_error(s.get());
  }
}

}  // namespace
}  // namespace zarn
