// Keys read by key_file_load sign in to a real OpenSSH server through plain blocking libssh:
// every format the reader knows, and security keys through the in-process agent with the
// software authenticator.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ssh/key_file.hpp"
#include "ssh/sk_agent.hpp"
#include "ssh/sk_software_authenticator.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::SshdPeer;

// ssh-keygen can't write PuTTY files, so these are ready-made fixtures, unlike the other keys,
// which are generated during the run.
const fs::path kPpkDir = fs::path(ZARN_TEST_SOURCE_DIR) / "ssh/fixtures/ppk";

// The peer's config path, which names its listener in the process list.
struct KeyFilePeerConfig {
  // Filled in by SetUpTestSuite and read by kill_server_sessions, a free function that can't reach
  // the fixture's protected peer_.
  static inline std::string path;
};

// One sshd and one temporary directory serve the whole suite. Authorized keys therefore pile up
// from case to case, and a test that expects a refusal must use a key that was not added before.
class KeyFilePeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves peer_ and dir_ null. SetUp repeats the check and skips each test, so no body runs
    // with null pointers, and the deletes in TearDownTestSuite do nothing.
    if (SshdPeer::unavailable_reason()) return;
    peer_ = new SshdPeer();
    KeyFilePeerConfig::path = peer_->config_path().string();
    dir_ = new test::TempDir();
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete dir_;
    peer_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (auto reason = SshdPeer::unavailable_reason()) GTEST_SKIP() << *reason;
  }

  struct SessionFree {
    // unique_ptr calls this only for a non-null session. The disconnect comes first, as it still
    // needs the session that ssh_free releases.
    void operator()(ssh_session s) const {
      ssh_disconnect(s);
      ssh_free(s);
    }
  };
  using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

  // A connected session that has not signed in yet.
  static Session connect() {
    // Uses EXPECT throughout because ASSERT returns without a value, which a function returning a
    // Session does not allow.
    Session s(ssh_new());
    const int port = peer_->port();
    const int verbosity = SSH_LOG_NOLOG;
    const long timeout = 20;  // a hang fails the case instead of the run
    const bool off = false;
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_USER, peer_->user().c_str()), SSH_OK);
    // Keeps libssh from reading the user's and the system's ssh config, so the settings of the
    // machine can't change the outcome.
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &off), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity), SSH_OK);
    EXPECT_EQ(ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout), SSH_OK);
    EXPECT_EQ(::ssh_connect(s.get()), SSH_OK) << ssh_get_error(s.get());
    return s;
  }

  // The newline ends the entry; without it the next key would run on in the same line.
  static void authorize(const PublicKey& key) { peer_->add_authorized_key(key.openssh_line() + "\n"); }

  // Callers pass -N themselves, with "" for no passphrase, since ssh-keygen would otherwise ask
  // for one. The name must be new in the directory too, or it would ask whether to overwrite the
  // file.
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

TEST_F(KeyFilePeer, EveryFormatSignsIn) {
  struct Case {
    std::string name;
    fs::path path;
    std::optional<std::string> passphrase;
  };
  // The keys are generated while this list is built, so a failing ssh-keygen throws before the
  // first case runs.
  const std::vector<Case> cases = {
      {"openssh ed25519, encrypted", keygen("ed25519", {"-t", "ed25519", "-N", "secret-pass"}), "secret-pass"},
      {"openssh ecdsa 521", keygen("ecdsa521", {"-t", "ecdsa", "-b", "521", "-N", ""}), std::nullopt},
      {"openssh rsa, chacha20-poly1305",
       keygen("rsa", {"-t", "rsa", "-b", "2048", "-N", "secret-pass", "-Z", "chacha20-poly1305@openssh.com"}),
       "secret-pass"},
      {"PEM ecdsa 256", keygen("pem-ecdsa", {"-t", "ecdsa", "-m", "PEM", "-N", ""}), std::nullopt},
      {"PEM rsa, encrypted", keygen("pem-rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret-pass"}),
       "secret-pass"},
      {"PKCS#8 ecdsa 384, encrypted", keygen("p8-ecdsa", {"-t", "ecdsa", "-b", "384", "-m", "PKCS8", "-N", "secret-pass"}),
       "secret-pass"},
      {"PuTTY v3 ed25519, Argon2id", kPpkDir / "ed25519-v3-argon2id.ppk", "fixture-pass"},
      {"PuTTY v2 rsa, encrypted", kPpkDir / "rsa-v2-aes.ppk", "fixture-pass"},
      {"PuTTY v3 ecdsa 384", kPpkDir / "ecdsa384-v3.ppk", std::nullopt},
      {"PuTTY v2 ecdsa 521", kPpkDir / "ecdsa521-v2.ppk", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SecretText> pass;
    if (c.passphrase) pass.emplace(*c.passphrase);
    auto loaded = key_file_load(c.path.string(), pass);
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    ASSERT_TRUE(loaded->key);

    Session s = connect();
    // The refusal comes first to prove that the server decides by this very key; a success alone
    // could come from a server that lets anyone in.
    EXPECT_EQ(ssh_userauth_publickey(s.get(), nullptr, loaded->key.get()), SSH_AUTH_DENIED) << "not yet authorized";
    s = connect();
    // Adding the key after connecting is enough, because sshd reads authorized_keys when the key
    // is offered. The new session keeps the earlier refusal out of this attempt.
    authorize(loaded->public_key);
    EXPECT_EQ(ssh_userauth_publickey(s.get(), nullptr, loaded->key.get()), SSH_AUTH_SUCCESS) << ssh_get_error(s.get());
  }
}

