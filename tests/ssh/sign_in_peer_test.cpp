// Sign-in through ssh_connect_hop against a real sshd: user certificates beside their keys,
// security keys through the software authenticator, and the keys of a real ssh-agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/agent_client.hpp"
#include "agent/agent_peer.hpp"
#include "keys/certificate.hpp"
#include "keys/ctap2_device.hpp"
#include "keys/sk_software_authenticator.hpp"
#include "ssh/connection.hpp"
#include "ssh/hop.hpp"
#include "support/command_test.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::SshdPeer;

// Taken from the error values themselves, so these comparisons check which error came back and not
// its wording.
const std::string kRejected = ConnectError{ConnectError::Rejected{}}.display_text();
const std::string kCancelled = ConnectError{ConnectError::Cancelled{}}.display_text();

class SignInPeer : public test::CommandTest {
 protected:
  // False, with the test marked skipped, where this peer can't run here (a password user
  // needs root): GTEST_SKIP leaves only this helper, so the caller returns.
  [[nodiscard]] bool start_peer(SshdPeer::Options options = {}) {
    // The reason depends on the options, so it is asked before the peer is built from them.
    if (auto why = SshdPeer::unavailable_reason(options)) {
      test::skip_test(*why);
      return false;
    }
    peer_ = std::make_unique<SshdPeer>(std::move(options));
    // Puts the peer's host key into the file that context() passes on, so the server is already
    // known when a test connects.
    test::write_file(states.get<AppState>()->known_hosts_path, peer_->known_hosts_line() + "\n");
    return true;
  }
  // Valid only after start_peer() returned true; before that the pointer is null.
  SshdPeer& peer() { return *peer_; }

  // Without a signer the field stays null, and the connect then falls back on its own one for
  // security keys.
  HopContext context(std::shared_ptr<SkSigner> signer = nullptr) {
    HopContext c;
    c.executor = runtime.executor();
    c.known_hosts = states.get<AppState>()->known_hosts_path;
    c.sk_signer = std::move(signer);
    return c;
  }
  ConnectRequest request(HopAuth::Key key) { return request(HopAuth{std::move(key)}); }
  // Needs a running peer for the address and user. Each request gets its own forward map and
  // connection info, so a certificate recorded by one case can't show up in the next.
  ConnectRequest request(HopAuth auth) {
    ConnectRequest r;
    r.hostname = peer().host();
    r.port = static_cast<std::uint16_t>(peer().port());
    r.username = peer().user();
    r.auth = std::move(auth);
    r.forwards = std::make_shared<RemoteForwardMap>();
    r.conn_info = std::make_shared<Guarded<ConnInfo>>();
    return r;
  }
  // The error's text, or "" once signed in (the connection is then closed).
  static std::string outcome(std::expected<std::shared_ptr<SshConnection>, ConnectError> connected) {
    // Turns success and failure into one string, so a table of cases can hold "" or the exact
    // error text in a single column.
    if (!connected) return connected.error().display_text();
    (*connected)->close();
    return "";
  }

