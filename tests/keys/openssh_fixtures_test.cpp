// The key, certificate and known_hosts readers against files written by ssh-keygen
// (fixtures/make_key_fixtures.sh), compared with what ssh-keygen printed about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "keys/certificate.hpp"
#include "keys/key_file.hpp"
#include "support/temp_dir.hpp"
#include "trust/host_ca.hpp"
#include "trust/known_hosts.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Checks the readers of private keys, public keys, certificates and known_hosts against stored
// files, without running ssh-keygen. One base name ties the files of a key together: the private
// key has no suffix, .pub is its public line, .fp the printed fingerprint and .y the public key
// derived from the private one. fixture() loads them and throws when one is absent, and pub()
// turns a .pub into the expected key for the certificate and known_hosts tests. The files are only
// read, so the tests do not depend on their order.
const fs::path kDir = fs::path(ZARN_TEST_SOURCE_DIR "/keys/fixtures/openssh/");
constexpr const char* kFixturePass = "fixture-pass";

// Empty text counts as missing. Throwing here keeps an absent file from turning into an empty
// expected value that a comparison might accept.
std::string fixture(const std::string& name) {
  const std::string text = read_file(kDir / name);
  if (text.empty()) throw std::runtime_error("missing fixture " + name);
  return text;
}

// Splits at any whitespace, so a comment of several words becomes several fields.
std::vector<std::string> fields(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// "<bits> SHA256:... <comment> (<KIND>)" from ssh-keygen -l.
std::string printed_fingerprint(const std::string& name) { return fields(fixture(name + ".fp")).at(1); }

// Turns a result into its error, or nullopt when the call succeeded, so that a test can assert
// that there was an error before it reads the kind. A template, because the decoders compared
// below may return different value types.
template <class T>
std::optional<KeyDecodeError> failure(const std::expected<T, KeyDecodeError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Throws instead of asserting, since ASSERT_* cannot be used in a function that returns a value.
// That lets calls stand inside expected values and case tables.
PublicKey pub(const std::string& name) {
  auto k = PublicKey::parse(fixture(name + ".pub"));
  if (!k) throw std::runtime_error("unparsed " + name + ".pub");
  return *k;
}

// ---- private keys ------------------------------------------------------------------------

struct FixtureCase {
  std::string name;
  // Chooses whether kFixturePass is given, and whether the wrong and missing passphrase checks
  // run.
  bool encrypted = false;
  // Chooses which function is asked for the missing passphrase error.
  bool openssh_format = true;
};
// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class OpensshFixtureKeys : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(OpensshFixtureKeys, LoadAsSshKeygenReadsThem) {
  const auto& c = GetParam();
  const std::string text = fixture(c.name);
  // ssh-keygen -y: "<algorithm> <blob>" and, when the file holds one, the comment.
  const auto y = fields(fixture(c.name + ".y"));
  ASSERT_GE(y.size(), 2u);
  // Only the third field is taken, so the comments of these keys have to be single words.
  const std::string comment = y.size() > 2 ? y[2] : "";

  auto loaded =
      key_text_load(text, c.encrypted ? std::optional<std::string_view>(kFixturePass) : std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_TRUE(loaded->key);
  EXPECT_EQ(loaded->public_key.fingerprint(), printed_fingerprint(c.name));
  EXPECT_EQ(loaded->public_key.openssh_line(), y[0] + " " + y[1]);
  EXPECT_EQ(loaded->comment, comment);
  if (!c.encrypted) return;

  // A wrong passphrase must give another kind than a missing one: unreadable here, encrypted
  // below. A caller can then tell "ask for it" from "that one did not work".
  const auto wrong = failure(key_text_load(text, "wrong-pass"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->kind, KeyDecodeError::Kind::unreadable) << wrong->text;
  // For the OpenSSH format the decoder itself is asked; PEM files go through the general loader.
  // Both have to say encrypted.
  const auto none = c.openssh_format ? failure(openssh_key_decode(text, std::nullopt))
                                     : failure(key_text_load(text, std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, KeyDecodeError::Kind::encrypted) << none->text;
}

INSTANTIATE_TEST_SUITE_P(OpensshFixture, OpensshFixtureKeys,
                         ::testing::Values(FixtureCase{"ed25519"}, FixtureCase{"ed25519-enc", true},
                                           FixtureCase{"rsa2048"}, FixtureCase{"rsa4096"},
                                           FixtureCase{"rsa2048-pem", false, false},
                                           FixtureCase{"rsa2048-pem-enc", true, false},
                                           FixtureCase{"rsa2048-pkcs8", false, false},
                                           FixtureCase{"ecdsa256"}, FixtureCase{"ecdsa384"},
                                           FixtureCase{"ecdsa521"}, FixtureCase{"ecdsa256-enc", true}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so rsa2048-pem-enc runs as rsa2048_pem_enc.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// ---- public keys -------------------------------------------------------------------------

TEST(OpensshFixture, PublicLinesHaveTheFingerprintSshKeygenPrinted) {
  // Also covers the two security keys and the CA, which the private key cases above leave out.
  for (const char* name :
       {"ed25519", "ed25519-enc", "rsa2048", "rsa4096", "rsa2048-pem", "rsa2048-pem-enc", "rsa2048-pkcs8",
        "ecdsa256", "ecdsa384", "ecdsa521", "ecdsa256-enc", "sk-ed25519", "sk-ecdsa256", "ca"}) {
    SCOPED_TRACE(name);
    const auto key = PublicKey::parse(fixture(std::string(name) + ".pub"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->fingerprint(), printed_fingerprint(name));
  }
  EXPECT_EQ(pub("sk-ed25519").algorithm, kSkEd25519);
  EXPECT_EQ(pub("sk-ecdsa256").algorithm, kSkEcdsaP256);
}

// ---- certificates ------------------------------------------------------------------------

// The fields the script signs them with.
struct CertCase {
  // subject is the base name of the key the certificate was issued for; its .pub gives the
  // expected public_key.
  std::string file, subject;
  CertType type;
  std::string key_id;
  std::uint64_t serial;
  std::vector<std::string> principals;
  std::uint64_t valid_after, valid_before;
};

TEST(OpensshFixture, CertificatesReadWithTheirFieldsAndVerify) {
  // Unix times in seconds, 315619200 apart: 3653 days, ten years with three leap days.
  constexpr std::uint64_t k2024 = 1704067200, k2034 = 2019686400;
  const std::vector<CertCase> cases = {
      {"ed25519-cert.pub", "ed25519", CertType::user, "fx-user-id", 7, {"alice", "bob"}, k2024, k2034},
      {"rsa2048-cert.pub",
       "rsa2048",
       CertType::host,
       "fx-host-id",
       8,
       {"host.example", "alt.example"},
       k2024,
       kCertForever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto cert = cert_file_read((kDir / c.file).string());
    ASSERT_TRUE(cert) << cert.error();
    EXPECT_EQ(cert->type, c.type);
    EXPECT_EQ(cert->key_id, c.key_id);
    EXPECT_EQ(cert->serial, c.serial);
    EXPECT_EQ(cert->principals, c.principals);
    EXPECT_EQ(cert->valid_after, c.valid_after);
    EXPECT_EQ(cert->valid_before, c.valid_before);
    // The key inside the certificate has to equal the one from the plain .pub, although the
    // certificate's own algorithm name differs.
    EXPECT_EQ(cert->public_key, pub(c.subject));
    EXPECT_EQ(cert->signature_key, pub("ca"));
    EXPECT_TRUE(verify_certificate_signature(*cert));

    // The signature is the blob's last field.
    auto blob = cert->blob;
    // Changes one bit of the signature's own bytes and no length field, so the blob still parses.
    // The parser therefore does not vouch for the signature; a caller has to verify it separately.
    blob.back() ^= 0x01;
    const auto flipped = certificate_parse(blob);
    ASSERT_TRUE(flipped);
    EXPECT_FALSE(verify_certificate_signature(*flipped));
  }
}

// ---- known_hosts -------------------------------------------------------------------------

std::vector<std::string> known_hosts_lines() { return split_lines(fixture("known_hosts")); }

// A host key line of the fixture that ssh-keygen -F finds for its host (the script checks it).
// The program's own file matches bracketed "[host]:port" fields only, port 22 included: the
// hashed lines ssh-keygen -H writes and OpenSSH's bare form for port 22 survive every rewrite
// there but never vouch for a server, so those lines must not match.
struct HostLine {
  // name becomes the test's name, so it may hold only letters, digits and underscores; key is the
  // base name of a fixture key.
  std::string name, host;
  std::uint16_t port;
  std::string key;
  bool matches;
};
void PrintTo(const HostLine& l, std::ostream* os) { *os << l.host << ":" << l.port << " " << l.key; }

class OpensshFixtureKnownHosts : public ::testing::TestWithParam<HostLine> {};

TEST_P(OpensshFixtureKnownHosts, BracketedLinesMatchTheirHost) {
  const auto& l = GetParam();
  // The key passed is the one the line really holds. Where no match is expected, the reason is the
  // form of the line and not a different key.
  const auto r = lookup_in_lines(known_hosts_lines(), l.host, l.port, pub(l.key));
  ASSERT_TRUE(r) << r.error();
  // Compares only match or no match; which other status a skipped line leads to is left open and
  // shown just on failure.
  EXPECT_EQ(r->status == KnownHostLookup::Status::match, l.matches)
      << "status " << static_cast<int>(r->status);
}

// alpha.example has two keys and both must match, so a lookup may not settle on the host's first
// line.
INSTANTIATE_TEST_SUITE_P(OpensshFixture, OpensshFixtureKnownHosts,
                         ::testing::Values(HostLine{"plain", "alpha.example", 2222, "ed25519", true},
                                           HostLine{"plain_second_key", "alpha.example", 2222, "ecdsa256",
                                                    true},
                                           HostLine{"hashed", "beta.example", 2222, "rsa2048", false},
                                           HostLine{"hashed_port_22", "gamma.example", 22, "ecdsa521", false},
                                           HostLine{"plain_port_22", "delta.example", 22, "ecdsa384", false}),
                         [](const auto& info) { return info.param.name; });

TEST(OpensshFixture, KnownHostsMarkerLinesAreNoHostKeysAndTheCaIsRead) {
  const auto lines = known_hosts_lines();
  // The @revoked key is never trusted, and the CA is no host key.
  const auto revoked = lookup_in_lines(lines, "alpha.example", 2222, pub("rsa4096"));
  ASSERT_TRUE(revoked) << revoked.error();
  EXPECT_NE(revoked->status, KnownHostLookup::Status::match);
  const auto entries = parse_known_host_entries(lines);
  for (const auto& e : entries) {
    EXPECT_NE(e.key, pub("rsa4096"));
    EXPECT_NE(e.key, pub("ca"));
  }
  // Guards the loop above: with an empty list it would pass without checking anything.
  EXPECT_NE(std::find(entries.begin(), entries.end(), KnownHostEntry{"alpha.example", 2222, pub("ecdsa256")}),
            entries.end());

  const auto cas = host_cas_in_lines(lines);
  ASSERT_EQ(cas.size(), 1u);
  EXPECT_EQ(cas[0], (HostCaEntry{"*.example", pub("ca"), "fx-ca"}));
  // "*.example" covers beta.example with "beta" for the star. The pattern has to cover the whole
  // name, so beta.example.org below gets no CA.
  EXPECT_EQ(host_cas_for_host_in_lines(lines, "beta.example", 22).size(), 1u);
  EXPECT_TRUE(host_cas_for_host_in_lines(lines, "beta.example.org", 22).empty());
}

}  // namespace
}  // namespace zarn