// Kills the sshd processes that serve this peer's connections (the listener stays), as a
// server that goes away in the middle of a sign-in.
void kill_server_sessions() {
  // Reads the parent from /proc/<pid>/stat. The name in parentheses may itself hold spaces or ")",
  // so parsing starts after the last ")": from "812 (a) b) S 790" it reads state S and parent 790.
  // Text without ")" gives -1, which matches no process.
  const auto parent_of = [](const fs::path& proc) -> pid_t {
    const std::string stat = read_file(proc / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
  };
  std::vector<pid_t> listeners;
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    all.emplace_back(pid, parent_of(e.path()));
    std::string cmd = read_file(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    // Processes with the peer's config path in their command line are the roots of the search
    // below, and are themselves spared.
    if (cmd.find(KeyFilePeerConfig::path) != std::string::npos) listeners.push_back(pid);
  }
  std::vector<pid_t> doomed = listeners;
  // /proc lists parents and children in no useful order, so passes repeat until one adds nothing.
  // With listener 100, its child 120 and grandchild 110, the first pass adds 120, the second 110,
  // and the third ends the loop.
  for (std::size_t grown = 1; grown;) {  // every descendant: sshd's privilege-separated child too
    grown = 0;
    for (const auto& [pid, ppid] : all)
      if (std::find(doomed.begin(), doomed.end(), ppid) != doomed.end() &&
          std::find(doomed.begin(), doomed.end(), pid) == doomed.end()) {
        doomed.push_back(pid);
        ++grown;
      }
  }
  // The listener is left running so that the shared peer can still accept connections.
  for (pid_t pid : doomed)
    if (std::find(listeners.begin(), listeners.end(), pid) == listeners.end()) ::kill(pid, SIGKILL);
}

// An empty `error` means sk_userauth must return a value equal to `rc`. Otherwise it must fail
// with that text and `rc` is not looked at, so the error cases just pass 0.
struct SkOutcome {
  std::string name;
  std::string_view algorithm;
  std::function<void(test::SoftwareAuthenticator::Behaviour&, std::stop_source&)> behave;
  bool authorized = true;
  int rc = SSH_AUTH_SUCCESS;  // libssh's answer when sign-in did not end with an error
  std::string error;          // else the error's display text
  int signatures = 1;         // signatures the device made
};

TEST_F(KeyFilePeer, SecurityKeysSignInThroughTheInProcessAgent) {
  const auto none = [](auto&, std::stop_source&) {};
  const std::vector<SkOutcome> cases = {
      {"ed25519", kSkEd25519, none},
      {"ecdsa p-256", kSkEcdsaP256, none},
      {"key the server does not know: no touch asked", kSkEd25519, none, false, SSH_AUTH_DENIED, "", 0},
      {"no user presence in the signature: sshd refuses it", kSkEcdsaP256,
       [](auto& b, std::stop_source&) { b.flags = 0; }, true, SSH_AUTH_DENIED, "", 1},
      {"device signs for another application", kSkEd25519,
       [](auto& b, std::stop_source&) { b.wrong_application = true; }, true, 0,
       "Пристрій підписав для іншого застосунку (очікувалось «ssh:»)", 0},
      {"device times out", kSkEcdsaP256,
       [](auto& b, std::stop_source&) { b.fail = SkError::failed(std::string(kSkTimeout)); }, true, 0,
       std::string(kSkTimeout), 0},
      {"user cancels at the key", kSkEd25519,
       [](auto& b, std::stop_source&) { b.fail = SkError::cancelled(); }, true, 0,
       ConnectError{ConnectError::Cancelled{}}.display_text(), 0},
      {"connect cancelled while waiting for the touch", kSkEd25519,
       [](auto& b, std::stop_source& stop) {
         // The device holds its answer until it is cancelled, so this case can end only through
         // the stop.
         b.wait_for_cancel = true;
         // request_stop runs the registered stop callbacks on the thread that calls it, so it is
         // called from another thread and not from inside the device's signing call. The copied
         // stop_source shares its state, which keeps the detached thread valid after the case
         // ends.
         b.before_sign = [stop]() mutable { std::thread([stop]() mutable { stop.request_stop(); }).detach(); };
       },
       true, 0, ConnectError{ConnectError::Cancelled{}}.display_text(), 0},
      {"connection drops during the signature", kSkEcdsaP256,
       [](auto& b, std::stop_source&) {
         // Cuts the connection just before the device signs. The signature is still made, hence
         // the count of 1, and the loss shows only when the sign-in goes on.
         b.before_sign = [] { kill_server_sessions(); };
       },
       true, 0, "З'єднання перервано під час входу", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case starts the signature count from zero and drops the previous
    // case's behaviour.
    auto auth = std::make_shared<test::SoftwareAuthenticator>();
    const fs::path path = dir_->path() / "sk-key";
    test::write_file(path, openssh_key_encode(auth->make(c.algorithm)).str());
    ::chmod(path.c_str(), 0600);
    auto loaded = key_file_load(path.string(), std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    ASSERT_TRUE(loaded->is_security_key());
    if (c.authorized) authorize(loaded->public_key);

    Session s = connect();
    std::stop_source stop;
    // Set only now, so that making and loading the key run with the device's normal behaviour.
    c.behave(auth->behaviour(), stop);
    const auto result = sk_userauth(s.get(), *loaded, auth, stop.get_token());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().display_text();
      EXPECT_EQ(*result, c.rc) << ssh_get_error(s.get());
    } else {
      // The message is evaluated only if the assertion fails, which is when `result` holds a value
      // to print.
      ASSERT_FALSE(result) << "rc " << *result;
      EXPECT_EQ(result.error().display_text(), c.error);
    }
    // Tells whether the user would have been bothered: for an unknown key the server refuses the
    // public key before any signature is requested, so the count stays 0.
    EXPECT_EQ(auth->signatures(), c.signatures);
  }
}

}  // namespace
}  // namespace zarn
