/*
 * Checks the decision to accept or refuse the key a server shows, given a known_hosts file, the
 * host, the port and a time. A plain key is judged by the stored lines of its host, and a
 * certificate by the authority lines, with the stored plain key as a second chance. Each case
 * writes its lines to a new file and compares the whole decision, message included. Most
 * certificates are made by running ssh-keygen, which must be installed, and a few are built by
 * hand for contents it does not write. The time is passed in, so no result depends on the clock.
 */
#include "trust/host_key_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keys/cert_fixtures.hpp"
#include "keys/certificate.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::CertBlob;
using test::Keygen;
using test::SodiumCa;

// Built at the first call and then shared by the tests of the process, so a run of the plain key
// tests alone never creates it.
Keygen& keygen() {
  static Keygen k;
  return k;
}

// An accepted decision has no verdict. host_ca holds the fingerprint of the authority that vouched
// for a certificate and stays empty when a stored plain key was the reason, which is how the tests
// tell the two ways apart.
HostKeyDecision accepted(std::optional<std::string> host_ca = std::nullopt) {
  return {true, std::nullopt, host_ca};
}
// Failed carries only a message, while Unknown and Changed also carry the key the server showed.
HostKeyDecision failed(const std::string& message) {
  return {false, HostKeyVerdict{HostKeyVerdict::Failed{message}}, std::nullopt};
}
// Adds the opening words shared by the certificate refusals, so the tables below list only the
// reason itself.
HostKeyDecision refused_cert(const std::string& reason) {
  return failed("Сертифікат сервера не прийнято: " + reason);
}

// Text for failure messages only; the comparison is done on the decision itself. For Changed it
// gives just the number of known fingerprints, so two decisions that differ only in their
// fingerprints read the same here.
std::string describe(const HostKeyDecision& d) {
  std::string s = d.accepted ? "accepted" : "refused";
  if (d.host_ca) s += " by CA " + *d.host_ca;
  if (d.verdict) {
    if (const auto* f = std::get_if<HostKeyVerdict::Failed>(&d.verdict->value)) s += ": " + f->message;
    if (std::holds_alternative<HostKeyVerdict::Unknown>(d.verdict->value)) s += ": unknown";
    if (const auto* c = std::get_if<HostKeyVerdict::Changed>(&d.verdict->value))
      s += ": changed (" + std::to_string(c->known_fingerprints.size()) + " known)";
  }
  return s;
}

// Each call gets its own directory, so no case sees the lines of another. An empty list still
// writes an empty file; a file that doesn't exist is tested apart from this helper.
HostKeyDecision check(const std::vector<std::string>& lines, std::string_view host, std::uint16_t port,
                      const PublicKey& key, std::uint64_t now) {
  test::TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  test::write_file(p, text);
  return check_server_key(p, host, port, key, now);
}

// ---- plain keys --------------------------------------------------------------------------

TEST(CheckServerKey, PlainKeyTable) {
  const PublicKey key = test::ed25519_filled(1);
  const std::string k1 = key.openssh_line(), k2 = test::ed25519_filled(2).openssh_line(),
                    k3 = test::ed25519_filled(3).openssh_line();
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    HostKeyDecision want;
  };
  // Lines for another host or port are passed over, even when damaged. A damaged line of the host
  // itself refuses the connection although a good line follows. When only other keys are stored,
  // their fingerprints are listed in file order: here key 3, then key 2, with the line for "x"
  // left out.
  const std::vector<Case> cases = {
      {"stored", {"[db.example.com]:22 " + k1}, accepted()},
      {"stored with another comment", {"[db.example.com]:22 " + k1 + " from last year"}, accepted()},
      {"nothing stored", {}, {false, HostKeyVerdict{HostKeyVerdict::Unknown{key}}, {}}},
      {"stored for another port",
       {"[db.example.com]:2222 " + k1},
       {false, HostKeyVerdict{HostKeyVerdict::Unknown{key}}, {}}},
      {"an authority does not vouch for a plain key",
       {"@cert-authority *.example.com " + k1},
       {false, HostKeyVerdict{HostKeyVerdict::Unknown{key}}, {}}},
      {"others stored, in file order",
       {"[db.example.com]:22 " + k3, "[x]:22 " + k1, "[db.example.com]:22 " + k2},
       {false,
        HostKeyVerdict{HostKeyVerdict::Changed{
            {test::ed25519_filled(3).fingerprint(), test::ed25519_filled(2).fingerprint()}, key}},
        {}}},
      {"damaged line of the host",
       {"[db.example.com]:22 ssh-ed25519 AAAA", "[db.example.com]:22 " + k1},
       failed("Пошкоджений запис у known_hosts")},
      {"damaged line of another host", {"[x]:22 ssh-ed25519 AAAA", "[db.example.com]:22 " + k1}, accepted()},
      {"not UTF-8", {"# \xff", "[db.example.com]:22 " + k1}, failed("Файл known_hosts не є текстом UTF-8")},
  };
  for (const auto& c : cases) {
    // The host is given in mixed case while the lines are in lower case, so each match here also
    // depends on case being ignored. The time of 1 second after the epoch shows that dates play no
    // part for plain keys.
    const auto got = check(c.lines, "DB.example.com", 22, key, 1);
    EXPECT_EQ(got, c.want) << c.name << ": " << describe(got);
  }
  // A missing file gives the same answer as an empty one: the key is unknown, and nothing has
  // failed.
  test::TempDir dir;
  EXPECT_EQ(check_server_key(dir.path() / "missing", "h", 22, key, 1),
            (HostKeyDecision{false, HostKeyVerdict{HostKeyVerdict::Unknown{key}}, {}}));
}

