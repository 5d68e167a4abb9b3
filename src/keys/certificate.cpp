/*
 * Reads OpenSSH certificates from their binary form or from a file, checks the CA's signature on
 * them, and decides whether a certificate fits a given user key at a given time. Parsing is
 * strict: a field that is malformed, left over or of an unsupported kind rejects the whole
 * certificate. It covers form only; the signature is a separate call,
 * verify_certificate_signature, which works on the exact bytes kept by the parse. user_cert_check
 * is the file path through it all: find the file, read and parse it, then compare type, key and
 * validity.
 */
#include "keys/certificate.hpp"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/known_folders.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using wire::Bytes;
constexpr auto kShortest = wire::Reader::Form::shortest;

constexpr std::uint32_t kMaxPrincipals = 256;  // as OpenSSH
constexpr std::size_t kMinRsaBits = 1024, kMaxRsaBits = 16384;
constexpr std::size_t kMaxCertFile = 65536;

enum class Family { ed25519, ecdsa, rsa };

struct KeyKind {
  Family family;
  std::string_view plain;  // key algorithm
  std::string_view cert;   // its certificate form
  std::string_view curve;  // ecdsa: the curve name inside the key, OpenSSL's name, the hash
  const char* ossl_group;
  const char* digest;
  // An uncompressed point is one marker byte and two coordinates, so P-256 takes 1 + 2 * 32 = 65
  // and P-521 takes 1 + 2 * 66 = 133. Unused for RSA, whose size is checked in bits.
  std::size_t point;          // bytes of the Ed25519 key or the uncompressed EC point
  bool security_key = false;  // read so it can be named, never used: an application follows the key
};

// Both lookups and the field reader are driven by this table. The security key rows are found only
// by kind_by_cert when it is asked for them.
constexpr std::array<KeyKind, 7> kKinds{{
    {Family::ed25519, "ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com", {}, nullptr, nullptr, 32},
    {Family::ecdsa, "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256-cert-v01@openssh.com", "nistp256", "P-256",
     "SHA256", 65},
    {Family::ecdsa, "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384-cert-v01@openssh.com", "nistp384", "P-384",
     "SHA384", 97},
    {Family::ecdsa, "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521-cert-v01@openssh.com", "nistp521", "P-521",
     "SHA512", 133},
    {Family::rsa, "ssh-rsa", "ssh-rsa-cert-v01@openssh.com", {}, nullptr, nullptr, 0},
    {Family::ed25519,
     "sk-ssh-ed25519@openssh.com",
     "sk-ssh-ed25519-cert-v01@openssh.com",
     {},
     nullptr,
     nullptr,
     32,
     true},
    {Family::ecdsa, "sk-ecdsa-sha2-nistp256@openssh.com", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
     "nistp256", "P-256", "SHA256", 65, true},
}};

// Certified keys and CA keys are of the supported kinds only.
const KeyKind* kind_by_plain(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.plain == name && !k.security_key) return &k;
  return nullptr;
}

const KeyKind* kind_by_cert(std::string_view name, bool with_security_keys = false) {
  for (const auto& k : kKinds)
    if (k.cert == name && (with_security_keys || !k.security_key)) return &k;
  return nullptr;
}

// Leading zero bytes do not count: 00 80 00 is 1 * 8 + 8 = 16 bits. Zero has 0 bits.
std::size_t mpint_bits(Bytes m) {
  while (!m.empty() && m.front() == 0) m = m.subspan(1);
  return m.empty() ? 0 : (m.size() - 1) * 8 + std::bit_width(unsigned{m.front()});
}

// The key material after the algorithm name, the same in a plain key and a certificate.
struct KeyFields {
  // These are views into the blob being read, which must outlive them.
  Bytes point;  // Ed25519 key or EC point
  Bytes e, n;   // RSA
};

