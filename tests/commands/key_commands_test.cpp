// The key and CA commands through the dispatcher, in a temporary home: the CA list of the
// program's known_hosts file, the CAs an OpenSSH file offers, the key list, reveal, defaults
// and generation.
#include <gtest/gtest.h>

#include <filesystem>

#include "keys/cert_fixtures.hpp"
#include "keys/public_key.hpp"
#include "support/command_test.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

// Both hold the key type and the base64 text with no trailing comment or newline, so the tests can
// append their own and build whole known_hosts lines from them.
const char* kCa = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const char* kOtherCa = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBlSGgGXR7Za8Z5EmLy9uD9LrMEIOVbVcfmdJmGygwt3";

// file() reads from disk on each call, so a test sees what the last command wrote. fingerprint()
// dereferences the parse result, so it takes well-formed keys only.
class KeyCommands : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }
  std::string file() { return read_file(app().known_hosts_path); }
  fs::path ssh() { return home.home() / ".ssh"; }
  std::string fingerprint(const char* key) { return PublicKey::parse(key)->fingerprint(); }
};

TEST_F(KeyCommands, ACaIsAddedOnceWithNormalisedPatterns) {
  // Spaces around the patterns and the comma go, and letters become lower case: " DB-* , !db-test
  // " is stored as "db-*,!db-test".
  auto added =
      call("host_ca_add", {{"key", std::string(kCa) + " corp-ca"}, {"patterns", " DB-* , !db-test "}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  // Compared as text because the order of the members counts here, and comparing json values would
  // ignore it.
  EXPECT_EQ(added.text, R"({"patterns":"db-*,!db-test","algorithm":"ssh-ed25519","fingerprint":")" +
                            fingerprint(kCa) + R"(","comment":"corp-ca"})");
  EXPECT_EQ(file(), std::string("@cert-authority db-*,!db-test ") + kCa + "\n");
  // The same CA, patterns spaced and cased otherwise: nothing written.
  ASSERT_TRUE(call("host_ca_add", {{"key", kCa}, {"patterns", "db-*,!DB-TEST"}}).ok);
  EXPECT_EQ(file(), std::string("@cert-authority db-*,!db-test ") + kCa + "\n");

  // A whole line pasted from an OpenSSH file: its patterns, unless some are typed.
  const std::string pasted = std::string("@cert-authority 10.0.0.* ") + kOtherCa + " lab";
  // The same pasted line is added twice under different patterns. An empty field takes "10.0.0.*"
  // from the line, while a typed "db-*" wins over it.
  EXPECT_EQ(call("host_ca_add", {{"key", pasted}, {"patterns", ""}}).value["patterns"], "10.0.0.*");
  EXPECT_EQ(call("host_ca_add", {{"key", pasted}, {"patterns", "db-*"}}).value["patterns"], "db-*");
  auto listed = call("host_cas_list");
  ASSERT_TRUE(listed.ok);
  // One line for kCa, whose repeat wrote nothing, and two for kOtherCa, since the same key under
  // other patterns is a separate entry.
  ASSERT_EQ(listed.value.size(), 3u);
  EXPECT_EQ(listed.value[0]["comment"], "") << "the line is written without the comment";
  EXPECT_EQ(listed.value[1]["patterns"], "10.0.0.*");

  // The long inputs are 16384 + 1 and 512 + 1 characters. "!db-test" alone is refused because a
  // negated pattern excludes servers without naming one that the CA covers. In the third case the
  // message names "db/1", the third pattern, so the two before it passed.
  struct Refusal {
    std::string key, patterns, message;
  } refusals[] = {
      {std::string(16385, 'a'), "*", "Ключ завеликий"},
      {kCa, "!db-test", "Вкажіть, для яких серверів діє центр сертифікації (напр. *.example.com)"},
      {kCa, "db_1:22,[10.0.0.*]:2222,db/1", "Шаблон «db/1»: лише латиниця, цифри, «.», «-», «*» і «?»"},
      {"not a key", "*", "Це не відкритий ключ SSH (очікується рядок ssh-ed25519 AAAA… з файлу ca.pub)"},
      {"@cert-authority *.corp", "", "Після шаблонів має бути ключ центру сертифікації"},
      {kCa, std::string(513, 'a'), "Забагато шаблонів"},
  };
  for (const auto& r : refusals) {
    auto refused = call("host_ca_add", {{"key", r.key}, {"patterns", r.patterns}});
    EXPECT_EQ(refused.value, (json{{"kind", "invalid"}, {"message", r.message}})) << r.patterns;
  }
  // The underscore and the port forms that stood before the bad pattern above are accepted on
  // their own.
  EXPECT_TRUE(call("host_ca_add", {{"key", kCa}, {"patterns", "a_b:22, [10.0.0.*]:2222"}}).ok);
}

