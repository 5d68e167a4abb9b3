/*
 * Checks certificate parsing, CA signature checks, time texts and the reading of certificate
 * files. Real certificates come from one ssh-keygen helper shared by the whole process, and its
 * listing serves as an independent reading of the same fields. Hand-built blobs cover shapes that
 * tool does not write, with one field changed at a time and the signature made afterwards. Signing
 * a subject again overwrites its -cert.pub file, so a test must take the text, or list the file,
 * before the next signing of that subject.
 */
#include "keys/certificate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keys/cert_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::CertBlob;
using test::Keygen;
using test::SodiumCa;

// Built on first use and kept until the process ends, so tests share keys by name instead of
// generating them again. If the constructor throws because ssh-keygen is absent, the static stays
// unset and the next caller tries again and gets the same message.
Keygen& keygen() {
  static Keygen k;
  return k;
}

// A CA as ssh-keygen signs with it: key kind, -t signature algorithm (or none).
struct CaKind {
  std::string kind;
  std::string algorithm;  // "" for the key's own
  // Gives "ed25519" without an algorithm and "rsa-rsa-sha2-256" with one. The relabelling test
  // looks its CAs up by these strings.
  std::string name() const { return kind + (algorithm.empty() ? "" : "-" + algorithm); }
};

// Tests pick entries by position: 0 is ed25519, 1 is ecdsa256 and 4 is the first RSA row. Add new
// kinds at the end, or those tests will quietly use another CA.
const std::vector<CaKind>& ca_kinds() {
  static const std::vector<CaKind> cas = {
      {"ed25519", ""},         {"ecdsa256", ""},        {"ecdsa384", ""},   {"ecdsa521", ""},
      {"rsa", "rsa-sha2-256"}, {"rsa", "rsa-sha2-512"}, {"rsa", "ssh-rsa"},
  };
  return cas;
}

const std::vector<std::string>& subject_kinds() {
  static const std::vector<std::string> kinds = {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"};
  return kinds;
}

// The file name depends on the kind alone, so the three RSA rows sign with one and the same key
// and differ just in the signature algorithm.
fs::path ca_key(const CaKind& ca) { return keygen().key(ca.kind, "ca-" + ca.kind); }

// When signing, -t picks the CA's signature algorithm and not a key type. Without it the choice is
// left to ssh-keygen, which is enough for CA kinds that have one algorithm.
std::vector<std::string> with_algorithm(const CaKind& ca, std::vector<std::string> args) {
  if (!ca.algorithm.empty()) args.insert(args.end(), {"-t", ca.algorithm});
  return args;
}

// A host certificate for an ed25519 key, signed by `ca`.
Certificate host_cert(const CaKind& ca, const std::string& id = "host-id") {
  const auto subject = keygen().key("ed25519", "subject-ed25519");
  const auto text =
      keygen().sign(ca_key(ca), subject, id, with_algorithm(ca, {"-h", "-n", "db.example.com"}));
  auto cert = certificate_parse(text);
  // Throws instead of using ASSERT_TRUE, because the fatal gtest macros need a function that
  // returns void.
  if (!cert) throw std::runtime_error("ssh-keygen certificate did not parse");
  return *cert;
}

// ---- the listing ssh-keygen -L prints, rebuilt from our fields ----------------------------

std::string kind_text(std::string_view algorithm) {
  // The parsed public key carries the plain algorithm name, without the certificate suffix, so
  // plain names are enough here. An unknown name gives "?", which makes the comparison with the
  // real listing fail.
  if (algorithm == "ssh-ed25519") return "ED25519";
  if (algorithm.starts_with("ecdsa-")) return "ECDSA";
  if (algorithm == "ssh-rsa") return "RSA";
  return "?";
}

// Matches the helper's listing, which is printed with TZ set to UTC. Using gmtime_r keeps the
// result free of the machine's time zone.
std::string utc(std::uint64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm parts{};
  gmtime_r(&tt, &parts);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts);
  return buf;
}

// Zero and kCertForever stand for an open start and an open end, so they must be tested before any
// date is formatted. The window 0x65920080 to 0x67748580 gives "from 2024-01-01T00:00:00 to
// 2025-01-01T00:00:00".
std::string validity(const Certificate& c) {
  if (c.valid_after == 0 && c.valid_before == kCertForever) return "forever";
  if (c.valid_after == 0) return "before " + utc(c.valid_before);
  if (c.valid_before == kCertForever) return "after " + utc(c.valid_after);
  return "from " + utc(c.valid_after) + " to " + utc(c.valid_before);
}

// Option data is itself a length-prefixed string, so the text starts after four bytes: "/bin/true"
// is stored as 13 bytes. Data too short for the prefix gives "?" instead of stepping past its end.
std::string inner_string(const std::vector<unsigned char>& data) {
  if (data.size() < 4) return "?";
  return std::string(data.begin() + 4, data.end());
}

