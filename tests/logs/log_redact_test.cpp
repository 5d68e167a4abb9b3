// Redaction of log text: saved passwords, passwords on command lines and in URLs, tokens and
// assignments, private-key blocks over several calls, and broken UTF-8.
#include "logs/log_redact.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

const std::string kMark(kLogSecretMark);

RedactState with_known(std::initializer_list<const char*> known) {
  std::vector<SecretText> texts;
  for (const char* k : known) texts.emplace_back(k);
  return RedactState(std::move(texts));
}

TEST(LogRedact, LinesLoseTheirSecrets) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"saved hunter22 and hunter22 again\n", "saved " + kMark + " and " + kMark + " again\n"},
      {"abc is too short to be masked\n", "abc is too short to be masked\n"},
      {"git clone https://bob:s3cr3t@git.example/x.git",
       "git clone https://bob:" + kMark + "@git.example/x.git"},
      {"ftp://same1:same1@host/", "ftp://" + kMark + ":" + kMark + "@host/"},
      {"sshpass -p 'pa55w0rd' ssh u@h\n", "sshpass -p " + kMark + " ssh u@h\n"},
      {"mysql -u root -psecret123 db\n", "mysql -u root -p" + kMark + " db\n"},
      {"mariadb-dump --all -pTopSecret\n", "mariadb-dump --all -p" + kMark + "\n"},
      {"mysql -p notmatched\n", "mysql -p notmatched\n"},
      {"curl -u alice:wonder1and https://x\n", "curl -u alice:" + kMark + " https://x\n"},
      {"curl --user=alice:wonder1and https://x\n", "curl --user=alice:" + kMark + " https://x\n"},
      {"smbclient //srv/share -U alice%wonder1and\n", "smbclient //srv/share -U alice%" + kMark + "\n"},
      {"openssl rsa -passin pass:hunter2x -in k\n", "openssl rsa -passin pass:" + kMark + " -in k\n"},
      {"export GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123456789\n",
       "export GITHUB_TOKEN=" + kMark + "\n"},
      {"AWS key AKIAIOSFODNN7EXAMPLE here", "AWS key " + kMark + " here"},
      {"password=abc; token: 'xyz12'", "password=" + kMark + "; token: '" + kMark + "'"},
      {"password=ab stays", "password=ab stays"},
      {"mysql -phunter22\n", "mysql -p" + kMark + "\n"},  // already a placeholder: left alone
      {"-----BEGIN PRIVATE KEY----- hunter22\nAAAA\n-----END PRIVATE KEY----- hunter22\n",
       "-----BEGIN PRIVATE KEY----- " + kMark + " " + kMark + "\n-----END PRIVATE KEY----- " + kMark + "\n"},
      {"broken \xff\xfe utf-8\n", "broken \xEF\xBF\xBD\xEF\xBF\xBD utf-8\n"},
      {"", ""},
      {"no secrets at all\n\n", "no secrets at all\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    RedactState state = with_known({"hunter22", "abc"});
    EXPECT_EQ(log_secrets_redact(state, c.in), c.out);
  }
}