TEST_F(KeyCommands, RemovingACaTakesAllItsLinesForThosePatternsOnly) {
  // The first two lines differ in letter case and comment but name the same patterns and key, so
  // one call removes both. The last two must survive: one has the same CA for other servers, the
  // other is an ordinary host key.
  write_file(app().known_hosts_path, std::string("@cert-authority DB-*,!DB-Test ") + kCa + " hand\n" +
                                         "@cert-authority db-*,!db-test " + kCa + "\n" +
                                         "@cert-authority *.lab " + kCa + "\n[gate]:22 " + kOtherCa + "\n");
  // The patterns match a stored line but the fingerprint does not, and both are needed. kOtherCa
  // is in the file, but as a host key rather than a CA.
  EXPECT_EQ(
      call("host_ca_remove", {{"patterns", "db-*,!db-test"}, {"fingerprint", fingerprint(kOtherCa)}}).value,
      (json{{"kind", "not_found"}, {"what", "центр сертифікації"}}));
  ASSERT_TRUE(call("host_ca_remove", {{"patterns", "db-*,!db-test"}, {"fingerprint", fingerprint(kCa)}}).ok);
  EXPECT_EQ(file(), std::string("@cert-authority *.lab ") + kCa + "\n[gate]:22 " + kOtherCa + "\n");
  // Set last, because from here on the commands that test the lock answer with the refusal.
  APP_LOCKED = true;
  EXPECT_EQ(call("host_cas_list").value["message"], "Zarn заблоковано");
}

TEST_F(KeyCommands, OpensshCasTheProgramLacksAreOffered) {
  EXPECT_EQ(call("host_ca_openssh").value, json::array()) << "no OpenSSH file";
  fs::create_directories(ssh());
  // Six lines give two offers. The plain host key is no CA; "*.corp" is added to the program's own
  // list below, and the indented "*.CORP" equals it once lowered; the broken line is passed over
  // without failing the call. "*.lab" and "*.other" remain.
  write_file(ssh() / "known_hosts",
             std::string("gate ") + kOtherCa + "\n" + "@cert-authority *.corp " + kCa + " corp\n" +
                 "  @cert-authority *.CORP " + kCa + " corp\n" + "@cert-authority *.lab " + kCa + " corp\n" +
                 "@cert-authority broken\n" + "@cert-authority *.other " + kOtherCa + "\n");
  ASSERT_TRUE(call("host_ca_add", {{"key", kCa}, {"patterns", "*.corp"}}).ok);
  const std::string before = read_file(ssh() / "known_hosts");
  auto offered = call("host_ca_openssh");
  ASSERT_TRUE(offered.ok);
  ASSERT_EQ(offered.value.size(), 2u) << offered.value.dump();
  EXPECT_EQ(offered.value[0]["view"]["patterns"], "*.lab") << "the same key for other servers is offered";
  // The key text keeps its comment but loses the marker and the patterns, which is a form
  // host_ca_add accepts beside a separate patterns argument.
  EXPECT_EQ(offered.value[0]["key"], std::string(kCa) + " corp");
  EXPECT_EQ(offered.value[1]["view"]["patterns"], "*.other");
  EXPECT_EQ(read_file(ssh() / "known_hosts"), before) << "the user's file is only read";
}