// ---- host certificates from ssh-keygen ---------------------------------------------------

constexpr std::uint64_t kFrom = 0x65920080;   // 2024-01-01 00:00 UTC
// This second is already outside the validity: a certificate valid until here is accepted up to
// 1735689599 and refused at 1735689600.
constexpr std::uint64_t kUntil = 0x67748580;  // 2025-01-01 00:00 UTC
// Moments in June 2024, November 2023 and February 2025: within the year, before it and after it.
constexpr std::uint64_t kInside = 1719000000, kBefore = 1700000000, kAfter = 1740000000;
// The range for the -V option of ssh-keygen, holding the same two numbers as kFrom and kUntil.
// Hexadecimal values are seconds since the epoch, so the time zone of the machine has no effect,
// as it would have on a written date. Change all of them together.
const std::string kYear = "0x65920080:0x67748580";

// Members are initialised in the order they are declared, and ca_pub is read from the ca file, so
// ca has to stay above it.
struct Fixture {
  fs::path ca = keygen().key("ed25519", "ca");
  fs::path other_ca = keygen().key("ed25519", "other-ca");
  fs::path host_key = keygen().key("ed25519", "host-key");
  PublicKey ca_pub = keygen().public_key(ca);
  // The words after the key are a comment in the file, so each acceptance through this line also
  // shows that such a comment does no harm.
  std::string ca_line(const std::string& patterns) const {
    return "@cert-authority " + patterns + " " + ca_pub.openssh_line() + " our CA";
  }
  // Signs the same host key each time, so the certificates differ only in their options and
  // signer. Without -h in args the result is a user certificate. A null signer means the fixture's
  // own authority.
  PublicKey cert(std::vector<std::string> args, const fs::path* signer = nullptr) const {
    return keygen().sign(signer ? *signer : ca, host_key, "host", args);
  }
};