std::string options_text(const std::vector<CertOption>& options, bool critical) {
  if (options.empty()) return " (none)\n";
  static const std::vector<std::string> flags = {"permit-X11-forwarding",  "permit-agent-forwarding",
                                                 "permit-port-forwarding", "permit-pty",
                                                 "permit-user-rc",         "no-touch-required"};
  // The space before the line break is part of what ssh-keygen prints, and the comparison is
  // exact.
  std::string out = " \n";
  for (const auto& o : options) {
    out += "                " + o.name;
    // Where an option stands matters: force-command has a readable value only among the critical
    // options, while source-address is printed the same way in both lists. The empty branch below
    // is for known flags, which print their name and nothing more.
    if ((critical && o.name == "force-command") || o.name == "source-address") {
      out += " " + inner_string(o.data);
    } else if ((!critical && std::find(flags.begin(), flags.end(), o.name) != flags.end()) ||
               (critical && o.name == "verify-required")) {
    } else if (!o.data.empty()) {
      char hex[3];
      out += " UNKNOWN OPTION: ";
      // The buffer holds two digits and the closing NUL. Data of 00 00 00 01 76, the wire form of
      // "v", comes out as "0000000176 (len 5)".
      for (unsigned char b : o.data) std::snprintf(hex, sizeof hex, "%02x", b), out += hex;
      out += " (len " + std::to_string(o.data.size()) + ")";
    } else {
      // An unlisted name with empty data ends up here, as an extension added without a value does.
      out += " UNKNOWN FLAG OPTION";
    }
    out += "\n";
  }
  return out;
}

// Builds the listing from parsed fields alone, so a field read wrongly shows up as a text
// difference. The first line of the real listing is left out, and spaces must match exactly.
std::string listing_of(const Certificate& c) {
  const std::string pad = "        ";
  std::string out;
  out += pad + "Type: " + c.type_name + (c.type == CertType::host ? " host" : " user") + " certificate\n";
  out +=
      pad + "Public key: " + kind_text(c.public_key.algorithm) + "-CERT " + c.public_key.fingerprint() + "\n";
  // The key kind and the signature algorithm are separate facts: an RSA CA prints "RSA" here
  // whichever of its three algorithms it signed with.
  out += pad + "Signing CA: " + kind_text(c.signature_key.algorithm) + " " + c.signature_key.fingerprint() +
         " (using " + c.signature_algorithm + ")\n";
  out += pad + "Key ID: \"" + c.key_id + "\"\n";
  out += pad + "Serial: " + std::to_string(c.serial) + "\n";
  out += pad + "Valid: " + validity(c) + "\n";
  out += pad + "Principals:";
  if (c.principals.empty())
    out += " (none)\n";
  else {
    out += " \n";
    for (const auto& p : c.principals) out += "                " + p + "\n";
  }
  out += pad + "Critical Options:" + options_text(c.critical_options, true);
  out += pad + "Extensions:" + options_text(c.extensions, false);
  return out;
}

// ---- parsing real certificates ----------------------------------------------------------

TEST(CertificateParse, FieldsMatchSshKeygenListingForEveryKeyAndCaKind) {
  // Seven CAs by five subjects make 35 certificates, and the row number varies their options. Even
  // rows are host certificates and each third row is valid forever. As five is odd, a subject
  // changes between host and user from one CA to the next.
  std::size_t row = 0;
  for (const auto& ca : ca_kinds()) {
    for (const auto& subject_kind : subject_kinds()) {
      SCOPED_TRACE("CA " + ca.name() + ", subject " + subject_kind);
      const auto subject = keygen().key(subject_kind, "subject-" + subject_kind);
      const bool host = ++row % 2 == 0;
      // The row was already raised on the line above, so the first serial is 1000003 and the last
      // 35000105. No two rows share a serial, so a certificate left from an earlier row could not
      // match.
      std::vector<std::string> args = {"-z", std::to_string(row * 1000003), "-V",
                                       row % 3 == 0 ? "always:forever" : "0x65920080:0x67748580"};
      if (host) {
        args.insert(args.end(),
                    {"-h", "-n", "db.example.com,DB2.example.com", "-O", "critical:zz@example.com=v"});
      } else {
        args.insert(args.end(), {"-n", "alice,bob", "-O", "force-command=/bin/true", "-O",
                                 "source-address=127.0.0.1/32", "-O", "extension:custom@example.com"});
      }
      const std::string text =
          keygen().sign_text(ca_key(ca), subject, "id of " + subject_kind, with_algorithm(ca, args));
      const auto key = PublicKey::parse(text);
      ASSERT_TRUE(key);
      const auto cert = certificate_parse(*key);
      ASSERT_TRUE(cert);

      const std::string listed = keygen().listing(subject.string() + "-cert.pub");
      // Drops the listing's first line before comparing. With no line break at all, npos + 1 wraps
      // to 0 and the whole text is compared, so an odd output still fails visibly.
      EXPECT_EQ(listed.substr(listed.find('\n') + 1), listing_of(*cert));
      EXPECT_EQ(cert->type_name, key->algorithm);
      EXPECT_EQ(cert->public_key, keygen().public_key(subject));
      EXPECT_EQ(cert->signature_key, keygen().public_key(ca_key(ca)));
      // An RSA CA key is named "ssh-rsa" while its signature may be rsa-sha2-256 or rsa-sha2-512.
      // For the other kinds the two names are equal.
      EXPECT_EQ(cert->signature_algorithm,
                ca.algorithm.empty() ? cert->signature_key.algorithm : ca.algorithm);
      EXPECT_EQ(cert->nonce.size(), 32u);
      EXPECT_EQ(cert->blob, key->blob);
      // The signed range ends right before the signature field, the last of the blob.
      const std::size_t sig_field = 4 + 4 + cert->signature_algorithm.size() + 4 + cert->signature.size();
      EXPECT_EQ(cert->signed_size + sig_field, cert->blob.size());
      EXPECT_TRUE(verify_certificate_signature(*cert));
    }
  }
}