TEST(LogRedact, PrivateKeyBlocksAcrossCalls) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;
    std::string out;
  };
  const Case cases[] = {
      {"one call",
       {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nAAAA\n-----END RSA PRIVATE KEY-----\nb\n"},
       "a\n-----BEGIN RSA PRIVATE KEY----- " + kMark + "\n-----END RSA PRIVATE KEY-----\nb\n"},
      {"body over calls",
       {"-----BEGIN PRIVATE KEY-----\n", "MIIE\n", "password=inside1\n", "-----END PRIVATE KEY-----\n"},
       "-----BEGIN PRIVATE KEY----- " + kMark + "\n-----END PRIVATE KEY-----\n"},
      {"an END line of another kind inside the block is dropped",
       {"-----BEGIN EC PRIVATE KEY-----\nAA\n-----END CERTIFICATE-----\nBB\n-----END EC PRIVATE KEY-----\n"},
       "-----BEGIN EC PRIVATE KEY----- " + kMark + "\n-----END EC PRIVATE KEY-----\n"},
      {"a public key is no key block",
       {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n"},
       "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n"},
      {"a whole key on one line is masked",
       {"x -----BEGIN PRIVATE KEY-----AAAA-----END PRIVATE KEY----- y\n"},
       "x " + kMark + " y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactState state;
    std::string out;
    for (const auto& call : c.calls) out += log_secrets_redact(state, call);
    EXPECT_EQ(out, c.out);
    EXPECT_FALSE(state.in_key_block);
  }
}

// What people print with common tools: each row's calls go through one log in turn.
TEST(LogRedact, SecretsCommonToolsPrintAreMasked) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;
    std::string out;
  };
  const Case cases[] = {
      {"a PuTTY key printed with cat, its private lines over two calls",
       {"PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\nComment: k1\nPublic-Lines: 1\nAAAAB3NzaC1yc2E=\n"
        "Private-Lines: 3\n" +
            std::string(64, 'Q') + "\n",
        std::string(60, 'z') + "+/3q\nAAAAgQDwz0==\nPrivate-MAC: 5f0e\n"},
       "PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\nComment: k1\nPublic-Lines: 1\nAAAAB3NzaC1yc2E=\n"
       "Private-Lines: 3 " +
           kMark + "\nPrivate-MAC: 5f0e\n"},
      {"a count past the key's lines drops no other output",
       {"[14:03:27] Private-Lines: 99999\n[14:03:27] AAAAgQDwz0==\n[14:03:27] done\n"},
       "[14:03:27] Private-Lines: 99999 " + kMark + "\n[14:03:27] done\n"},
      {"a PGP private key block",
       {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGZm0o8BCAC\n=Ab12\n-----END PGP PRIVATE KEY "
        "BLOCK-----\n"},
       "-----BEGIN PGP PRIVATE KEY BLOCK----- " + kMark + "\n-----END PGP PRIVATE KEY BLOCK-----\n"},
      {"a PGP public key block stays",
       {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQENBGZm\n-----END PGP PUBLIC KEY BLOCK-----\n"},
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQENBGZm\n-----END PGP PUBLIC KEY BLOCK-----\n"},
      {"htpasswd in batch mode",
       {"$ htpasswd -b /etc/nginx/.htpasswd admin Ht-Pass1\n$ htpasswd -nbB admin Ht-Pass2\n"
        "$ htpasswd -bc -C 12 users admin Ht-Pass3; echo ok\n"},
       "$ htpasswd -b /etc/nginx/.htpasswd admin " + kMark + "\n$ htpasswd -nbB admin " + kMark + "\n" +
           "$ htpasswd -bc -C 12 users admin " + kMark + "; echo ok\n"},
      {"redis-cli with -a",
       {"$ redis-cli -h 127.0.0.1 -a R3dis-pw ping\n"},
       "$ redis-cli -h 127.0.0.1 -a " + kMark + " ping\n"},
      {"docker login with -p and --password",
       {"$ docker login -u bob -p D0cker-pw registry.invalid\n$ docker login --password D0cker-pw2 "
        "r.invalid\n"},
       "$ docker login -u bob -p " + kMark + " registry.invalid\n$ docker login --password " + kMark +
           " r.invalid\n"},
      {"assignments to names holding PASS, SECRET or TOKEN",
       {"$ export DB_PASS=s3cr3t-db\n$ export MY_SECRET_KEY='k3y-v4lue'\nci_job_token_value=t0k3n-x\n"},
       "$ export DB_PASS=" + kMark + "\n$ export MY_SECRET_KEY='" + kMark + "'\nci_job_token_value=" + kMark +
           "\n"},
      {"HTTP basic credentials",
       {"> Authorization: Basic YWxpY2U6d29uZGVy\n$ curl -H 'proxy-authorization: basic Ym9iOnB3'\n"},
       "> Authorization: Basic " + kMark + "\n$ curl -H 'proxy-authorization: basic " + kMark + "'\n"},
      {"words that only look alike stay",
       {"tests passed: 5\nbypass mode on\nhtpasswd -c users admin\nredis-cli ping\n"},
       "tests passed: 5\nbypass mode on\nhtpasswd -c users admin\nredis-cli ping\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactState state;
    std::string out;
    for (const auto& call : c.calls) out += log_secrets_redact(state, call);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace zarn