TEST_F(KeyCommands, KeysAreListedRevealedAndMade) {
  // The name is trimmed before it becomes a file name, so " id_new " gives id_new in .ssh. A null
  // passphrase leaves the key unencrypted.
  auto made = call("ssh_key_generate",
                   {{"name", " id_new "}, {"kind", "ed25519"}, {"comment", "me"}, {"passphrase", nullptr}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  EXPECT_EQ(made.value["name"], "id_new");
  EXPECT_EQ(made.value["path"], (ssh() / "id_new").string());
  EXPECT_EQ(made.value["encrypted"], false);
  std::vector<std::string> keys;
  // made.value is a plain nlohmann::json, which sorts its members by name. The raw answer is
  // parsed again as Json to check the order in which they were sent.
  const Json ordered = Json::parse(made.text);
  for (const auto& [k, _] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "algorithm", "bits", "fingerprint", "comment",
                                            "public_key", "encrypted", "zarn", "cert"}));

  // The program's own key, when its file is there, comes first.
  const fs::path own = states.get<VaultState>()->keys_dir / "zarn_ed25519";
  fs::create_directories(own.parent_path());
  // Only the private file is copied, with no .pub beside it, and that is enough for the key to be
  // listed. The copy holds the same key as id_new, yet the two stay separate entries.
  fs::copy_file(ssh() / "id_new", own);
  auto listed = call("ssh_keys_list");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["zarn"], true);
  EXPECT_EQ(listed.value[1]["name"], "id_new");

  ASSERT_TRUE(call("ssh_key_reveal", {{"path", (ssh() / "id_new").string()}}).ok);
  EXPECT_EQ(opener->opened, std::vector<std::string>{ssh().string()}) << "the folder, not the key";
  // The file exists in .ssh but is not a key, so it gets the same answer as a key that is not
  // there.
  write_file(ssh() / "config", "Host *\n");
  EXPECT_EQ(call("ssh_key_reveal", {{"path", (ssh() / "config").string()}}).value["message"],
            "Ключ не знайдено");
  // Stays set for later calls, so it comes after the reveal that must succeed. The opener's own
  // reason is appended to the message.
  opener->fail = true;
  EXPECT_EQ(call("ssh_key_reveal", {{"path", own.string()}}).value["message"],
            "Не вдалося відкрити теку: no handler for the address");

  EXPECT_EQ(call("ssh_key_defaults", {{"kind", "ed25519"}}).value["name"], "id_ed25519");
  EXPECT_FALSE(call("ssh_key_defaults", {{"kind", "RSA"}}).ok) << "the argument reading refuses it";
  EXPECT_EQ(call("key_file_info", {{"path", (ssh() / "id_new").string()}}).value,
            (json{{"algorithm", "ssh-ed25519"}, {"fido2", false}, {"encrypted", false}}));
  // A missing file is not an error here: the value is null.
  EXPECT_TRUE(call("key_file_info", {{"path", (ssh() / "nothing").string()}}).value.is_null());

  APP_LOCKED = true;
  // Counted rather than looked up by name, so a leftover file of any name from the refused
  // generation would show.
  const auto before = std::distance(fs::directory_iterator(ssh()), fs::directory_iterator());
  EXPECT_EQ(call("ssh_key_generate", {{"name", "id_locked"}, {"kind", "ed25519"}, {"comment", ""}})
                .value["message"],
            "Zarn заблоковано");
  EXPECT_EQ(std::distance(fs::directory_iterator(ssh()), fs::directory_iterator()), before);
  EXPECT_TRUE(call("key_file_info", {{"path", (ssh() / "id_new").string()}}).ok) << "no lock test";
}