TEST(CertificateParse, KeyAlgorithmNameMustFitTheBlob) {
  const auto rsa = keygen().sign(ca_key(ca_kinds()[0]), keygen().key("rsa", "subject-rsa"), "r", {"-h"});
  const auto ed =
      keygen().sign(ca_key(ca_kinds()[0]), keygen().key("ed25519", "subject-ed25519"), "e", {"-h"});
  struct Case {
    std::string algorithm;
    const PublicKey* key;
    bool ok;
  };
  // One RSA blob is accepted under three certificate names, since the rsa-sha2 names choose a
  // signature algorithm and not another key format. A plain key name is refused even when the key
  // kind is right, and so is a name of another kind.
  const std::vector<Case> cases = {
      {"ssh-rsa-cert-v01@openssh.com", &rsa, true},      {"rsa-sha2-256-cert-v01@openssh.com", &rsa, true},
      {"rsa-sha2-512-cert-v01@openssh.com", &rsa, true}, {"ssh-rsa", &rsa, false},
      {"ssh-ed25519-cert-v01@openssh.com", &rsa, false}, {"ssh-ed25519-cert-v01@openssh.com", &ed, true},
      {"rsa-sha2-512-cert-v01@openssh.com", &ed, false}, {"ssh-ed25519", &ed, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certificate_parse(PublicKey{c.algorithm, c.key->blob}).has_value(), c.ok)
        << c.algorithm << " over " << c.key->algorithm;
  }
  EXPECT_TRUE(is_certificate_algorithm("ecdsa-sha2-nistp521-cert-v01@openssh.com"));
  EXPECT_FALSE(is_certificate_algorithm("ecdsa-sha2-nistp521"));
}

// ---- signatures --------------------------------------------------------------------------

TEST(CertificateSignature, OneChangedByteFailsForEveryCaKind) {
  for (const auto& ca : ca_kinds()) {
    SCOPED_TRACE(ca.name());
    const Certificate good = host_cert(ca, "flip-me");
    ASSERT_TRUE(verify_certificate_signature(good));

    // In the signed range, whatever the byte means.
    const std::size_t n = good.signed_size;
    // Covers both ends and the middle of the range. Byte 40 is the first of the nonce, after a
    // 36-byte type name string and a 4-byte length; n - 40 and n - 1 fall in the CA key. The
    // parsed fields of the copy stay as they were, so the check must work from the blob to notice.
    for (std::size_t at : {std::size_t{0}, std::size_t{40}, n / 2, n - 40, n - 1}) {
      Certificate c = good;
      c.blob[at] ^= 0x01;
      EXPECT_FALSE(verify_certificate_signature(c)) << "signed byte " << at;
    }
    // The same through a fresh parse of a blob whose key id was changed.
    {
      // The replacement has the same length, so the blob still parses and the new id is readable.
      // Parsing alone does not reveal the change; the signature check has to.
      auto blob = good.blob;
      const std::string_view id = "flip-me";
      const auto at = std::search(blob.begin(), blob.end(), id.begin(), id.end());
      ASSERT_NE(at, blob.end());
      *at = 'F';
      const auto changed = certificate_parse(blob);
      ASSERT_TRUE(changed);
      EXPECT_EQ(changed->key_id, "Flip-me");
      EXPECT_FALSE(verify_certificate_signature(*changed));
    }
    // In the signature itself.
    for (std::size_t at : {std::size_t{0}, good.signature.size() / 2, good.signature.size() - 1}) {
      // For an ECDSA CA the first signature byte is the top of a length, so this flip also claims
      // more than 2 GiB of data. The check has to return false there, without reading that far.
      Certificate c = good;
      c.signature[at] ^= 0x80;
      EXPECT_FALSE(verify_certificate_signature(c)) << "signature byte " << at;
    }
    Certificate cut = good;
    cut.signature.pop_back();
    EXPECT_FALSE(verify_certificate_signature(cut));
  }
}