// Leaves the reader just behind the key fields; parse_certificate relies on that position to cut
// them out of the blob.
bool read_key_fields(wire::Reader& w, const KeyKind& kind, KeyFields& out) {
  std::string application;
  switch (kind.family) {
    case Family::ed25519:
      // A security key carries one more string, the application. It has to be read, or the fields
      // after it would be taken from the wrong place.
      return w.bytes(out.point) && out.point.size() == kind.point &&
             (!kind.security_key || w.text(application));
    case Family::ecdsa: {
      std::string curve;
      // The size is compared before the first byte is touched, and 0x04 marks an uncompressed
      // point, the only form accepted.
      return w.text(curve) && curve == kind.curve && w.bytes(out.point) && out.point.size() == kind.point &&
             out.point[0] == 0x04 && (!kind.security_key || w.text(application));
    }
    case Family::rsa: {
      // A zero mpint is empty, so this also refuses an exponent of zero.
      if (!w.mpint(out.e, kShortest) || !w.mpint(out.n, kShortest) || out.e.empty()) return false;
      const std::size_t bits = mpint_bits(out.n);
      return bits >= kMinRsaBits && bits <= kMaxRsaBits;
    }
  }
  return false;
}

// A plain public key blob of a supported kind, nothing after it.
bool read_plain_key(Bytes blob, const KeyKind*& kind, KeyFields& fields) {
  wire::Reader w(blob);
  std::string name;
  // A certificate name is not among the plain names, so a certificate cannot itself serve as the
  // CA key.
  if (!w.text(name) || !(kind = kind_by_plain(name))) return false;
  return read_key_fields(w, *kind, fields) && w.done();
}

// "string name, string data" pairs filling the whole field.
bool read_options(Bytes field, std::vector<CertOption>& out) {
  wire::Reader w(field);
  // An empty field is valid and gives an empty list. Option data stays undecoded, in the order
  // found.
  while (!w.done()) {
    CertOption o;
    Bytes data;
    if (!w.text(o.name) || !w.bytes(data)) return false;
    o.data.assign(data.begin(), data.end());
    out.push_back(std::move(o));
  }
  return true;
}

bool read_principals(Bytes field, std::vector<std::string>& out) {
  wire::Reader w(field);
  while (!w.done()) {
    // Tested before reading on, so a 257th principal fails the parse instead of being cut off.
    if (out.size() >= kMaxPrincipals) return false;
    std::string p;
    if (!w.text(p)) return false;
    out.push_back(std::move(p));
  }
  return true;
}

// ---- signatures --------------------------------------------------------------------------

struct PkeyFree {
  // This and the deleters below give each OpenSSL object one owner, so the early returns further
  // down release everything.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_from(Bytes b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Borrows the builder, which the caller still frees. Any failure gives an empty key, which callers
// must test before use.
Pkey pkey_from(const char* type, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return {};
  return Pkey(key);
}

Pkey ec_key(const KeyKind& kind, Bytes point) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kind.ossl_group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
    return {};
  return pkey_from("EC", bld.get());
}

Pkey rsa_key(Bytes e, Bytes n) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  // The builder keeps only pointers to these numbers until the parameters are made, so they must
  // live until pkey_from has done that.
  const Bn bn_e = bn_from(e), bn_n = bn_from(n);
  if (!bld || !bn_e || !bn_n || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
    return {};
  return pkey_from("RSA", bld.get());
}

bool evp_verify(EVP_PKEY* key, const char* digest, Bytes sig, Bytes data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // OpenSSL can return negative values for errors, so only exactly 1 counts as verified. For RSA
  // keys the default padding is PKCS #1 v1.5, the one SSH uses.
  return md && EVP_DigestVerifyInit_ex(md.get(), nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
         EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// SSH's "mpint r, mpint s" to the DER form OpenSSL verifies.
std::optional<std::vector<unsigned char>> ecdsa_der(Bytes blob) {
  wire::Reader w(blob);
  Bytes r, s;
  if (!w.mpint(r, kShortest) || !w.mpint(s, kShortest) || !w.done()) return std::nullopt;
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  Bn bn_r = bn_from(r), bn_s = bn_from(s);
  // ECDSA_SIG_set0 takes the numbers over only when it succeeds. Releasing them earlier would leak
  // on failure; not releasing them afterwards would free them twice.
  if (!sig || !bn_r || !bn_s || ECDSA_SIG_set0(sig.get(), bn_r.get(), bn_s.get()) != 1) return std::nullopt;
  (void)bn_r.release();  // owned by sig now
  (void)bn_s.release();
  // The first call only measures; the second writes.
  const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return std::nullopt;
  std::vector<unsigned char> der(static_cast<std::size_t>(len));
  // A separate pointer, because i2d_ECDSA_SIG moves it past the bytes written.
  unsigned char* p = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &p) != len) return std::nullopt;
  return der;
}

