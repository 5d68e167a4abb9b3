#include "keys/key_file.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "keys/ctap2_device.hpp"
#include "keys/detail/bcrypt_pbkdf.hpp"
#include "keys/detail/ppk.hpp"
#include "keys/sk_agent.hpp"
#include "keys/sk_signer.hpp"
#include "keys/sk_software_authenticator.hpp"
#include "ssh/detail/key_sign_in.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::write_file;

constexpr const char* kPass = "secret-pass";
const fs::path kPpkDir = fs::path(ZARN_TEST_SOURCE_DIR) / "keys/fixtures/ppk";

std::optional<SecretText> pass(const char* p) {
  return p ? std::optional<SecretText>(SecretText(p)) : std::nullopt;
}

PublicKey pub_of(const fs::path& pub_file) {
  auto k = PublicKey::parse(read_file(pub_file));
  if (!k) throw std::runtime_error("unreadable " + pub_file.string());
  return *k;
}

void checked(const std::vector<std::string>& argv) {
  const auto r = run_process(argv);
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.out + r.err);
}

// Key files made by the real ssh-keygen, once per name and process.
class KeyMaker {
 public:
  // kind: ed25519, ecdsa256/384/521, rsa; format: "" (openssh), "PEM", "PKCS8".
  fs::path key(const std::string& kind, const std::string& format = "", const std::string& passphrase = "",
               const std::vector<std::string>& extra = {}) {
    std::string name =
        kind + "-" + (format.empty() ? "openssh" : format) + (passphrase.empty() ? "" : "-enc");
    for (const auto& e : extra) name += "_" + e;
    const fs::path path = dir_.path() / name;
    if (fs::exists(path)) return path;
    std::vector<std::string> argv{"ssh-keygen",      "-q", "-N",         passphrase, "-C",
                                  name + " comment", "-f", path.string()};
    if (kind == "ed25519")
      argv.insert(argv.end(), {"-t", "ed25519"});
    else if (kind.starts_with("ecdsa"))
      argv.insert(argv.end(), {"-t", "ecdsa", "-b", kind.substr(5)});
    else
      argv.insert(argv.end(), {"-t", "rsa", "-b", "2048"});
    if (!format.empty()) argv.insert(argv.end(), {"-m", format});
    argv.insert(argv.end(), extra.begin(), extra.end());
    checked(argv);
    return path;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

KeyMaker& keys() {
  static KeyMaker k;
  return k;
}

std::string error_text(const ConnectError& e) {
  return e.is<ConnectError::Other>() ? std::get<ConnectError::Other>(e.value).message : "(not Other)";
}

// ---- key files from ssh-keygen ----------------------------------------------------------

struct KeyCase {
  std::string kind, format;
  std::string name() const { return kind + "_" + (format.empty() ? "openssh" : format); }
};

class SshKeygenKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SshKeygenKeys, PlainAndEncryptedLoadAndTellPassphraseFailuresApart) {
  const auto& c = GetParam();
  for (const std::string passphrase : {"", kPass}) {
    SCOPED_TRACE(passphrase.empty() ? "plain" : "encrypted");
    const fs::path path = keys().key(c.kind, c.format, passphrase);
    const PublicKey expected = pub_of(path.string() + ".pub");

    auto loaded = key_file_load(path, passphrase.empty() ? std::nullopt : pass(kPass));
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    EXPECT_EQ(loaded->public_key, expected);
    EXPECT_TRUE(loaded->key);
    EXPECT_FALSE(loaded->is_security_key());
    if (c.format.empty()) {
      EXPECT_EQ(loaded->comment, path.filename().string() + " comment");
    }

    // A clone for a certificate attempt is the same key and leaves the original alone.
    const SshKey clone = loaded->copy_key();
    ASSERT_TRUE(clone);
    EXPECT_EQ(ssh_key_cmp(clone.get(), loaded->key.get(), SSH_KEY_CMP_PRIVATE), 0);

    if (passphrase.empty()) {
      // A passphrase given for a plain key is not needed and does no harm.
      EXPECT_TRUE(key_file_load(path, pass("unused-pass")));
      continue;
    }
    auto none = key_file_load(path, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is<ConnectError::NeedPassphrase>()) << none.error().display_text();
    auto wrong = key_file_load(path, pass("wrong-pass"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is<ConnectError::WrongPassphrase>()) << wrong.error().display_text();
  }
}

std::vector<KeyCase> keygen_cases() {
  std::vector<KeyCase> out;
  for (const char* kind : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"}) out.push_back({kind, ""});
  for (const char* kind : {"ecdsa256", "ecdsa384", "ecdsa521", "rsa"})
    for (const char* format : {"PEM", "PKCS8"}) out.push_back({kind, format});
  return out;
}

INSTANTIATE_TEST_SUITE_P(KeyFile, SshKeygenKeys, ::testing::ValuesIn(keygen_cases()),
                         [](const auto& info) { return info.param.name(); });

TEST(KeyFile, EveryOpensshCipherDecrypts) {
  for (const char* cipher :
       {"aes256-ctr", "aes192-ctr", "aes128-ctr", "aes256-cbc", "aes128-cbc", "3des-cbc",
        "aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    SCOPED_TRACE(cipher);
    const fs::path path = keys().key("ecdsa256", "", kPass, {"-Z", cipher, "-a", "4"});
    auto loaded = key_file_load(path, pass(kPass));
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    EXPECT_EQ(loaded->public_key, pub_of(path.string() + ".pub"));
    auto wrong = key_file_load(path, pass("wrong-pass"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is<ConnectError::WrongPassphrase>());
  }
}

TEST(KeyFile, FileProblemsGiveTheirTexts) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "нема" / "id_ed25519").string();
  auto r = key_file_load(missing, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Файл ключа не знайдено: " + missing);

  r = key_file_load(dir.path().string(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Не вдалося прочитати ключ: Is a directory");

  const fs::path garbage = dir.path() / "garbage";
  write_file(garbage, "this is not a key\n");
  r = key_file_load(garbage, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Не вдалося прочитати ключ: not a private key file");
  // The same file with a passphrase given: the passphrase is taken to be wrong.
  r = key_file_load(garbage, pass("some-pass"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<ConnectError::WrongPassphrase>());

  const fs::path empty = dir.path() / "empty";
  write_file(empty, "");
  r = key_file_load(empty, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Не вдалося прочитати ключ: not a private key file");

  const fs::path big = dir.path() / "big";
  write_file(big, std::string((1 << 20) + 1, 'A'));
  r = key_file_load(big, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Не вдалося прочитати ключ: the file is larger than 1 MiB");
}

// A plain key with a damaged private part is unreadable, never "needs a passphrase".
// A key of a kind the program cannot sign in with is named as such once it is read: a right
// passphrase (or one given for a plain file) is never taken for a wrong one.
TEST(KeyFile, AKeyOfAnUnsupportedKindSaysSoOnceItIsRead) {
  test::TempDir dir;
  auto dsa = [&](const std::string& name, const std::string& passphrase, const std::string& format) {
    const auto path = dir.path() / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", "dsa", "-N", passphrase, "-f", path.string()};
    if (!format.empty()) argv.insert(argv.end(), {"-m", format});
    checked(argv);
    return path.string();
  };
  auto ed448 = [&](const std::string& name, const std::string& passphrase) {
    const auto path = dir.path() / name;
    std::vector<std::string> argv{"openssl", "genpkey", "-algorithm", "ed448", "-out", path.string()};
    if (!passphrase.empty()) argv.insert(argv.end(), {"-aes-256-cbc", "-pass", "pass:" + passphrase});
    checked(argv);
    return path.string();
  };
  const std::string dss = "Тип ключа «ssh-dss» не підтримується";
  const std::string ed = "Тип ключа «ED448» не підтримується";
  struct Case {
    std::string name, path;
    const char* passphrase;
    std::string want;  // the display text
  };
  const std::string need = ConnectError{ConnectError::NeedPassphrase{}}.display_text();
  const std::string wrong = ConnectError{ConnectError::WrongPassphrase{}}.display_text();
  const auto openssh = dsa("dsa", kPass, ""), openssh_plain = dsa("dsa-plain", "", "");
  const auto pem = dsa("dsa.pem", kPass, "PEM"), pem_plain = dsa("dsa-plain.pem", "", "PEM");
  const auto pkcs8 = dsa("dsa.p8", kPass, "PKCS8");
  const auto ed_enc = ed448("ed448.p8", kPass), ed_plain = ed448("ed448-plain.p8", "");
  const std::string ppk = (kPpkDir / "dsa-v3-argon2id.ppk").string(),
                    ppk2 = (kPpkDir / "dsa-v2-aes.ppk").string();
  const std::string ppk_plain = (kPpkDir / "dsa-v3.ppk").string();
  const std::vector<Case> cases = {
      {"openssh, right passphrase", openssh, kPass, dss},
      {"openssh, wrong passphrase", openssh, "wrong-pass", wrong},
      {"openssh, no passphrase", openssh, nullptr, need},
      {"openssh plain", openssh_plain, nullptr, dss},
      {"openssh plain, a passphrase given anyway", openssh_plain, "unused-pass", dss},
      {"PEM, right passphrase", pem, kPass, dss},
      {"PEM, wrong passphrase", pem, "wrong-pass", wrong},
      {"PEM, no passphrase", pem, nullptr, need},
      {"PEM plain", pem_plain, nullptr, dss},
      {"PKCS#8, right passphrase", pkcs8, kPass, dss},
      {"PKCS#8, wrong passphrase", pkcs8, "wrong-pass", wrong},
      {"PKCS#8 Ed448, right passphrase", ed_enc, kPass, ed},
      {"PKCS#8 Ed448 plain", ed_plain, nullptr, ed},
      {"PuTTY v3, right passphrase", ppk, "fixture-pass", dss},
      {"PuTTY v3, wrong passphrase", ppk, "wrong-pass", wrong},
      {"PuTTY v2, right passphrase", ppk2, "fixture-pass", dss},
      {"PuTTY plain", ppk_plain, nullptr, dss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = key_file_load(c.path, pass(c.passphrase));
    if (r) {
      ADD_FAILURE() << "loaded";
      continue;
    }
    EXPECT_EQ(r.error().display_text(), c.want);
  }
}

TEST(KeyFile, DamagedPlainOpensshKeyIsUnreadable) {
  const std::string text = read_file(keys().key("ed25519"));
  const auto begin = text.find('\n') + 1, end = text.find("-----END");
  std::string b64;
  for (char ch : text.substr(begin, end - begin))
    if (ch != '\n') b64 += ch;
  const auto blob = *base64_decode(b64);
  // magic, "none", "none", "", count 1, public key (4 + 51), private length: then the check words.
  const std::size_t checks_at = 15 + 8 + 8 + 4 + 4 + 4 + 51 + 4;
  const std::size_t secret_at = checks_at + 8 + (4 + 11) + (4 + 32) + 4;  // the 64-byte secret key
  ASSERT_LT(blob.back(), 8);  // the comment's length leaves padding at the end

  struct Damage {
    std::string name;
    std::size_t at;
    std::string expected;
  };
  for (const Damage& d : std::vector<Damage>{
           {"check word", checks_at, "damaged private key (check words differ)"},
           {"public half inside the secret key", secret_at + 40, "damaged ssh-ed25519 private key"},
           {"padding", blob.size() - 1, "damaged private key (padding)"}}) {
    SCOPED_TRACE(d.name);
    auto changed = blob;
    changed[d.at] ^= 0x01;
    const std::string damaged = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64_encode(changed) +
                                "\n-----END OPENSSH PRIVATE KEY-----\n";
    auto r = openssh_key_decode(damaged, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, KeyDecodeError::Kind::unreadable);
    EXPECT_EQ(r.error().text, d.expected);
  }
}

TEST(KeyFile, EncodedKeyReadsBackAndSshKeygenAgrees) {
  test::TempDir dir;
  for (const char* kind : {"ed25519", "ecdsa384", "rsa"}) {
    SCOPED_TRACE(kind);
    const fs::path path = keys().key(kind);
    auto decoded = openssh_key_decode(read_file(path), std::nullopt);
    ASSERT_TRUE(decoded);
    const SecretText encoded = *openssh_key_encode(*decoded);
    auto again = openssh_key_decode(encoded.str(), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fields.bytes(), decoded->fields.bytes());
    EXPECT_EQ(again->comment, decoded->comment);
    EXPECT_EQ(again->public_key, decoded->public_key);

    const fs::path out = dir.path() / kind;
    write_file(out, encoded.str());
    ::chmod(out.c_str(), 0600);
    const auto printed = run_process({"ssh-keygen", "-y", "-f", out.string()});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(PublicKey::parse(printed.out), decoded->public_key);
  }
}

// ---- PuTTY keys --------------------------------------------------------------------------

TEST(KeyFile, PuttyKeysOfEveryKindAndVersionLoad) {
  for (const char* kind : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"}) {
    const PublicKey expected = pub_of(kPpkDir / (std::string(kind) + ".pub"));
    for (const char* variant : {"v2", "v3", "v2-aes", "v3-argon2id"}) {
      const std::string name = std::string(kind) + "-" + variant + ".ppk";
      SCOPED_TRACE(name);
      const bool encrypted = std::string_view(variant).find('-') != std::string_view::npos;
      const auto path = (kPpkDir / name).string();
      auto loaded = key_file_load(path, encrypted ? pass("fixture-pass") : std::nullopt);
      ASSERT_TRUE(loaded) << loaded.error().display_text();
      EXPECT_EQ(loaded->public_key, expected);
      EXPECT_EQ(loaded->comment, std::string(kind) + " fixture");
      EXPECT_TRUE(loaded->key);
      EXPECT_TRUE(loaded->copy_key());
      if (!encrypted) continue;
      auto none = key_file_load(path, std::nullopt);
      ASSERT_FALSE(none);
      EXPECT_TRUE(none.error().is<ConnectError::NeedPassphrase>());
      auto wrong = key_file_load(path, pass("wrong-pass"));
      ASSERT_FALSE(wrong);
      EXPECT_TRUE(wrong.error().is<ConnectError::WrongPassphrase>());
    }
  }
  for (const char* kdf : {"argon2d", "argon2i"}) {
    SCOPED_TRACE(kdf);
    auto loaded =
        key_file_load((kPpkDir / ("ed25519-v3-" + std::string(kdf) + ".ppk")).string(), pass("fixture-pass"));
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    EXPECT_EQ(loaded->public_key, pub_of(kPpkDir / "ed25519.pub"));
  }
}

TEST(KeyFile, DamagedOrOverLimitPuttyKeysAreUnreadable) {
  const std::string v3 = read_file(kPpkDir / "ed25519-v3.ppk");
  struct Case {
    std::string name, text, expected;
  };
  std::string bad_mac = v3;
  const auto mac_at = bad_mac.find("Private-MAC: ") + 13;
  bad_mac[mac_at] = bad_mac[mac_at] == '0' ? '1' : '0';
  std::string other_comment = v3;
  other_comment.replace(other_comment.find("ed25519 fixture"), 15, "other comment!!");
  std::string v1 = v3;
  v1.replace(0, 22, "PuTTY-User-Key-File-1:");
  std::string truncated = v3.substr(0, v3.find("Private-MAC"));
  for (const Case& c : std::vector<Case>{{"MAC changed", bad_mac, "PuTTY key MAC mismatch"},
                                         {"comment changed", other_comment, "PuTTY key MAC mismatch"},
                                         {"version 1", v1, "unsupported PuTTY key file version"},
                                         {"no MAC line", truncated, "damaged PuTTY key MAC line"}}) {
    SCOPED_TRACE(c.name);
    auto r = ppk_decode(c.text, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, KeyDecodeError::Kind::unreadable);
    EXPECT_EQ(r.error().text, c.expected);
  }

  KdfLimits tight;
  tight.argon2_memory_kib = 512;
  auto r = ppk_decode(read_file(kPpkDir / "ed25519-v3-argon2id.ppk"), "fixture-pass", tight);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "PuTTY key derivation settings above the limits");
}

TEST(KeyFile, BcryptRoundsAboveTheLimitAreRefusedBeforeDeriving) {
  const fs::path path = keys().key("ed25519", "", kPass, {"-a", "64"});
  KdfLimits tight;
  tight.bcrypt_rounds = 16;
  auto r = openssh_key_decode(read_file(path), kPass, tight);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "bcrypt rounds 64 above the limit");
}

TEST(KeyFile, BcryptPbkdfRefusesWhatOpensshRefuses) {
  std::vector<unsigned char> out(48);
  const std::vector<unsigned char> salt(16, 7);
  EXPECT_TRUE(bcrypt_pbkdf("pass", salt, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf("", salt, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf("pass", {}, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf("pass", salt, 0, out));
  std::vector<unsigned char> too_long(1025);
  EXPECT_FALSE(bcrypt_pbkdf("pass", salt, 1, too_long));
}

// ---- security keys -------------------------------------------------------------------------

TEST(KeyFile, SecurityKeyFilesLoadWithoutLibsshKeyAndSshKeygenReadsThem) {
  test::TempDir dir;
  test::SoftwareAuthenticator auth;
  for (std::string_view algorithm : {kSkEd25519, kSkEcdsaP256}) {
    SCOPED_TRACE(std::string(algorithm));
    const DecodedKey made =
        auth.make(algorithm, "ssh:zarn", kSkUserPresence | kSkUserVerification, "my sk key");
    const fs::path path = dir.path() / std::string(algorithm).substr(0, 8);
    write_file(path, openssh_key_encode(made)->str());
    ::chmod(path.c_str(), 0600);

    const auto printed = run_process({"ssh-keygen", "-y", "-f", path.string()});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(PublicKey::parse(printed.out), made.public_key);

    // ssh-keygen re-encrypts it with bcrypt; we read it back with the passphrase.
    const auto re = run_process({"ssh-keygen", "-q", "-p", "-N", kPass, "-a", "8", "-f", path.string()});
    ASSERT_EQ(re.exit_code, 0) << re.err;
    auto none = key_file_load(path, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is<ConnectError::NeedPassphrase>());

    auto loaded = key_file_load(path, pass(kPass));
    ASSERT_TRUE(loaded) << loaded.error().display_text();
    EXPECT_FALSE(loaded->key);
    ASSERT_TRUE(loaded->is_security_key());
    EXPECT_EQ(loaded->public_key, made.public_key);
    EXPECT_EQ(loaded->comment, "my sk key");
    EXPECT_EQ(loaded->sk, sk_key_info(made));
    EXPECT_EQ(loaded->sk->algorithm, algorithm);
    EXPECT_EQ(loaded->sk->application, "ssh:zarn");
    EXPECT_EQ(loaded->sk->flags, kSkUserPresence | kSkUserVerification);
    EXPECT_TRUE(loaded->sk->user_verification_required());
    EXPECT_EQ(loaded->sk->key_handle.size(), 32u);
    EXPECT_EQ(loaded->sk->public_key.size(), algorithm == kSkEd25519 ? 32u : 65u);
  }
}

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

std::vector<unsigned char> auth_data(std::string_view app, std::size_t size = 37) {
  std::vector<unsigned char> out(32);
  EVP_Digest(app.data(), app.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  for (int b : {0x05, 0x00, 0x00, 0x01, 0x02}) out.push_back(static_cast<unsigned char>(b));
  out.resize(size, 0xEE);
  return out;
}

std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SkSignature, FromAssertion) {
  const std::vector<unsigned char> r32(32, 0x11), s32(32, 0x22);
  const auto der = [](std::vector<unsigned char> r, std::vector<unsigned char> s) {
    std::vector<unsigned char> body{0x02, static_cast<unsigned char>(r.size())};
    body = concat(body, r);
    body.push_back(0x02);
    body.push_back(static_cast<unsigned char>(s.size()));
    body = concat(body, s);
    return concat({0x30, static_cast<unsigned char>(body.size())}, body);
  };
  struct Case {
    std::string name;
    std::string_view type;
    std::vector<unsigned char> auth, signature;
    std::string error;                // empty: success
    std::vector<unsigned char> blob;  // expected signature blob on success
  };
  const std::vector<unsigned char> ed_sig(64, 0x5A);
  std::vector<unsigned char> long_form = der(r32, s32);
  long_form.insert(long_form.begin() + 1, 0x81);
  std::vector<unsigned char> trailing = der(r32, s32);
  trailing.push_back(0);
  std::vector<unsigned char> after_s = der(r32, s32);
  after_s[1] += 1;
  after_s.push_back(0);
  std::vector<unsigned char> wrong_tag = der(r32, s32);
  wrong_tag[0] = 0x31;
  const auto mp = [](std::vector<unsigned char> v) {
    std::vector<unsigned char> out;
    wire::put_bytes(out, v);
    return out;
  };
  const std::vector<Case> cases = {
      {"ed25519", kSkEd25519, auth_data("ssh:"), ed_sig, "", ed_sig},
      {"authData of exactly 37 bytes", kSkEd25519, auth_data("ssh:", 37), ed_sig, "", ed_sig},
      {"authData longer", kSkEd25519, auth_data("ssh:", 80), ed_sig, "", ed_sig},
      {"authData of 36 bytes",
       kSkEd25519,
       auth_data("ssh:", 36),
       ed_sig,
       "Пристрій повернув замало даних (authenticatorData)",
       {}},
      {"another application",
       kSkEd25519,
       auth_data("ssh:other"),
       ed_sig,
       "Пристрій підписав для іншого застосунку (очікувалось «ssh:»)",
       {}},
      {"ed25519 of 63 bytes",
       kSkEd25519,
       auth_data("ssh:"),
       std::vector<unsigned char>(63, 1),
       "Пристрій повернув підпис Ed25519 неправильної довжини",
       {}},
      {"ecdsa", kSkEcdsaP256, auth_data("ssh:"), der(r32, s32), "", concat(mp(r32), mp(s32))},
      {"leading zero before a high byte is kept", kSkEcdsaP256, auth_data("ssh:"),
       der(bytes({0x00, 0x85, 0x01}), bytes({0x00, 0x00, 0x90})), "",
       concat(mp(bytes({0x00, 0x85, 0x01})), mp(bytes({0x00, 0x90})))},
      {"leading zero before a low byte is dropped", kSkEcdsaP256, auth_data("ssh:"),
       der(bytes({0x00, 0x05}), bytes({0x00, 0x00})), "", concat(mp(bytes({0x05})), mp({}))},
      {"long-form sequence length", kSkEcdsaP256, auth_data("ssh:"), long_form, "", concat(mp(r32), mp(s32))},
      {"byte after the sequence",
       kSkEcdsaP256,
       auth_data("ssh:"),
       trailing,
       "Пристрій повернув некоректний підпис ECDSA",
       {}},
      {"byte after s inside the sequence",
       kSkEcdsaP256,
       auth_data("ssh:"),
       after_s,
       "Пристрій повернув некоректний підпис ECDSA",
       {}},
      {"not a sequence",
       kSkEcdsaP256,
       auth_data("ssh:"),
       wrong_tag,
       "Пристрій повернув некоректний підпис ECDSA",
       {}},
      {"empty integer",
       kSkEcdsaP256,
       auth_data("ssh:"),
       der({}, s32),
       "Пристрій повернув некоректний підпис ECDSA",
       {}},
      {"empty signature",
       kSkEcdsaP256,
       auth_data("ssh:"),
       {},
       "Пристрій повернув некоректний підпис ECDSA",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = sk_signature_from_assertion(c.type, "ssh:", {c.auth, c.signature});
    if (!c.error.empty()) {
      ASSERT_FALSE(sig);
      EXPECT_EQ(sig.error(), c.error);
      continue;
    }
    ASSERT_TRUE(sig) << sig.error();
    std::vector<unsigned char> expected;
    wire::put_string(expected, c.type);
    wire::put_bytes(expected, c.blob);
    expected = concat(expected, bytes({0x05, 0x00, 0x00, 0x01, 0x02}));  // flags, counter as sent
    EXPECT_EQ(*sig, expected);
  }
}

TEST(SkSignature, CborByteString) {
  std::vector<unsigned char> long24 = concat(bytes({0x58, 24}), std::vector<unsigned char>(24, 9));
  std::vector<unsigned char> long300 = concat(bytes({0x59, 0x01, 0x2C}), std::vector<unsigned char>(300, 9));
  struct Case {
    std::string name;
    std::vector<unsigned char> in;
    std::optional<std::size_t> content;
  };
  for (const Case& c : std::vector<Case>{{"short", bytes({0x43, 1, 2, 3}), 3},
                                         {"empty", bytes({0x40}), 0},
                                         {"one length byte", long24, 24},
                                         {"two length bytes", long300, 300},
                                         {"too short", bytes({0x43, 1, 2}), std::nullopt},
                                         {"bytes after", bytes({0x41, 1, 2}), std::nullopt},
                                         {"text string", bytes({0x63, 'a', 'b', 'c'}), std::nullopt},
                                         {"indefinite", bytes({0x5F, 0x41, 1, 0xFF}), std::nullopt},
                                         {"nothing", {}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const auto got = cbor_byte_string(c.in);
    ASSERT_EQ(got.has_value(), c.content.has_value());
    if (got) {
      EXPECT_EQ(got->size(), *c.content);
    }
  }
}

TEST(SkSigner, Fido2WithoutDeviceSaysNoKey) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev", ec))
    if (e.path().filename().string().starts_with("hidraw")) GTEST_SKIP() << "a HID device is attached";
  test::SoftwareAuthenticator auth;
  const auto info = *sk_key_info(auth.make(kSkEd25519));
  auto signer = make_fido2_sk_signer();
  const std::vector<unsigned char> data{1, 2, 3};
  auto r = signer->sign(info, data, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SkError::failed(std::string(kSkNoDevice)));
}

// Two devices with PINs, the credential on the second: the silent probe finds it without a
// question, and only its PIN is asked, once; the signature says the user was verified.
TEST(SkSigner, OfTwoDevicesWithPinsOnlyTheOneWithTheKeyIsAskedForItsPin) {
  test::SoftwareAuthenticator elsewhere, holder;
  test::Ctap2Device other(elsewhere, {.pin = "1111"});
  test::Ctap2Device device(holder, {.pin = "4321"});
  const auto info = *sk_key_info(holder.make(kSkEd25519, "ssh:", kSkUserPresence | kSkUserVerification));
  Fido2Devices both = device.devices();
  both.paths = [first = other.devices().paths(), second = device.devices().paths()] {
    return std::vector<std::string>{first[0], second[0]};
  };
  auto signer = make_fido2_sk_signer(std::chrono::seconds(5), both);
  std::vector<std::string> problems;
  const std::vector<unsigned char> data{1, 2, 3};
  auto sig = signer->sign(info, data, [&](std::string_view problem) {
    problems.emplace_back(problem);
    return std::optional<SecretText>(SecretText(std::string("4321")));
  });
  ASSERT_TRUE(sig) << sig.error().text;
  EXPECT_EQ(problems, std::vector<std::string>{""});
  EXPECT_EQ((*sig)[sig->size() - 5], kSkUserPresence | kSkUserVerification);  // flags before the counter
  EXPECT_EQ(device.tokens_given(), 1);
  EXPECT_EQ(other.tokens_given() + other.wrong_pins(), 0);
}

// ---- the in-process agent, spoken to as libssh does ----------------------------------------

class SkAgentTalk {
 public:
  explicit SkAgentTalk(int fd) : fd_(fd) {}
  ~SkAgentTalk() { ::close(fd_); }
  std::vector<unsigned char> ask(const std::vector<unsigned char>& body) {
    std::vector<unsigned char> framed;
    wire::put_bytes(framed, body);
    EXPECT_EQ(::write(fd_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    unsigned char len[4];
    if (::read(fd_, len, 4) != 4) return {};
    std::vector<unsigned char> reply((len[0] << 24) | (len[1] << 16) | (len[2] << 8) | len[3]);
    std::size_t got = 0;
    while (got < reply.size()) {
      const ssize_t n = ::read(fd_, reply.data() + got, reply.size() - got);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return reply;
  }

 private:
  int fd_;
};

TEST(SkAgent, ListsItsKeySignsWithTheSignerAndRefusesTheRest) {
  auto auth = std::make_shared<test::SoftwareAuthenticator>();
  const DecodedKey key = auth->make(kSkEd25519, "ssh:", kSkUserPresence, "agent key");
  auto agent = SkAgent::start(key.public_key, *sk_key_info(key), key.comment, auth);
  ASSERT_TRUE(agent);
  SkAgentTalk talk((*agent)->release_client_fd());
  EXPECT_EQ((*agent)->release_client_fd(), -1);

  std::vector<unsigned char> list_answer{12};
  wire::put_u32(list_answer, 1);
  wire::put_bytes(list_answer, key.public_key.blob);
  wire::put_string(list_answer, "agent key");
  EXPECT_EQ(talk.ask({11}), list_answer);

  const auto sign_request = [&](const std::vector<unsigned char>& blob) {
    std::vector<unsigned char> req{13};
    wire::put_bytes(req, blob);
    wire::put_string(req, "data to sign");
    wire::put_u32(req, 0);
    return req;
  };
  const auto reply = talk.ask(sign_request(key.public_key.blob));
  ASSERT_FALSE(reply.empty());
  ASSERT_EQ(reply[0], 14);
  wire::Reader r(wire::Bytes(reply).subspan(1));
  wire::Bytes sig;
  ASSERT_TRUE(r.bytes(sig) && r.done());
  wire::Reader s(sig);
  std::string type;
  wire::Bytes blob, rest;
  ASSERT_TRUE(s.text(type) && s.bytes(blob) && s.raw(5, rest) && s.done());
  EXPECT_EQ(type, kSkEd25519);
  EXPECT_EQ(blob.size(), 64u);
  EXPECT_EQ((*agent)->signatures(), 1);
  EXPECT_FALSE((*agent)->last_error());

  test::SoftwareAuthenticator other;
  EXPECT_EQ(talk.ask(sign_request(other.make(kSkEd25519).public_key.blob)), bytes({5}));  // not its key
  EXPECT_EQ(talk.ask({17}), bytes({5}));                                                  // add identity
  EXPECT_EQ(talk.ask({11, 0}), bytes({5}));                                               // malformed list

  auth->behaviour().fail = SkError::failed(std::string(kSkTimeout));
  EXPECT_EQ(talk.ask(sign_request(key.public_key.blob)), bytes({5}));
  EXPECT_EQ((*agent)->last_error(), SkError::failed(std::string(kSkTimeout)));
  EXPECT_EQ((*agent)->signatures(), 1);
}

TEST(SkAgent, StopEndsAWaitingSignatureAsCancelled) {
  auto auth = std::make_shared<test::SoftwareAuthenticator>();
  auth->behaviour().wait_for_cancel = true;
  std::promise<void> waiting;
  auth->behaviour().before_sign = [&] { waiting.set_value(); };
  const DecodedKey key = auth->make(kSkEcdsaP256);
  auto agent = SkAgent::start(key.public_key, *sk_key_info(key), key.comment, auth);
  ASSERT_TRUE(agent);
  const int fd = (*agent)->release_client_fd();
  std::vector<unsigned char> req{13};
  wire::put_bytes(req, key.public_key.blob);
  wire::put_string(req, "x");
  wire::put_u32(req, 0);
  std::vector<unsigned char> framed;
  wire::put_bytes(framed, req);
  ASSERT_EQ(::write(fd, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));

  std::thread stopper([&] {
    waiting.get_future().wait();  // the device is waiting for the touch
    (*agent)->stop();
  });
  // The waiting side gets the failure answer, then end of file; never a signature.
  unsigned char buf[16];
  EXPECT_EQ(::recv(fd, buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(buf[4], 5);
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  stopper.join();
  EXPECT_EQ((*agent)->last_error(), SkError::cancelled());
  ::close(fd);
}

// ---- certificate refusal texts -----------------------------------------------------------

TEST(CertRefusal, PrincipalHintAndRefusalText) {
  const std::string ca_text =
      "Сервер не прийняв сертифікат — можливо, він не довіряє центру, що його видав (TrustedUserCAKeys)";
  struct Case {
    std::vector<std::string> principals;
    std::string user;
    std::optional<std::string> hint;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "alice", std::nullopt},
           {{"alice"}, "alice", std::nullopt},
           {{"bob", "alice"}, "alice", std::nullopt},
           {{"Alice"}, "alice", "Сертифікат дає вхід лише як Alice — а не як «alice»"},
           {{"bob", "carol"}, "alice", "Сертифікат дає вхід лише як bob, carol — а не як «alice»"},
       }) {
    SCOPED_TRACE(c.user + " / " + std::to_string(c.principals.size()));
    const auto hint = cert_principal_hint(c.principals, c.user);
    EXPECT_EQ(hint, c.hint);
    EXPECT_EQ(cert_refusal_text(hint), c.hint ? *c.hint : ca_text);
  }
}

}  // namespace
}  // namespace zarn