TEST(CertificateSignature, AlgorithmMustFitTheCaKey) {
  // Signs a new certificate for the CA with this name. A misspelt name in the table throws, so a
  // case cannot pass by being skipped.
  const auto by_name = [](const std::string& name) {
    for (const auto& ca : ca_kinds())
      if (ca.name() == name) return host_cert(ca);
    throw std::invalid_argument(name);
  };
  struct Case {
    std::string ca;
    std::string relabelled;
  };
  // The algorithm name sits in the signature field, outside the signed bytes, so a changed label
  // leaves the signed data intact. The cases cover another key family, another curve and another
  // RSA hash; for each, the signature was good before the label changed.
  const std::vector<Case> cases = {
      {"ed25519", "ssh-rsa"},
      {"ed25519", "ecdsa-sha2-nistp256"},
      {"ecdsa256", "ecdsa-sha2-nistp384"},
      {"ecdsa384", "ecdsa-sha2-nistp256"},
      {"ecdsa521", "ssh-ed25519"},
      {"rsa-rsa-sha2-512", "rsa-sha2-256"},
      {"rsa-rsa-sha2-512", "ssh-rsa"},
      {"rsa-rsa-sha2-256", "rsa-sha2-512"},
      {"rsa-ssh-rsa", "rsa-sha2-256"},
      {"rsa-rsa-sha2-256", "ssh-ed25519"},
  };
  for (const auto& c : cases) {
    Certificate cert = by_name(c.ca);
    ASSERT_TRUE(verify_certificate_signature(cert));
    cert.signature_algorithm = c.relabelled;
    EXPECT_FALSE(verify_certificate_signature(cert)) << c.ca << " as " << c.relabelled;
  }
  // Another CA of the same kind did not sign it.
  Certificate cert = host_cert(ca_kinds()[1]);
  // Only the parsed key is replaced and the blob still names the real CA, so this shows that the
  // check uses signature_key.
  cert.signature_key = keygen().public_key(keygen().key("ecdsa256", "other-ecdsa256"));
  EXPECT_FALSE(verify_certificate_signature(cert));
}

// ---- malformed blobs ---------------------------------------------------------------------

std::vector<unsigned char> mpint(std::vector<unsigned char> bytes) {
  // Writes the bytes just as given, with a length and no tidying, so that zero, negative and
  // padded numbers can be built on purpose.
  std::vector<unsigned char> out;
  test::put_bytes(out, bytes);
  return out;
}