// Null for a name that is no RSA signature algorithm, which verify_signature treats as a failed
// check. One RSA key can sign under each of these names, so the digest follows the signature, not
// the key.
const char* rsa_digest(std::string_view algorithm) {
  if (algorithm == "ssh-rsa") return "SHA1";
  if (algorithm == "rsa-sha2-256") return "SHA256";
  if (algorithm == "rsa-sha2-512") return "SHA512";
  return nullptr;
}

bool verify_signature(const Certificate& cert) {
  // The signed part is a prefix of the blob, so a size beyond its end cannot be valid.
  if (cert.signed_size > cert.blob.size()) return false;
  const KeyKind* kind = nullptr;
  KeyFields key;
  // Parsed again from the stored CA blob, since the certificate keeps no key fields. The sizes
  // checked there are what the calls below depend on.
  if (!read_plain_key(cert.signature_key.blob, kind, key)) return false;
  const Bytes data = cert.signed_bytes();
  const Bytes sig = cert.signature;
  switch (kind->family) {
    case Family::ed25519: {
      // Run once, even with several threads arriving together. sodium_init returns 1 when the
      // library was already set up, so only a negative value is a failure.
      static const int init = sodium_init();
      // The length must be tested here: crypto_sign_verify_detached takes no signature length and
      // reads crypto_sign_BYTES regardless.
      if (init < 0 || cert.signature_algorithm != kind->plain || sig.size() != crypto_sign_BYTES)
        return false;
      return crypto_sign_verify_detached(sig.data(), data.data(), data.size(), key.point.data()) == 0;
    }
    case Family::ecdsa: {
      // The signature must name the CA key's own algorithm, which also fixes the digest to the one
      // belonging to the curve.
      if (cert.signature_algorithm != kind->plain) return false;
      const auto der = ecdsa_der(sig);
      const Pkey pk = ec_key(*kind, key.point);
      return der && pk && evp_verify(pk.get(), kind->digest, *der, data);
    }
    case Family::rsa: {
      const char* digest = rsa_digest(cert.signature_algorithm);
      const Pkey pk = rsa_key(key.e, key.n);
      // Rounded up to whole bytes: a 2047-bit modulus gives (2047 + 7) / 8 = 256.
      const std::size_t mod_bytes = (mpint_bits(key.n) + 7) / 8;
      // A signature longer than the modulus is refused before the subtraction below, which would
      // otherwise wrap to a huge size.
      if (!digest || !pk || sig.size() > mod_bytes) return false;
      // Some signers drop leading zero bytes; OpenSSH pads them back the same way.
      std::vector<unsigned char> padded(mod_bytes - sig.size(), 0);
      padded.insert(padded.end(), sig.begin(), sig.end());
      return evp_verify(pk.get(), digest, padded, data);
    }
  }
  return false;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of a
  // year and needs no special case.
  z += 719468;
  // An era is 400 years, 146097 days. The adjustment makes the division round down for negative
  // days as well.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0; five of them in a row from March have 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year. Day 0 goes through as era 4, year 369
  // of it, day 306, month 10, which comes out as 1970-01-01.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

// Looks at the ending only, so it also accepts names that no entry of kKinds has.
bool is_certificate_algorithm(std::string_view algorithm) {
  return algorithm.ends_with("-cert-v01@openssh.com");
}

namespace {

// Reads the fields in their order on the wire, and the local views point into `blob` until the
// results are copied. `with_security_keys` widens only the kind of the certified key, never that
// of the CA.
std::optional<Certificate> parse_certificate(std::span<const unsigned char> blob, bool with_security_keys) {
  wire::Reader w(blob);
  Certificate c;
  Bytes nonce, principals, critical, extensions, reserved, ca, signature;
  KeyFields fields;
  std::uint32_t type = 0;
  if (!w.text(c.type_name)) return std::nullopt;
  const KeyKind* kind = kind_by_cert(c.type_name, with_security_keys);
  if (!kind || !w.bytes(nonce)) return std::nullopt;
  // The nonce sits between the type name and the key, so the key's extent is noted from here to
  // key_end.
  const std::size_t key_start = w.at();
  if (!read_key_fields(w, *kind, fields)) return std::nullopt;
  const std::size_t key_end = w.at();
  if (!w.u64(c.serial) || !w.u32(type) || !w.text(c.key_id) || !w.bytes(principals) ||
      !w.u64(c.valid_after) || !w.u64(c.valid_before) || !w.bytes(critical) || !w.bytes(extensions) ||
      !w.bytes(reserved) || !w.bytes(ca))
    return std::nullopt;
  // Everything up to and including the CA key is signed; the signature field starts at this
  // offset.
  c.signed_size = w.at();
  if (!w.bytes(signature) || !w.done()) return std::nullopt;
  // Checked as a number before the cast, so that CertType holds one of its two named values.
  if (type != static_cast<std::uint32_t>(CertType::user) &&
      type != static_cast<std::uint32_t>(CertType::host))
    return std::nullopt;
  c.type = static_cast<CertType>(type);
  if (!read_principals(principals, c.principals) || !read_options(critical, c.critical_options) ||
      !read_options(extensions, c.extensions))
    return std::nullopt;

  const KeyKind* ca_kind = nullptr;
  KeyFields ca_fields;
  if (!read_plain_key(ca, ca_kind, ca_fields)) return std::nullopt;
  c.signature_key = PublicKey{std::string(ca_kind->plain), {ca.begin(), ca.end()}};

  wire::Reader sig(signature);
  Bytes sig_bytes;
  // The algorithm named here is only recorded; whether it suits the CA key is decided in
  // verify_signature.
  if (!sig.text(c.signature_algorithm) || !sig.bytes(sig_bytes) || !sig.done()) return std::nullopt;
  c.signature.assign(sig_bytes.begin(), sig_bytes.end());

  c.nonce.assign(nonce.begin(), nonce.end());
  c.public_key.algorithm = std::string(kind->plain);
  // Rebuilds the ordinary public key, its plain name followed by the unchanged key fields, without
  // the nonce. That makes it comparable with a key read from a normal key file, as user_cert_check
  // does.
  wire::put_string(c.public_key.blob, kind->plain);
  c.public_key.blob.insert(c.public_key.blob.end(), blob.begin() + static_cast<std::ptrdiff_t>(key_start),
                           blob.begin() + static_cast<std::ptrdiff_t>(key_end));
  c.blob.assign(blob.begin(), blob.end());
  return c;
}

}  // namespace

std::optional<Certificate> certificate_parse(std::span<const unsigned char> blob) {
  return parse_certificate(blob, false);
}

// Also true for certificates of the ordinary kinds, so the answer singles out security keys only
// after certificate_parse has refused the blob.
bool is_security_key_certificate(std::span<const unsigned char> blob) {
  return parse_certificate(blob, true).has_value();
}

std::optional<Certificate> certificate_parse(const PublicKey& key) {
  if (!is_certificate_algorithm(key.algorithm)) return std::nullopt;
  auto cert = certificate_parse(key.blob);
  if (!cert) return std::nullopt;
  const bool rsa_sha2 = key.algorithm == "rsa-sha2-256-cert-v01@openssh.com" ||
                        key.algorithm == "rsa-sha2-512-cert-v01@openssh.com";
  if (key.algorithm != cert->type_name && !(rsa_sha2 && cert->type_name == "ssh-rsa-cert-v01@openssh.com"))
    return std::nullopt;
  return cert;
}

bool verify_certificate_signature(const Certificate& cert) {
  const bool ok = verify_signature(cert);
  // A failed check leaves entries in this thread's OpenSSL error queue, which libssh reads.
  ERR_clear_error();
  return ok;
}

std::string cert_time_text(std::uint64_t secs) {
  constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kEndOf9999 = 253402300799;  // 9999-12-31 23:59:59 UTC
  // Covers both the unsigned "forever" value and times capped to the signed maximum.
  if (secs >= kSignedMax) return "безстроково";
  // Later years would not fit the four-digit date, so the bare number is shown.
  if (secs > kEndOf9999) return std::to_string(secs);
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(static_cast<std::int64_t>(secs / 86400), y, m, d);
  // Seconds are dropped, not rounded: 90061 is day 1 plus 3661 seconds, shown as "1970-01-02 01:01
  // UTC".
  const unsigned in_day = static_cast<unsigned>(secs % 86400);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u UTC", static_cast<long long>(y), m, d,
                in_day / 3600, in_day / 60 % 60);
  return buf;
}