// When several things are wrong, one reason is reported, and the cases fix which: a user
// certificate comes first, then no authority for the host, then an authority that isn't listed,
// then the dates, then the signature.
TEST(CheckServerKey, CertificateReasonsInOrder) {
  const Fixture f;
  const std::string fp = f.ca_pub.fingerprint();
  // Our fingerprint is the one ssh-keygen shows for the CA.
  ASSERT_NE(test::run_process({"ssh-keygen", "-l", "-f", f.ca.string() + ".pub"}).out.find(fp),
            std::string::npos);

  const auto good = f.cert({"-h", "-n", "db.example.com", "-V", kYear});
  // The signature is the last field of an OpenSSH certificate, so flipping a bit in the final byte
  // spoils it and leaves the names, dates and authority readable.
  auto bad_signature = good;
  bad_signature.blob.back() ^= 0x01;
  const std::string ca_lines = f.ca_line("*.example.com");
  const std::string expired = "строк дії сертифіката сервера минув 2025-01-01 00:00 UTC";

  // The cases fill the fields by position and want stands last, so each case has to spell out
  // host, port and time despite their defaults.
  struct Case {
    std::string name;
    PublicKey key;
    std::vector<std::string> lines;
    std::string host = "db.example.com";
    std::uint16_t port = 22;
    std::uint64_t now = kInside;
    HostKeyDecision want;
  };
  // The start second counts as valid and the end second does not. Messages quote the host as
  // typed, with its leading space and capitals, although matching ignores both. Principals are
  // compared without regard to case but as whole names, so "*.example.com" in a certificate covers
  // nothing but itself, unlike the same text in an authority line. An unknown extension is let
  // through, while an unknown critical option refuses the certificate. An unreadable file is
  // reported as such, without the certificate prefix.
  const std::vector<Case> cases = {
      {"accepted", good, {ca_lines}, "db.example.com", 22, kInside, accepted(fp)},
      {"accepted from the first second", good, {ca_lines}, "db.example.com", 22, kFrom, accepted(fp)},
      {"host as typed", good, {ca_lines}, " DB.Example.com ", 22, kInside, accepted(fp)},
      {"authority for this port only",
       good,
       {f.ca_line("[db.example.com]:2222")},
       "db.example.com",
       2222,
       kInside,
       accepted(fp)},
      {"forever",
       f.cert({"-h", "-n", "db.example.com", "-V", "always:forever"}),
       {ca_lines},
       "db.example.com",
       22,
       kCertForever - 1,
       accepted(fp)},
      {"user certificate",
       f.cert({"-n", "db.example.com", "-V", kYear}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сервер показав сертифікат користувача, а не сервера")},
      {"user certificate without any authority",
       f.cert({"-n", "db.example.com"}),
       {},
       "db.example.com",
       22,
       kInside,
       refused_cert("сервер показав сертифікат користувача, а не сервера")},
      {"no authority for the host",
       good,
       {f.ca_line("*.example.org")},
       "db.example.com",
       22,
       kInside,
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      {"authority for another port",
       good,
       {f.ca_line("[db.example.com]:2222")},
       "db.example.com",
       22,
       kInside,
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      {"host negated",
       good,
       {f.ca_line("*.example.com,!db.example.com")},
       "db.example.com",
       22,
       kInside,
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      {"untrusted authority",
       f.cert({"-h", "-n", "db.example.com", "-V", kYear}, &f.other_ca),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сертифікат підписав центр " + keygen().public_key(f.other_ca).fingerprint() +
                    ", якому Zarn не довіряє для «db.example.com»")},
      {"untrusted wins over expiry",
       f.cert({"-h", "-n", "db.example.com", "-V", kYear}, &f.other_ca),
       {ca_lines},
       " DB.example.com",
       22,
       kAfter,
       refused_cert("сертифікат підписав центр " + keygen().public_key(f.other_ca).fingerprint() +
                    ", якому Zarn не довіряє для « DB.example.com»")},
      {"not yet valid",
       good,
       {ca_lines},
       "db.example.com",
       22,
       kBefore,
       refused_cert("сертифікат ще не дійсний (з 2024-01-01 00:00 UTC) — перевірте годинник комп'ютера")},
      {"valid only from the end of time",
       f.cert({"-h", "-n", "db.example.com", "-V", "0x7fffffffffffffff:forever"}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сертифікат ще не дійсний (з безстроково) — перевірте годинник комп'ютера")},
      {"expired", good, {ca_lines}, "db.example.com", 22, kAfter, refused_cert(expired)},
      {"expired at valid-before", good, {ca_lines}, "db.example.com", 22, kUntil, refused_cert(expired)},
      {"bad signature",
       bad_signature,
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("підпис сертифіката недійсний")},
      {"bad signature and expired",
       bad_signature,
       {ca_lines},
       "db.example.com",
       22,
       kAfter,
       refused_cert(expired)},
      {"bad signature and not yet valid",
       bad_signature,
       {ca_lines},
       "db.example.com",
       22,
       kBefore,
       refused_cert("сертифікат ще не дійсний (з 2024-01-01 00:00 UTC) — перевірте годинник комп'ютера")},
      {"no principals",
       f.cert({"-h", "-V", kYear}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("у сертифікаті не вказано, для яких серверів його видано")},
      {"other principals",
       f.cert({"-h", "-n", "a.example.com,B.example.com", "-V", kYear}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сертифікат видано для a.example.com, B.example.com, а не для «db.example.com»")},
      {"principal in other case",
       f.cert({"-h", "-n", "x.example.com,DB.Example.COM", "-V", kYear}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       accepted(fp)},
      {"wildcard principal is no wildcard",
       f.cert({"-h", "-n", "*.example.com", "-V", kYear}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сертифікат видано для *.example.com, а не для «db.example.com»")},
      {"critical option",
       f.cert({"-h", "-n", "db.example.com", "-V", kYear, "-O", "critical:zz@example.com=1", "-O",
               "critical:aa@example.com"}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("невідома критична опція сертифіката «aa@example.com»")},
      {"extensions are fine",
       f.cert({"-h", "-n", "db.example.com", "-V", kYear, "-O", "extension:x@example.com"}),
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       accepted(fp)},
      {"garbage under a certificate name",
       PublicKey{"ssh-ed25519-cert-v01@openssh.com", test::ed25519_filled(1).blob},
       {ca_lines},
       "db.example.com",
       22,
       kInside,
       refused_cert("сертифікат пошкоджений або має непідтримуваний тип")},
      {"unreadable file",
       good,
       {ca_lines, "# \xff"},
       "db.example.com",
       22,
       kInside,
       failed("Файл known_hosts не є текстом UTF-8")},
  };
  for (const auto& c : cases) {
    const auto got = check(c.lines, c.host, c.port, c.key, c.now);
    EXPECT_EQ(got, c.want) << c.name << ": " << describe(got);
  }
}

// A refused certificate still contains the server's plain key. If that key is stored for this host
// and port, the connection is accepted by it, with no authority named in the decision.
TEST(CheckServerKey, RefusedCertificateFallsBackToItsStoredPlainKey) {
  const Fixture f;
  // The public half of the key that both certificates below wrap, and so the key the second lookup
  // has to find.
  const PublicKey plain = keygen().public_key(f.host_key);
  const std::string stored = "[db.example.com]:22 " + plain.openssh_line() + " trusted by hand";
  const auto expired = f.cert({"-h", "-n", "db.example.com", "-V", kYear});
  // Signed without -V, so it has no end date and is refused for its kind alone.
  const auto user = f.cert({"-n", "db.example.com"});
  struct Case {
    std::string name;
    PublicKey key;
    std::vector<std::string> lines;
    HostKeyDecision want;
  };
  // When the second lookup finds no match, the certificate's own reason stands. Another stored key
  // doesn't turn the answer into Changed, and a damaged line of the host blocks the fallback even
  // though the right key follows it. Most of these cases have no authority line, so their reason
  // is the missing authority and not the expiry.
  const std::vector<Case> cases = {
      {"expired, key stored", expired, {f.ca_line("*"), stored}, accepted()},
      {"no authority, key stored", expired, {stored}, accepted()},
      {"user certificate, key stored", user, {stored}, accepted()},
      {"key stored for another port",
       expired,
       {"[db.example.com]:2222 " + plain.openssh_line()},
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      {"another key stored",
       expired,
       {"[db.example.com]:22 " + test::ed25519_filled(4).openssh_line()},
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      {"damaged line of the host",
       expired,
       {"[db.example.com]:22 ssh-ed25519 AAAA", stored},
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
      // The certificate itself stored as if it were a key is not its key.
      {"certificate stored as a key",
       expired,
       {"[db.example.com]:22 " + expired.openssh_line()},
       refused_cert("для цього сервера не додано довіреного центру сертифікації")},
  };
  for (const auto& c : cases) {
    // The time lies after the end of the year, so in the first case, where the authority line does
    // fit, the certificate is refused for its dates and only the stored key can save it.
    const auto got = check(c.lines, "db.example.com", 22, c.key, kAfter);
    EXPECT_EQ(got, c.want) << c.name << ": " << describe(got);
  }
}

TEST(CheckServerKey, EveryCertificateKindIsAcceptedFromItsAuthority) {
  struct Ca {
    std::string kind, algorithm;
  };
  // An RSA authority can sign with three hash variants, so it appears three times; an empty
  // algorithm leaves the choice to ssh-keygen.
  const std::vector<Ca> cas = {{"ed25519", ""},   {"ecdsa256", ""},        {"ecdsa384", ""},
                               {"ecdsa521", ""},  {"rsa", "rsa-sha2-256"}, {"rsa", "rsa-sha2-512"},
                               {"rsa", "ssh-rsa"}};
  const std::vector<std::string> subjects = {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"};
  // Seven authorities are paired with five kinds of host key, and the remainder wraps the index: i
  // = 5 takes ed25519 again and i = 6 ecdsa256. Each kind of host key is thus signed at least
  // once, though not by each authority.
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const auto ca = keygen().key(cas[i].kind, "kind-ca-" + cas[i].kind);
    const auto subject =
        keygen().key(subjects[i % subjects.size()], "kind-host-" + subjects[i % subjects.size()]);
    std::vector<std::string> args = {"-h", "-n", "db.example.com"};
    // When signing, -t picks the signature algorithm, not the type of a new key.
    if (!cas[i].algorithm.empty()) args.insert(args.end(), {"-t", cas[i].algorithm});
    PublicKey cert = keygen().sign(ca, subject, "kind", args);
    // libssh may name an RSA certificate after the negotiated signature hash.
    if (cert.algorithm == "ssh-rsa-cert-v01@openssh.com")
      cert.algorithm = "rsa-sha2-512-cert-v01@openssh.com";
    const PublicKey ca_pub = keygen().public_key(ca);
    SCOPED_TRACE(cas[i].kind + " " + cas[i].algorithm + " over " + cert.algorithm);
    const std::vector<std::string> lines = {"@cert-authority *.example.com " + ca_pub.openssh_line()};
    // No -V was given, so the certificate has no dates to fail on, and the fingerprint of the
    // authority must come back with the acceptance.
    EXPECT_EQ(check(lines, "db.example.com", 22, cert, kInside), accepted(ca_pub.fingerprint()));
    auto broken = cert;
    // Where the middle byte falls depends on the kinds and sizes of the keys, so the damage may
    // hit a field or the signature. That is why only the refusal is checked and not its message.
    broken.blob[broken.blob.size() / 2] ^= 0x04;  // inside the signed range or the signature
    const auto got = check(lines, "db.example.com", 22, broken, kInside);
    EXPECT_FALSE(got.accepted) << describe(got);
  }
}

// ---- shapes ssh-keygen does not write ----------------------------------------------------

TEST(CheckServerKey, HandBuiltCertificates) {
  const SodiumCa ca;
  const std::vector<std::string> lines = {"@cert-authority * " + ca.key().openssh_line()};
  // Starts from a default CertBlob, lets the case alter its fields and only then builds the key
  // with the authority, so the change is already in place when the certificate is made.
  const auto with = [&](auto change) {
    CertBlob b;
    change(b);
    return b.key(ca);
  };
  struct Case {
    std::string name;
    PublicKey key;
    HostKeyDecision want;
  };
  // The unaltered certificate is accepted, so each refusal after it comes from the one change
  // made. The byte 0xFF can't occur in UTF-8 and is shown as the replacement character, whose
  // bytes are EF BF BD. A trailing dot isn't stripped, so "db.example.com." doesn't cover
  // "db.example.com".
  const std::vector<Case> cases = {
      {"as built", with([](CertBlob&) {}), accepted(ca.key().fingerprint())},
      {"first critical option in sorted order", with([](CertBlob& b) {
         // The options are stored in reverse order, yet the message must name "ab", the smallest
         // and last, so the first one met in the blob is not enough.
         b.critical = {{"zz", "1"}, {"mm", ""}, {"ab", ""}};
       }),
       refused_cert("невідома критична опція сертифіката «ab»")},
      {"principals that are not UTF-8 are shown repaired",
       with([](CertBlob& b) { b.principals = {"a\xff.example.com"}; }),
       refused_cert("сертифікат видано для a\xEF\xBF\xBD.example.com, а не для «db.example.com»")},
      {"a principal with a trailing dot is another name",
       with([](CertBlob& b) { b.principals = {"db.example.com."}; }),
       refused_cert("сертифікат видано для db.example.com., а не для «db.example.com»")},
  };
  for (const auto& c : cases) {
    // The authority line is a bare star, so host matching can't be the cause of a refusal here.
    const auto got = check(lines, "db.example.com", 22, c.key, kInside);
    EXPECT_EQ(got, c.want) << c.name << ": " << describe(got);
  }
}

}  // namespace
}  // namespace zarn