std::vector<unsigned char> rsa_fields(std::size_t modulus_bits,
                                      std::vector<unsigned char> e = {0x01, 0x00, 0x01}) {
  std::vector<unsigned char> n((modulus_bits + 7) / 8, 0xC5);
  // Sets the top byte so that the bit count is exact: 1024 gives 0xFF, 1023 gives 0x7F and 16385
  // gives 0x01 in front of 2048 more bytes.
  n[0] = static_cast<unsigned char>(0xFF >> ((8 - modulus_bits % 8) % 8));
  // A set top bit would make the number negative, so a zero byte goes in front. The 1024-bit
  // modulus therefore takes 129 bytes and the 1023-bit one 128.
  if (n[0] & 0x80) n.insert(n.begin(), 0x00);
  // The exponent comes before the modulus in an ssh RSA key, so the order matters.
  auto out = mpint(std::move(e));
  const auto m = mpint(n);
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

// `point` counts the prefix byte as well as both coordinates: 65 for P-256, 97 for P-384 and 133
// for P-521. It must be at least 1, because the prefix is written over the first byte.
std::vector<unsigned char> ecdsa_fields(std::string_view curve, std::size_t point,
                                        unsigned char prefix = 0x04) {
  std::vector<unsigned char> out = test::wire_string(curve);
  std::vector<unsigned char> q(point, 0x22);
  q[0] = prefix;
  test::put_bytes(out, q);
  return out;
}

TEST(CertificateParse, RefusesMalformedBlobs) {
  const SodiumCa ca;
  struct Case {
    std::string name;
    std::function<void(CertBlob&)> change;
    bool ok;
  };
  // Two CA key values that the cases capture by reference, so they must outlive the table: a whole
  // certificate, and a good key with one byte too many.
  std::vector<unsigned char> nested_cert = CertBlob{}.build(ca);
  std::vector<unsigned char> ca_plus = ca.key().blob;
  ca_plus.push_back(0);
  // build() signs after the change is made, so, apart from the cases that replace or follow the
  // signature, the signature matches the altered fields. A refusal then comes from the shape of
  // the blob and not from a bad signature.
  const std::vector<Case> cases = {
      {"as built", [](CertBlob&) {}, true},
      {"user type", [](CertBlob& b) { b.type = 1; }, true},
      {"type 0", [](CertBlob& b) { b.type = 0; }, false},
      {"type 3", [](CertBlob& b) { b.type = 3; }, false},
      {"dss certificate", [](CertBlob& b) { b.type_name = "ssh-dss-cert-v01@openssh.com"; }, false},
      {"security-key certificate", [](CertBlob& b) { b.type_name = "sk-ssh-ed25519-cert-v01@openssh.com"; },
       false},
      {"plain key name", [](CertBlob& b) { b.type_name = "ssh-ed25519"; }, false},
      {"empty nonce", [](CertBlob& b) { b.nonce.clear(); }, true},
      {"ed25519 key of 31 bytes", [](CertBlob& b) { b.key_fields = test::wire_string(std::string(31, 'k')); },
       false},
      {"ed25519 key of 33 bytes", [](CertBlob& b) { b.key_fields = test::wire_string(std::string(33, 'k')); },
       false},
      {"ecdsa p256",
       [](CertBlob& b) {
         b.type_name = "ecdsa-sha2-nistp256-cert-v01@openssh.com";
         b.key_fields = ecdsa_fields("nistp256", 65);
       },
       true},
      {"ecdsa p256 naming the p384 curve",
       [](CertBlob& b) {
         // The point length is right for P-256, which leaves the curve name as the one thing that
         // disagrees with the type.
         b.type_name = "ecdsa-sha2-nistp256-cert-v01@openssh.com";
         b.key_fields = ecdsa_fields("nistp384", 65);
       },
       false},
      {"ecdsa p521 point one byte short",
       [](CertBlob& b) {
         // A P-521 coordinate takes 66 bytes, so a full point is 1 + 2 * 66 = 133.
         b.type_name = "ecdsa-sha2-nistp521-cert-v01@openssh.com";
         b.key_fields = ecdsa_fields("nistp521", 132);
       },
       false},
      {"ecdsa compressed point",
       [](CertBlob& b) {
         // Keeps the full 97-byte length so that the 0x02 prefix is the sole difference from an
         // accepted form.
         b.type_name = "ecdsa-sha2-nistp384-cert-v01@openssh.com";
         b.key_fields = ecdsa_fields("nistp384", 97, 0x02);
       },
       false},
      {"rsa 1024 bits",
       [](CertBlob& b) {
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(1024);
       },
       true},
      {"rsa 1023 bits",
       [](CertBlob& b) {
         // One bit under the accepted 1024, yet still 128 bytes of modulus. Counting bytes would
         // not tell the two apart; the bits have to be counted.
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(1023);
       },
       false},
      {"rsa 16385 bits",
       [](CertBlob& b) {
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(16385);
       },
       false},
      {"rsa exponent zero",
       [](CertBlob& b) {
         // An mpint with no bytes is zero.
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(2048, {});
       },
       false},
      {"rsa exponent negative",
       [](CertBlob& b) {
         // The top bit of 0x81 is set and no zero byte precedes it, so it reads as a negative
         // number.
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(2048, {0x81});
       },
       false},
      {"rsa exponent with a needless zero byte",
       [](CertBlob& b) {
         // This is 65537 with a zero in front that its top bit does not call for. The shortest
         // form is required, so that a number has a single encoding.
         b.type_name = "ssh-rsa-cert-v01@openssh.com";
         b.key_fields = rsa_fields(2048, {0x00, 0x01, 0x00, 0x01});
       },
       false},
      {"no principals", [](CertBlob& b) { b.principals.clear(); }, true},
      {"256 principals", [](CertBlob& b) { b.principals.assign(256, "p"); }, true},
      {"257 principals", [](CertBlob& b) { b.principals.assign(257, "p"); }, false},
      {"principal with NUL", [](CertBlob& b) { b.principals = {std::string("a\0b", 3)}; }, false},
      {"key id with NUL", [](CertBlob& b) { b.key_id = std::string("a\0b", 3); }, false},
      {"principal list cut inside a string",
       [](CertBlob& b) {
         // The name still claims 14 bytes but 13 follow. The list's own outer length is correct,
         // so the fault lies inside the list.
         auto raw = test::wire_string("db.example.com");
         raw.resize(raw.size() - 1);
         b.principals_raw = raw;
       },
       false},
      {"principal list with a stray byte",
       [](CertBlob& b) {
         // One byte is left after the name, too few for another length, and it must not be
         // ignored.
         auto raw = test::wire_string("db.example.com");
         raw.push_back(0);
         b.principals_raw = raw;
       },
       false},
      {"critical options unsorted",
       [](CertBlob& b) {
         b.critical = {{"zz", "1"}, {"aa", ""}};
       },
       true},
      {"critical option name without data",
       [](CertBlob& b) { b.critical_raw = test::wire_string("force-command"); }, false},
      {"reserved field used",
       [](CertBlob& b) {
         // Content in the reserved field is accepted, so later use of that field does not make a
         // certificate unreadable.
         b.reserved = {1, 2, 3};
       },
       true},
      {"CA key is a certificate", [&](CertBlob& b) { b.ca_key = nested_cert; }, false},
      {"CA key with a trailing byte", [&](CertBlob& b) { b.ca_key = ca_plus; }, false},
      {"CA key of an unknown kind",
       [](CertBlob& b) {
         auto k = test::wire_string("ssh-foo");
         test::put_string(k, "material");
         b.ca_key = k;
       },
       false},
      {"signature with a trailing byte",
       [](CertBlob& b) {
         // The stray byte is inside the signature field, whose outer length counts it: 4 + 11 + 4
         // + 64 + 1 = 84. The last case puts its byte after the field instead.
         auto s = test::wire_string("ssh-ed25519");
         test::put_bytes(s, std::vector<unsigned char>(64, 1));
         s.push_back(0);
         b.signature_raw = s;
       },
       false},
      {"signature without its bytes", [](CertBlob& b) { b.signature_raw = test::wire_string("ssh-ed25519"); },
       false},
      {"byte after the signature", [](CertBlob& b) { b.trailing = {0}; }, false},
  };
  for (const auto& c : cases) {
    // Starts again from the defaults for each case, so changes do not add up.
    CertBlob b;
    c.change(b);
    const auto blob = b.build(ca);
    const auto cert = certificate_parse(blob);
    EXPECT_EQ(cert.has_value(), c.ok) << c.name;
    if (cert && c.name == "as built") {
      EXPECT_TRUE(verify_certificate_signature(*cert));
      EXPECT_EQ(cert->signature_key, ca.key());
    }
  }
}

TEST(CertificateParse, RefusesEveryTruncationAndHugeLengths) {
  // An ed25519 CA, an RSA CA and a hand-built blob, which gives different field lengths and so
  // different places to cut.
  const std::vector<std::vector<unsigned char>> blobs = {
      host_cert(ca_kinds()[0]).blob, host_cert(ca_kinds()[4]).blob, CertBlob{}.build(SodiumCa{})};
  for (const auto& blob : blobs) {
    ASSERT_TRUE(certificate_parse(blob));
    // Starts at 0, the empty input, and stops one byte short of the whole blob, which was just
    // shown to parse.
    for (std::size_t n = 0; n < blob.size(); ++n)
      EXPECT_FALSE(certificate_parse(std::span(blob).first(n))) << "cut at " << n;
    // Each 4-byte window read as a length set to huge values.
    for (std::size_t at = 0; at + 4 <= blob.size(); at += 4) {
      // The first value overflows 32-bit offset sums, the second is the largest signed 32-bit
      // number, and the blob's own size is slightly more than what can follow any length field.
      for (std::uint32_t len : {0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<std::uint32_t>(blob.size())}) {
        auto b = blob;
        // Writes the length high byte first, as the wire format does. The parse result is ignored
        // because a window inside the nonce, for example, can still leave a readable certificate.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(len >> (24 - 8 * i));
        (void)certificate_parse(b);  // must simply not crash or over-read
      }
    }
  }
}

// ---- times -------------------------------------------------------------------------------

TEST(CertTimeText, DatesUpToYear9999ThenDigitsThenForever) {
  // Seconds are cut off and not rounded, so 59 still shows 00:00. Dates end with the last second
  // of 9999, and the next second is shown as digits. From 2^63 - 1 up the text means forever,
  // while 2^63 - 2 is still a number.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1970-01-01 00:00 UTC"},
      {59, "1970-01-01 00:00 UTC"},
      {951782400, "2000-02-29 00:00 UTC"},
      {1704067199, "2023-12-31 23:59 UTC"},
      {1709164800, "2024-02-29 00:00 UTC"},
      {4102444800, "2100-01-01 00:00 UTC"},
      {253402300799, "9999-12-31 23:59 UTC"},
      {253402300800, "253402300800"},
      {9223372036854775806u, "9223372036854775806"},
      {9223372036854775807u, "безстроково"},
      {kCertForever, "безстроково"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(cert_time_text(t), want) << t;
}

// ---- certificate files -------------------------------------------------------------------

TEST(CertPathForKey, GivenPathElseRegularFileBesideTheKey) {
  test::TempDir dir;
  const std::string key = (dir.path() / "id").string();
  const std::string folder_key = (dir.path() / "dirkey").string();
  const std::string link_key = (dir.path() / "linkkey").string();
  // The content does not matter, since the lookup goes by the kind of file. The key files
  // themselves are not created either.
  test::write_file(key + "-cert.pub", "x");
  fs::create_directory(folder_key + "-cert.pub");
  // The link points to a good regular file and is still passed over, so the lookup must judge the
  // link itself and not its target.
  fs::create_symlink(key + "-cert.pub", link_key + "-cert.pub");

  EXPECT_EQ(cert_path_for_key(key, "/elsewhere/c.pub"), "/elsewhere/c.pub");  // not checked on disk
  EXPECT_EQ(cert_path_for_key(key, ""), key + "-cert.pub");
  EXPECT_EQ(cert_path_for_key(folder_key, ""), std::nullopt);
  EXPECT_EQ(cert_path_for_key(link_key, ""), std::nullopt);
  EXPECT_EQ(cert_path_for_key((dir.path() / "none").string(), ""), std::nullopt);
}

TEST(CertFileRead, MessagesForEachFailure) {
  test::TempDir dir;
  const auto subject = keygen().key("ed25519", "subject-ed25519");
  const std::string cert_text = keygen().sign_text(ca_key(ca_kinds()[0]), subject, "file", {});
  const auto p = [&](const std::string& name) { return (dir.path() / name).string(); };
  // Blank space around the line has to be tolerated.
  test::write_file(p("good"), "\n  " + cert_text + "  \n");
  test::write_file(p("big"), std::string(65537, ' '));
  // Padded to exactly 65536 bytes, which still reads, while the 65537 bytes above do not. Together
  // they fix the limit as inclusive.
  test::write_file(p("exactly-max"), cert_text + std::string(65536 - cert_text.size(), ' '));
  // 0xE9 followed by a line break is not valid UTF-8. The encoding error must come before any
  // complaint about the certificate.
  test::write_file(p("latin1"), "ssh-ed25519-cert-v01@openssh.com AAAA \xE9\n");
  test::write_file(p("plain"), test::read_file(subject.string() + ".pub"));
  test::write_file(p("junk"), "ssh-ed25519-cert-v01@openssh.com AAAAC3NzaC1lZDI1NTE5\n");
  fs::create_directory(p("folder"));
  // An ordinary open of a FIFO waits for a writer, and none comes here, so a blocking read would
  // hang the test.
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  // Security-key public keys with the points of real keys, certified by the real ssh-keygen.
  const auto point_of = [](const PublicKey& k, std::size_t skip) {
    return std::vector<unsigned char>(k.blob.begin() + static_cast<std::ptrdiff_t>(skip), k.blob.end());
  };
  // Writes a public key as type, key fields and the application string "ssh:", in that order.
  // Signing needs just the .pub file, so no security key or private part is required. The
  // certificate is copied to its own name for the table below.
  auto sk_cert = [&](const std::string& name, const std::string& type, std::vector<unsigned char> fields) {
    std::vector<unsigned char> blob = test::wire_string(type);
    blob.insert(blob.end(), fields.begin(), fields.end());
    test::put_string(blob, "ssh:");
    test::write_file(p(name) + ".pub", type + " " + base64_encode(blob) + " " + name + "\n");
    test::write_file(p(name + "-as-cert"),
                     keygen().sign_text(ca_key(ca_kinds()[0]), p(name), "sk", {"-n", "u"}));
  };
  // The ed25519 point after its name; the ecdsa curve and point after the name.
  sk_cert("sk-ed", "sk-ssh-ed25519@openssh.com", point_of(keygen().public_key(subject), 4 + 11));
  // Skips the length and the 19 characters of "ecdsa-sha2-nistp256", leaving the curve and the
  // point, which a security-key blob holds in the same order.
  sk_cert("sk-ec", "sk-ecdsa-sha2-nistp256@openssh.com",
          point_of(keygen().public_key(keygen().key("ecdsa256", "subject-ecdsa256")), 4 + 19));
  // The same name over a body that is no certificate at all.
  test::write_file(p("sk-junk"), "sk-ssh-ed25519-cert-v01@openssh.com " +
                                     base64_encode(test::wire_string("sk-ssh-ed25519-cert-v01@openssh.com")) +
                                     "\n");

  const std::string not_cert = "Це не сертифікат SSH (очікується файл *-cert.pub від ssh-keygen -s)";
  // Given for real security-key certificates. The sk-junk case has the same type name over an
  // empty body and must get the general message, so the name alone does not decide.
  const std::string sk_unsupported = "Сертифікати ключів безпеки FIDO2 не підтримуються";
  struct Case {
    std::string path;
    std::string error;  // "" when it reads
  };
  const std::vector<Case> cases = {
      {p("good"), ""},
      {p("exactly-max"), ""},
      {p("missing"), "Файл сертифіката не знайдено: " + p("missing")},
      {p("big"), "Це не схоже на сертифікат SSH (файл завеликий)"},
      {p("latin1"), "Не вдалося прочитати сертифікат: файл не є текстом UTF-8"},
      {p("folder"), "Не вдалося прочитати сертифікат: Is a directory"},
      {p("fifo"), not_cert},  // read without waiting for a writer: empty
      {p("plain"), not_cert},
      {p("junk"), not_cert},
      {p("sk-ed-as-cert"), sk_unsupported},
      {p("sk-ec-as-cert"), sk_unsupported},
      {p("sk-junk"), not_cert},
  };
  for (const auto& c : cases) {
    const auto got = cert_file_read(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      // Both readable files hold the same certificate, so one expected key serves for both.
      EXPECT_EQ(got->public_key, keygen().public_key(subject));
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.error) << c.path;
    }
  }
}

// ---- the user certificate of a key sign-in ------------------------------------------------

TEST(UserCertCheck, OffersOnlyAUserCertificateOfThisKeyValidNow) {
  test::TempDir dir;
  const auto ca = ca_key(ca_kinds()[0]);
  const auto key = keygen().key("ed25519", "user-key");
  const auto other = keygen().key("ed25519", "other-key");
  const PublicKey pub = keygen().public_key(key);
  // Signing rewrites the one -cert.pub file beside the subject, so the text is saved under a name
  // of its own before the next signing.
  const auto write_cert = [&](const std::string& name, const fs::path& subject,
                              std::vector<std::string> args) {
    const auto path = (dir.path() / name).string();
    test::write_file(path, keygen().sign_text(ca, subject, name, args));
    return path;
  };
  // 2024-01-01 .. 2025-01-01
  const std::string year = "0x65920080:0x67748580";
  const std::uint64_t inside = 1719000000, before = 1700000000, after = 1740000000;
  const auto user = write_cert("user", key, {"-n", "alice", "-V", year});
  const auto host = write_cert("host", key, {"-h", "-V", year});
  const auto other_cert = write_cert("other", other, {"-V", year});
  // This signing leaves the forever certificate beside the key. The write below puts the one-year
  // certificate back, which the "beside the key" case relies on.
  const auto forever = write_cert("forever", key, {"-V", "always:forever"});
  // The file beside the key, found without a certificate path.
  test::write_file(key.string() + "-cert.pub", test::read_file(user));

  // A row describes one of three results: `offered` means a Certificate, a `problem` text means a
  // CertProblem, and neither means that there is nothing to offer and nothing to report.
  struct Case {
    std::string name;
    std::string key_path, cert_path;
    std::uint64_t now;
    std::string problem;  // "" with `offered`
    bool offered;
  };
  // The start of the window is inclusive and the end exclusive: 0x65920080 is accepted and
  // 0x67748580 has already expired. With a given path the key path may not exist at all, since the
  // match is made against `pub`. A missing file is an error when its path was given, but no
  // problem when it was merely looked for beside the key.
  const std::vector<Case> cases = {
      {"no certificate", (dir.path() / "lonely").string(), "", inside, "", false},
      {"beside the key", key.string(), "", inside, "", true},
      {"given path", "/no/such/key", user, inside, "", true},
      {"unreadable", key.string(), (dir.path() / "missing").string(), inside,
       "Файл сертифіката не знайдено: " + (dir.path() / "missing").string(), false},
      {"host certificate", key.string(), host, inside, "Файл — сертифікат сервера, а не користувача", false},
      {"another key's", key.string(), other_cert, inside,
       "Сертифікат виданий для іншого ключа — перевірте, що файл сертифіката від цього ключа", false},
      {"not yet valid", key.string(), user, before,
       "Сертифікат ще не дійсний (з 2024-01-01 00:00 UTC) — перевірте годинник комп'ютера", false},
      {"valid from the first second", key.string(), user, 0x65920080, "", true},
      {"expired at valid-before", key.string(), user, 0x67748580,
       "Строк дії сертифіката минув 2025-01-01 00:00 UTC — отримайте новий у свого центру сертифікації",
       false},
      {"expired later", key.string(), user, after,
       "Строк дії сертифіката минув 2025-01-01 00:00 UTC — отримайте новий у свого центру сертифікації",
       false},
      {"forever at the end of time", key.string(), forever, kCertForever - 1, "", true},
  };
  for (const auto& c : cases) {
    const auto got = user_cert_check(c.key_path, c.cert_path, pub, c.now);
    if (c.offered) {
      ASSERT_TRUE(std::holds_alternative<Certificate>(got)) << c.name;
      EXPECT_EQ(std::get<Certificate>(got).public_key, pub) << c.name;
    } else if (c.problem.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(got)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<CertProblem>(got)) << c.name;
      EXPECT_EQ(std::get<CertProblem>(got).text, c.problem) << c.name;
    }
  }
}

}  // namespace
}  // namespace zarn