// Adds a CA and three key pairs to the key fixture. SetUp signs user as a user certificate and
// server as a host certificate; other stays unsigned and serves as the key with no certificate of
// its own.
class CertCommands : public KeyCommands {
 protected:
  // A null cert means the command looks for one beside the key. Trouble with a certificate comes
  // back in the value's "error" member while the call itself still succeeds, hence the check on ok
  // here.
  json info(const std::string& key, const json& cert = nullptr) {
    auto r = call("cert_info", {{"keyPath", key}, {"certPath", cert}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.value;
  }
  // Must stay above the paths: members are initialised in the order they are declared, and the key
  // files are made by calls on this one.
  test::Keygen keygen;
  fs::path ca = keygen.key("ed25519", "ca");
  fs::path user = keygen.key("ed25519", "user");
  fs::path other = keygen.key("ed25519", "other");
  fs::path server = keygen.key("ed25519", "server");
  // ssh-keygen's naming: the certificate for "user" is "user-cert.pub". These two are just names
  // until SetUp signs the keys.
  std::string user_cert = (user.string() + "-cert.pub");
  std::string host_cert = (server.string() + "-cert.pub");
  void SetUp() override {
    KeyCommands::SetUp();
    // -n sets the principals and -h makes a host certificate. No validity period is given, so
    // neither certificate expires, which is why host_certs later reports a null valid_before.
    keygen.sign_text(ca, user, "alice@corp", {"-n", "alice"});
    keygen.sign_text(ca, server, "db1", {"-h", "-n", "db1.corp"});
  }
};

TEST_F(CertCommands, CertificateInfoSaysWhatIsWrongWithTheFile) {
  // Both paths are trimmed. The second is then empty and counts as not given, so the certificate
  // beside the key is found.
  const json ok = info("  " + user.string() + " ", "   ");
  ASSERT_TRUE(ok["cert"].is_object()) << ok;
  EXPECT_EQ(ok["cert"]["kind"], "user");
  EXPECT_EQ(ok["cert"]["key_id"], "alice@corp");
  EXPECT_EQ(ok["cert"]["path"], user_cert);
  EXPECT_TRUE(ok["error"].is_null());

  // The certificate is still described when it is of the wrong kind, so both members are filled.
  const json host = info(server.string());
  EXPECT_EQ(host["cert"]["kind"], "host");
  EXPECT_EQ(host["error"], "Файл — сертифікат сервера, а не користувача");

  // A certificate named outright is used in place of the search beside the key, and its public key
  // is compared with that of the key file.
  const json foreign = info(other.string(), user_cert);
  EXPECT_EQ(foreign["cert"]["key_id"], "alice@corp");
  EXPECT_EQ(foreign["error"], "Сертифікат виданий для іншого ключа");

  const json no_key = info((keygen.dir() / "gone").string(), user_cert);
  EXPECT_TRUE(no_key["cert"].is_object());
  EXPECT_TRUE(no_key["error"].is_null()) << "a key that cannot be read is not held against it";

  // Finding no certificate beside the key is normal and leaves both members null. A path that was
  // given but does not exist is an error, as the next check shows.
  EXPECT_EQ(info(other.string()), (json{{"cert", nullptr}, {"error", nullptr}}));
  const std::string missing = (keygen.dir() / "missing-cert.pub").string();
  EXPECT_EQ(info(other.string(), missing),
            (json{{"cert", nullptr}, {"error", "Файл сертифіката не знайдено: " + missing}}));

  APP_LOCKED = true;
  EXPECT_EQ(call("cert_info", {{"keyPath", user.string()}, {"certPath", nullptr}}).value["message"],
            "Zarn заблоковано");
  EXPECT_EQ(call("host_certs").value["message"], "Zarn заблоковано");
  // The session "s" and the host "h" were never made; the lock is reported before either is looked
  // up.
  EXPECT_EQ(call("ssh_key_install", {{"sessionId", "s"}, {"path", user.string()}}).value["message"],
            "Zarn заблоковано");
  EXPECT_EQ(call("key_enable_for_host", {{"sessionId", "s"}, {"hostId", "h"}, {"keyPath", nullptr}})
                .value["message"],
            "Zarn заблоковано");
  // Has to come before key_info, which makes this file. It shows that the refused calls, among
  // them key_enable_for_host with no key path, created no key.
  EXPECT_FALSE(fs::exists(states.get<VaultState>()->keys_dir / "zarn_ed25519"));
  // The own key's line answers while locked too, made on first use.
  auto own = call("key_info");
  ASSERT_TRUE(own.ok) << own.value;
  EXPECT_EQ(own.value["path"], (states.get<VaultState>()->keys_dir / "zarn_ed25519").string());
}

TEST_F(CertCommands, HostCertsCoverKeyHostsWithACertificateOnly) {
  // It carries a certificate type but no decodable certificate. The host that names it must be
  // left out of the list without failing the whole command.
  write_file(keygen.dir() / "broken-cert.pub", "ssh-ed25519-cert-v01@openssh.com AAAA broken\n");
  // Lays the given members over a common base with a JSON merge patch and returns the new host's
  // id, or an empty string if the answer has none.
  auto save = [&](const std::string& name, json more) {
    json input = {
        {"name", name}, {"hostname", "10.0.0.1"}, {"port", 22}, {"username", "u"}, {"color", "#7aa2f7"}};
    input.merge_patch(more);
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value.value("id", "");
  };
  save("a-password", {{"auth_type", "password"}});
  save("b-agent", {{"auth_type", "agent"}});
  const std::string with_cert = save("c-user", {{"auth_type", "key"}, {"key_path", user.string()}});
  save("d-no-cert", {{"auth_type", "key"}, {"key_path", other.string()}});
  // A host certificate still gets a row, though cert_info reports its kind as an error.
  const std::string host_kind = save("e-host-cert", {{"auth_type", "key"}, {"key_path", server.string()}});
  save("f-broken", {{"auth_type", "key"},
                    {"key_path", other.string()},
                    {"cert_path", (keygen.dir() / "broken-cert.pub").string()}});
  // The certificate belongs to user while the key is other, so this host is listed because of the
  // path it names; no certificate lies beside its key.
  const std::string named =
      save("g-named", {{"auth_type", "key"}, {"key_path", other.string()}, {"cert_path", user_cert}});

  auto r = call("host_certs");
  ASSERT_TRUE(r.ok) << r.value;
  auto row = [](const std::string& id, const char* key_id) {
    return json{{"host_id", id}, {"key_id", key_id}, {"state", "ok"}, {"valid_before", nullptr}};
  };
  // Array comparison depends on order: the rows must come as c, e, g. The password, agent,
  // uncertified and broken hosts have none.
  EXPECT_EQ(r.value,
            json::array({row(with_cert, "alice@corp"), row(host_kind, "db1"), row(named, "alice@corp")}));
}

}  // namespace
}  // namespace zarn