std::optional<std::string> cert_path_for_key(std::string_view key_path, std::string_view cert_path) {
  // A path given explicitly is returned without looking for the file, so a missing one is reported
  // by cert_file_read instead of passing as "no certificate".
  if (!cert_path.empty()) return std::string(cert_path);
  std::string beside = std::string(key_path) + "-cert.pub";
  std::error_code ec;
  // symlink_status does not follow links, so a link beside the key is not picked up. The home
  // folder is expanded for the test only; the path is returned as written.
  if (fs::symlink_status(platform::expand_home(beside), ec).type() == fs::file_type::regular) return beside;
  return std::nullopt;
}

std::expected<Certificate, std::string> cert_file_read(const std::string& path) {
  // Messages name the path as written; "~/…" is looked for in the home folder.
  const std::string file = platform::expand_home(path);
  const std::string unreadable = "Не вдалося прочитати сертифікат: ";
  auto read = platform::read_small_file(file, kMaxCertFile);
  if (!read) {
    using Kind = platform::SmallFileError::Kind;
    switch (read.error().kind) {
      case Kind::missing:
        return std::unexpected("Файл сертифіката не знайдено: " + path);
      case Kind::too_large:
        return std::unexpected("Це не схоже на сертифікат SSH (файл завеликий)");
      // Both share the general message below, with the system's reason added.
      case Kind::open:
      case Kind::read:
        break;
    }
    return std::unexpected(unreadable + read.error().text());
  }
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return std::unexpected(unreadable + "файл не є текстом UTF-8");
  const auto key = PublicKey::parse(trim(text));
  auto cert = key ? certificate_parse(*key) : std::nullopt;
  // A second, wider parse, made only to choose a clearer message; the certificate is refused
  // either way.
  if (!cert && key && is_security_key_certificate(key->blob))
    return std::unexpected("Сертифікати ключів безпеки FIDO2 не підтримуються");
  if (!cert) return std::unexpected("Це не сертифікат SSH (очікується файл *-cert.pub від ssh-keygen -s)");
  return std::move(*cert);
}