  // ssh-keygen of a new unencrypted key pair in the test's folder.
  fs::path keygen(const std::string& name, const std::string& kind = "ed25519") {
    // The private key lands at this path and the public one at the same path with .pub added,
    // which certify() and authorize() rely on.
    const fs::path path = dir_.path() / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", name, "-f", path.string(), "-t", kind};
    if (kind == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    run(argv);
    return path;
  }
  // ssh-keygen -s: the certificate of `key`, at <key>-cert.pub.
  fs::path certify(const fs::path& ca, const fs::path& key, const std::string& key_id,
                   const std::string& principals, const std::string& validity) {
    // The server compares the principals with the user name, and the key id is free text that ends
    // up in the recorded certificate. Running this twice for one key replaces the earlier
    // certificate.
    run({"ssh-keygen", "-q", "-s", ca.string(), "-I", key_id, "-n", principals, "-V", validity,
         key.string() + ".pub"});
    return key.string() + "-cert.pub";
  }
  // Lets the plain key sign in by itself; tests leave this out where only a certificate may
  // succeed.
  void authorize(const fs::path& key) { peer().add_authorized_key(test::read_file(key.string() + ".pub")); }

  static void run(const std::vector<std::string>& argv) {
    const auto r = test::run_process(argv);
    // Throws with the tool's own error output, so a failed setup step isn't mistaken for a sign-in
    // result.
    if (r.exit_code != 0) throw std::runtime_error(argv[0] + ": " + r.err);
  }

  // Declared before peer_ and so destroyed after it: the CA file that the server's configuration
  // names outlives the peer.
  test::TempDir dir_;
  std::unique_ptr<SshdPeer> peer_;
};

TEST_F(SignInPeer, AUserCertificateIsOfferedBeforeItsKeyAndExplainsARefusal) {
  const auto ca = keygen("ca"), other_ca = keygen("other-ca");
  SshdPeer::Options options;
  options.prepare = [&](const SshdPeer&) {
    // With this setting sshd accepts certificates signed by this CA without an authorized_keys
    // entry for the key.
    return std::vector<std::string>{"TrustedUserCAKeys " + ca.string() + ".pub"};
  };
  if (!start_peer(std::move(options))) return;
  const std::string user = peer().user();
  // 250 characters, longer than the 200 that are kept in the connection info.
  const std::string long_id(250, 'i');

  // One row makes one key and one certificate. The last two fields hold the expected result: the
  // error text, and whether the connection info names the certificate.
  struct Case {
    std::string name;
    std::string kind = "ed25519";
    fs::path ca;
    std::string principals;
    std::string validity = "-5m:+1h";
    bool key_authorized = false;
    std::string key_id = "zarn-id";
    bool through_cert_path = false;  // the host's certificate path, a wrong "-cert.pub" beside the key
    // "" signs in; "expired" is the expiry text of this certificate.
    std::string error;
    bool recorded = false;
  };
  // The rows cover three outcomes: the certificate signs in, the certificate is refused and the
  // error explains why, or the certificate fails but the authorized key gets in. In the last one
  // nothing may be recorded, since the certificate did not open the session.
  const std::vector<Case> cases = {
      {"valid certificate", "ed25519", ca, user, "-5m:+1h", false, "zarn-id", false, "", true},
      {"rsa key, never expires, long key id", "rsa", ca, user, "-5m:forever", false, long_id, false, "",
       true},
      {"the host's certificate path wins over the file beside the key", "ecdsa", ca, user, "-5m:+1h", false,
       "zarn-id", true, "", true},
      {"principals without the user", "ed25519", ca, "alice,carol", "-5m:+1h", false, "zarn-id", false,
       "Сертифікат дає вхід лише як alice, carol — а не як «" + user + "»"},
      {"a CA the server does not trust", "ed25519", other_ca, user, "-5m:+1h", false, "zarn-id", false,
       "Сервер не прийняв сертифікат — можливо, він не довіряє центру, що його видав (TrustedUserCAKeys)"},
      {"expired, key refused too", "ed25519", ca, user, "20200101:20200102", false, "zarn-id", false,
       "expired"},
      {"expired, the key alone signs in", "ed25519", ca, user, "20200101:20200102", true, "zarn-id", false,
       ""},
      {"refused certificate, the key alone signs in", "ed25519", ca, "alice", "-5m:+1h", true, "zarn-id",
       false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh key per row: authorized keys stay with the peer, so a reused key could sign in where
    // a refusal is expected.
    const auto key = keygen("key" + std::to_string(n++), c.kind);
    const auto cert_file = certify(c.ca, key, c.key_id, c.principals, c.validity);
    std::optional<std::string> cert_path;
    if (c.through_cert_path) {
      // The good certificate moves away and one for "alice" takes its place beside the key. If the
      // neighbour were preferred over the given path, the sign-in would be refused.
      cert_path = key.string() + "-elsewhere.pub";
      fs::rename(cert_file, *cert_path);
      certify(ca, key, "wrong", "alice", "-5m:+1h");
    }
    if (c.key_authorized) authorize(key);
    // Read back with the program's own parser, because the expiry text and the recorded end time
    // below depend on the value ssh-keygen wrote.
    const auto cert = cert_file_read(cert_path.value_or(cert_file.string()));
    ASSERT_TRUE(cert) << cert.error();

    auto r = request(HopAuth::Key{key.string(), std::nullopt, cert_path});
    std::string expected = c.error;
    // The end time is formatted at run time, so the full text can't stand in the table.
    if (expected == "expired")
      expected = "Строк дії сертифіката минув " + cert_time_text(cert->valid_before) +
                 " — отримайте новий у свого центру сертифікації";
    EXPECT_EQ(outcome(ssh_connect_hop(context(), r, nullptr)), expected);

    const auto recorded = r.conn_info->with([](ConnInfo& info) { return info.user_cert; });
    // Stops here on a mismatch, because the lines below read the recorded value.
    ASSERT_EQ(recorded.has_value(), c.recorded);
    if (!recorded) continue;
    // Long ids are cut: the 250-character one is expected as its first 200 characters, while
    // "zarn-id" stays whole.
    EXPECT_EQ(recorded->key_id, c.key_id.substr(0, 200));
    // A certificate without an end has a special marker as its end time; it must be recorded as no
    // date at all and not as a huge number.
    if (cert->valid_before == kCertForever)
      EXPECT_EQ(recorded->valid_before, std::nullopt);
    else
      EXPECT_EQ(recorded->valid_before, static_cast<std::int64_t>(cert->valid_before));
  }
}

// Paths written from the home folder, as the host editor's own placeholder "~/.ssh/id_ed25519"
// is: the key, the certificate beside it and the host's certificate path all resolve there.
TEST_F(SignInPeer, KeyAndCertificatePathsWrittenFromTheHomeFolder) {
  const auto ca = keygen("ca");
  SshdPeer::Options options;
  options.prepare = [&](const SshdPeer&) {
    return std::vector<std::string>{"TrustedUserCAKeys " + ca.string() + ".pub"};
  };
  if (!start_peer(std::move(options))) return;
  const fs::path ssh_dir = home.home() / ".ssh";
  fs::create_directories(ssh_dir);
  // Makes the pair in the test's folder and then moves both halves, since the public file has to
  // stay next to the private one. The key's comment keeps the plain name.
  auto key_in_home = [&](const std::string& name) {
    const auto made = keygen(name);
    fs::rename(made, ssh_dir / name);
    fs::rename(made.string() + ".pub", ssh_dir / (name + ".pub"));
    return ssh_dir / name;
  };
  const auto plain = key_in_home("id_ed25519");
  // Only this key is authorized. The other two can sign in through their certificates alone, so
  // success there proves that the certificate was found.
  authorize(plain);
  const auto beside = key_in_home("certified");
  // Run after the move, so the certificate is written beside the key in the home folder.
  certify(ca, beside, "beside", peer().user(), "-5m:+1h");
  const auto elsewhere = key_in_home("certified_elsewhere");
  // Written beside the key at first and moved to another folder below, so that nothing but the
  // explicit path leads to it.
  const auto cert = certify(ca, elsewhere, "elsewhere", peer().user(), "-5m:+1h");
  fs::create_directories(home.home() / "certs");
  fs::rename(cert, home.home() / "certs" / "elsewhere-cert.pub");

  struct Case {
    std::string name, key;
    std::optional<std::string> cert_path;
    std::string error;  // "" signs in
  };
  // The two failing rows expect the path with its "~" in the message, so the expanded form must be
  // used for opening the file and not for the text.
  const std::vector<Case> cases = {
      {"the placeholder path", "~/.ssh/id_ed25519", std::nullopt, ""},
      {"a certificate beside the key", "~/.ssh/certified", std::nullopt, ""},
      {"the host's certificate path", "~/.ssh/certified_elsewhere", "~/certs/elsewhere-cert.pub", ""},
      {"a missing key keeps the path as written", "~/.ssh/none", std::nullopt,
       "Файл ключа не знайдено: ~/.ssh/none"},
      {"a missing certificate keeps its path as written", "~/.ssh/certified_elsewhere",
       "~/certs/none-cert.pub", "Файл сертифіката не знайдено: ~/certs/none-cert.pub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        outcome(ssh_connect_hop(context(), request(HopAuth::Key{c.key, std::nullopt, c.cert_path}), nullptr)),
        c.error);
  }
}

// Kinds of key and certificate the program reads but cannot sign in with are named as such: a
// right passphrase is not called wrong, and a security key's certificate is not "no certificate".
TEST_F(SignInPeer, KindsThatCannotSignInAreNamedAsSuch) {
  const auto ca = keygen("ca");
  SshdPeer::Options options;
  options.prepare = [&](const SshdPeer&) {
    return std::vector<std::string>{"TrustedUserCAKeys " + ca.string() + ".pub"};
  };
  if (!start_peer(std::move(options))) return;

  const auto dsa = dir_.path() / "dsa";
  // Calls ssh-keygen directly because keygen() always makes unencrypted keys, and this case needs
  // a passphrase that is right.
  run({"ssh-keygen", "-q", "-t", "dsa", "-N", "right-pass", "-f", dsa.string()});
  EXPECT_EQ(
      outcome(ssh_connect_hop(
          context(), request(HopAuth::Key{dsa.string(), SecretText("right-pass"), std::nullopt}), nullptr)),
      "Тип ключа «ssh-dss» не підтримується");

  // A valid certificate of a security key, given as the certificate of a plain key the server
  // does not take on its own: the refusal says why the certificate was not offered.
  test::SoftwareAuthenticator maker;
  const auto sk = dir_.path() / "sk";
  // Only the public half is written: signing a certificate doesn't need the private key, and the
  // connect is given a different key.
  test::write_file(sk.string() + ".pub", maker.make(kSkEd25519).public_key.openssh_line() + "\n");
  const auto sk_cert = certify(ca, sk, "sk", peer().user(), "-5m:+1h");
  // Never authorized, so the server refuses it and the error has to account for the certificate
  // that was left out.
  const auto plain = keygen("plain");
  EXPECT_EQ(outcome(ssh_connect_hop(
                context(), request(HopAuth::Key{plain.string(), std::nullopt, sk_cert.string()}), nullptr)),
            "Сертифікати ключів безпеки FIDO2 не підтримуються");
}

// Kills the sshd processes that serve the peer's connections (the listener stays), as a
// server that goes away in the middle of a sign-in.
void kill_server_sessions(const std::string& config_path) {
  // The stat line reads "pid (name) state ppid ...", and the name may itself contain spaces or
  // brackets. Parsing therefore starts after the last ")": "200 (sshd) S 100" gives 100. Without a
  // ")" the result is -1, which matches no process.
  const auto parent_of = [](const fs::path& proc) -> pid_t {
    const std::string stat = test::read_file(proc / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
  };
  // Processes whose command line contains the configuration path. They are the roots of the search
  // and are spared at the end.
  std::vector<pid_t> listeners;
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // /proc also has entries that aren't processes; only all-digit names are pids, and std::stoi
    // would throw on the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    all.emplace_back(pid, parent_of(e.path()));
    std::string cmd = test::read_file(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(config_path) != std::string::npos) listeners.push_back(pid);
  }
  std::vector<pid_t> doomed = listeners;
  // Repeats until a pass adds nothing, because a child can be listed before its parent. With
  // listener 100, child 200 and grandchild 150 in the order 100, 150, 200, the first pass adds
  // 200, the second adds 150 and the third ends the loop.
  for (std::size_t grown = 1; grown;) {  // every descendant: sshd's privilege-separated child too
    grown = 0;
    for (const auto& [pid, ppid] : all)
      if (std::find(doomed.begin(), doomed.end(), ppid) != doomed.end() &&
          std::find(doomed.begin(), doomed.end(), pid) == doomed.end()) {
        doomed.push_back(pid);
        ++grown;
      }
  }
  // Sparing the listeners keeps the peer usable for later connections.
  for (pid_t pid : doomed)
    if (std::find(listeners.begin(), listeners.end(), pid) == listeners.end()) ::kill(pid, SIGKILL);
}

TEST_F(SignInPeer, SecurityKeysSignInThroughTheirSigner) {
  if (!start_peer()) return;
  // A plain string that the last case captures by value, so its hook doesn't depend on the peer
  // object.
  const std::string config = peer().config_path().string();
  // The row's function sets how the device behaves just before the connect. The signature count
  // tells apart a refusal before the device was used from one after it.
  struct Case {
    std::string name;
    std::string_view algorithm;
    std::function<void(test::SoftwareAuthenticator::Behaviour&, std::stop_source&)> behave;
    bool authorized = true;
    std::string error;   // "" signs in
    int signatures = 1;  // signatures the device made
  };
  const auto none = [](auto&, std::stop_source&) {};
  // The unknown key expects 0 signatures: the server must turn the key down before the user is
  // asked for a touch. With the presence flag cleared the device does sign, and it is the server
  // that refuses, hence 1.
  const std::vector<Case> cases = {
      {"ed25519", kSkEd25519, none},
      {"ecdsa p-256", kSkEcdsaP256, none},
      {"key the server does not know: no touch asked", kSkEd25519, none, false, kRejected, 0},
      {"no user presence in the signature: sshd refuses it", kSkEcdsaP256,
       [](auto& b, std::stop_source&) { b.flags = 0; }, true, kRejected, 1},
      {"device signs for another application", kSkEd25519,
       [](auto& b, std::stop_source&) { b.wrong_application = true; }, true,
       "Пристрій підписав для іншого застосунку (очікувалось «ssh:»)", 0},
      {"device times out", kSkEcdsaP256,
       [](auto& b, std::stop_source&) { b.fail = SkError::failed(std::string(kSkTimeout)); }, true,
       std::string(kSkTimeout), 0},
      {"user cancels at the key", kSkEd25519,
       [](auto& b, std::stop_source&) { b.fail = SkError::cancelled(); }, true, kCancelled, 0},
      {"connect cancelled while waiting for the touch", kSkEd25519,
       [](auto& b, std::stop_source& stop) {
         b.wait_for_cancel = true;
         // The stop is requested from another thread because request_stop() runs the registered
         // callbacks on the thread that calls it, here otherwise the signing one. The source is
         // copied, and copies share one stop state, so the detached thread doesn't refer to a
         // local that may be gone.
         b.before_sign = [stop]() mutable {
           std::thread([stop]() mutable { stop.request_stop(); }).detach();
         };
       },
       true, kCancelled, 0},
      {"connection drops during the signature", kSkEcdsaP256,
       [config](auto& b, std::stop_source&) { b.before_sign = [config] { kill_server_sessions(config); }; },
       true, "З'єднання перервано під час входу", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto auth = std::make_shared<test::SoftwareAuthenticator>();
    // A new file and a new key for every row, so keys authorized in earlier rows can't help a
    // later one.
    const fs::path path = dir_.path() / ("sk-key" + std::to_string(n++));
    const DecodedKey key = auth->make(c.algorithm);
    test::write_file(path, openssh_key_encode(key)->str());
    ::chmod(path.c_str(), 0600);
    if (c.authorized) peer().add_authorized_key(key.public_key.openssh_line() + "\n");

    // One source per row, since a stopped source can't be reset and would cancel every connect
    // after it.
    std::stop_source stop;
    c.behave(auth->behaviour(), stop);
    // The authenticator is itself the signer, so the test can set its behaviour and count its
    // signatures directly.
    HopContext ctx = context(auth);
    ctx.cancel = stop.get_token();
    EXPECT_EQ(outcome(ssh_connect_hop(ctx, request(HopAuth::Key{path.string(), std::nullopt, std::nullopt}),
                                      nullptr)),
              c.error);
    EXPECT_EQ(auth->signatures(), c.signatures);
  }
}

TEST_F(SignInPeer, ASecurityKeyWithoutADeviceFailsBeforeAnyConnection) {
  test::SoftwareAuthenticator maker;
  const fs::path path = dir_.path() / "sk-key";
  test::write_file(path, openssh_key_encode(maker.make(kSkEd25519))->str());
  // Filled in by hand because request() reads the address from a peer, and this test starts none.
  ConnectRequest r;
  r.hostname = "127.0.0.1";
  r.port = 1;  // nothing listens: reaching the network would fail differently
  r.username = "nobody";
  r.auth.method = HopAuth::Key{path.string(), std::nullopt, std::nullopt};
  // No signer given: libfido2's, and this machine has no FIDO2 device.
  EXPECT_EQ(outcome(ssh_connect_hop(context(), r, nullptr)), kSkNoDevice);
}

// A key that requires verification, on a device (spoken to through libfido2) that wants its PIN
// for it: the PIN is asked through the connect's questions, again after a wrong one.
TEST_F(SignInPeer, ASecurityKeyThatWantsItsPinAsksTheUserForIt) {
  if (!start_peer()) return;
  using Device = test::Ctap2Device::Options;
  // Asks for both a touch and a verified user; the second flag is what makes a PIN necessary.
  constexpr std::uint8_t kVerify = kSkUserPresence | kSkUserVerification;
  const std::string ask(kSkPinAsk), wrong(kSkPinWrong);
  // Describes a device, the user's replies and the questions expected in return. Rows that leave
  // out the last two fields use a key that requires verification and a user who can be asked.
  struct Case {
    std::string name;
    Device device;
    std::vector<std::optional<std::string>> answers;  // the user's, in order; none cancels
    std::vector<std::string> asked;                   // the text above each question
    std::string error;                                // "" signs in
    std::uint8_t key_flags = kVerify;
    bool nobody_to_ask = false;
  };
  // The number of questions shows where asking must stop. With one retry left a single wrong PIN
  // blocks the device, so there is one question. After three wrong PINs there are three questions
  // and no fourth: the first is the plain one, the next two say the PIN was wrong, and the third
  // failure ends the sign-in.
  const std::vector<Case> cases = {
      {"asked once, the right PIN signs in", {.pin = "4321"}, {"4321"}, {ask}, ""},
      {"a wrong PIN is named and asked again", {.pin = "4321"}, {"0000", "4321"}, {ask, wrong}, ""},
      {"the user cancels the question", {.pin = "4321"}, {std::nullopt}, {ask}, kCancelled},
      {"the last retry used up: blocked",
       {.pin = "4321", .retries = 1},
       {"0000"},
       {ask},
       std::string(kSkPinBlocked)},
      {"three wrong in a row",
       {.pin = "4321"},
       {"0000", "1111", "2222"},
       {ask, wrong, wrong},
       std::string(kSkPinAuthBlocked)},
      {"a device that does not tell it has a PIN answers that it needs one",
       {.pin = "4321", .announce_pin = false},
       {"4321"},
       {ask},
       ""},
      {"a device that verifies by itself asks nothing", {.pin = "4321", .built_in_uv = true}, {}, {}, ""},
      {"a key that wants no verification: a touch only", {.pin = "4321"}, {}, {}, "", kSkUserPresence},
      {"nobody to ask", {.pin = "4321"}, {}, {}, std::string(kSkPinNobodyToAsk), kVerify, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SoftwareAuthenticator credentials;
    // Built on the same credentials object that makes the key below, so the key belongs to this
    // device.
    test::Ctap2Device device(credentials, c.device);
    const fs::path path = dir_.path() / ("sk-pin-key" + std::to_string(n++));
    const DecodedKey key = credentials.make(kSkEcdsaP256, "ssh:", c.key_flags);
    test::write_file(path, openssh_key_encode(key)->str());
    ::chmod(path.c_str(), 0600);
    peer().add_authorized_key(key.public_key.openssh_line() + "\n");

    std::vector<AuthPrompt> asked;
    // Position of the next reply; it moves on only when a PIN is actually given.
    std::size_t next = 0;
    HopContext ctx = context(make_fido2_sk_signer(std::chrono::seconds(5), device.devices()));
    // Where nobody can be asked the prompt stays unset, which must give its own error text and not
    // a cancelled sign-in.
    if (!c.nobody_to_ask)
      ctx.prompt =
          std::make_shared<const PromptCallback>([&](const AuthPrompt& p) -> std::optional<PromptAnswers> {
            asked.push_back(p);
            // Running out of replies counts as a cancel too, so one question too many ends in a
            // failed comparison instead of a read past the end.
            if (next >= c.answers.size() || !c.answers[next]) return std::nullopt;
            return PromptAnswers{*c.answers[next++]};
          });
    EXPECT_EQ(outcome(ssh_connect_hop(ctx, request(HopAuth::Key{path.string(), std::nullopt, std::nullopt}),
                                      nullptr)),
              c.error);
    std::vector<std::string> instructions;
    for (const auto& p : asked) {
      instructions.push_back(p.instructions);
      EXPECT_EQ(p.name, kSkPinHeading);
      // Must hold before the first prompt is read.
      ASSERT_EQ(p.prompts.size(), 1u);
      EXPECT_EQ(p.prompts[0].prompt, kSkPinField);
      // The PIN must not be shown while it is typed.
      EXPECT_FALSE(p.prompts[0].echo);
    }
    // Compares the whole sequence, so a missing, extra or reordered question fails.
    EXPECT_EQ(instructions, c.asked);
    // The device should hand out a token only after a right PIN. Rows that succeed without any
    // question, by built-in verification or by touch alone, expect 0, as do all the failing ones.
    const bool right_pin_given = c.error.empty() && !c.answers.empty();
    EXPECT_EQ(device.tokens_given(), right_pin_given ? 1 : 0);
  }
}

// ---- agent keys ----------------------------------------------------------------------------

class AgentSignInPeer : public SignInPeer {
 protected:
  void SetUp() override {
    SignInPeer::SetUp();
    // Skipping inside SetUp keeps the test body from running, so the tests can use the agent
    // without checking for it.
    if (auto why = test::SshAgentPeer::unavailable_reason()) GTEST_SKIP() << *why;
    agent_ = std::make_unique<test::SshAgentPeer>();
    // Keeps the agent's environment in place for as long as this object lives.
    env_ = agent_->use();
  }
  // Fingerprints of the public keys sshd was shown, in order, from its VERBOSE log.
  std::vector<std::string> offered_fingerprints() {
    // Built from the server's own log, so it shows what really arrived and not what the client
    // meant to offer.
    std::vector<std::string> out;
    // The second group is the fingerprint: from "... ssh2: ED25519-CERT SHA256:abc" it takes
    // "SHA256:abc". The word before it may be any key type, so certificates are counted as well.
    static const std::regex line(
        R"((Failed|Accepted|Postponed|Partial) publickey for \S+ from \S+ port \d+ ssh2: \S+ (SHA256:\S+))");
    // Kept in a named variable because the regex iterators point into this string.
    const std::string log = peer().log_text();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[2]);
    return out;
  }

  std::unique_ptr<test::SshAgentPeer> agent_;
  // Declared after agent_, so the environment is put back before the agent goes away.
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST_F(AgentSignInPeer, AValidCertificateIsOfferedBeforeThePlainKeys) {
  auto& a = *agent_;
  const auto ca = a.key("user-ca");
  SshdPeer::Options options;
  options.prepare = [&](const SshdPeer&) {
    return std::vector<std::string>{"TrustedUserCAKeys " + ca.string() + ".pub"};
  };
  if (!start_peer(std::move(options))) return;
  const auto k1 = a.key("k1"), k2 = a.key("k2"), holder = a.key("holder");
  // Made before the key is added, so that the agent loads the certificate together with the key.
  a.certify(ca, holder, {"-n", peer().user(), "-V", "-5m:+1h"});
  a.add(k1);
  a.add(k2);
  a.add(holder);
  // Take the holder's plain key out, so only its certificate can sign the user in.
  fs::copy_file(holder.string() + ".pub", a.dir() / "plain-only.pub");
  // The copied public file has no certificate beside it, so removing by that name takes out the
  // plain key and leaves the certificate.
  a.remove(a.dir() / "plain-only.pub");
  // Adding gave four entries: k1, k2, the holder's key and its certificate. Three are left once
  // the plain holder key is out.
  ASSERT_EQ(a.listing().size(), 3u);

  // Neither k1 nor k2 is authorized on the server, so success can only come from the certificate.
  EXPECT_EQ(outcome(ssh_connect_hop(context(), request(HopAuth{HopAuth::Agent{}}), nullptr)), "");
  // Neither plain key was shown before the certificate signed the user in.
  EXPECT_EQ(offered_fingerprints().size(), 1u) << peer().log_text();
  // The single offer must have been the certificate, which sshd logs with its own type name.
  EXPECT_NE(peer().log_text().find("ED25519-CERT"), std::string::npos) << peer().log_text();
}

TEST_F(AgentSignInPeer, AnAgentWithNothingToOfferEndsTheSignInWithItsText) {
  if (!start_peer()) return;
  auto& a = *agent_;
  const auto ca = a.key("ca"), holder = a.key("holder");
  // Its validity ended long ago, so the agent holds an entry, but none worth offering.
  a.certify(ca, holder, {"-n", peer().user(), "-V", "20200101:20200102"});
  a.add(holder);
  fs::copy_file(holder.string() + ".pub", a.dir() / "plain-only.pub");
  a.remove(a.dir() / "plain-only.pub");
  // Confirms that the agent isn't empty: what is left is the expired certificate, and the text
  // below must come from leaving it out.
  ASSERT_EQ(a.listing().size(), 1u);
  EXPECT_EQ(outcome(ssh_connect_hop(context(), request(HopAuth{HopAuth::Agent{}}), nullptr)),
            kAgentNoKeysText)
      << "only an expired certificate";

  // Dropped before the variable is unset below; in the other order, ending this override would put
  // back the earlier value and undo the unset.
  env_.reset();
  test::ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
  EXPECT_EQ(outcome(ssh_connect_hop(context(), request(HopAuth{HopAuth::Agent{}}), nullptr)),
            kAgentNotRunningText)
      << "no agent";
  // Covers both attempts, since the log belongs to the one peer of this test.
  EXPECT_EQ(peer().log_text().find("Accepted publickey"), std::string::npos) << peer().log_text();
}

}  // namespace
}  // namespace zarn