// Has three outcomes: nothing when there is no certificate to use, a CertProblem with a message
// for the user, or the certificate itself. The first check that fails decides the message.
UserCertResult user_cert_check(std::string_view key_path, std::string_view cert_path, const PublicKey& key,
                               std::uint64_t now) {
  const auto path = cert_path_for_key(key_path, cert_path);
  if (!path) return std::monostate{};
  auto cert = cert_file_read(*path);
  if (!cert) return CertProblem{std::move(cert.error())};
  if (cert->type != CertType::user) return CertProblem{"Файл — сертифікат сервера, а не користувача"};
  // Compares with the key rebuilt by the parse, which catches a certificate file left over from
  // another key.
  if (cert->public_key != key)
    return CertProblem{
        "Сертифікат виданий для іншого ключа — перевірте, що файл сертифіката від цього ключа"};
  if (now < cert->valid_after)
    return CertProblem{"Сертифікат ще не дійсний (з " + cert_time_text(cert->valid_after) +
                       ") — перевірте годинник комп'ютера"};
  // The end is exclusive and the start inclusive, as in cert_validity_status: with valid_before
  // 1000, a `now` of 999 passes and 1000 is refused.
  if (now >= cert->valid_before)
    return CertProblem{"Строк дії сертифіката минув " + cert_time_text(cert->valid_before) +
                       " — отримайте новий у свого центру сертифікації"};
  return std::move(*cert);
}

}  // namespace zarn
