// OpenSSH certificates (host and user), read from their wire blob by hand, and the check of
// the CA's signature over them. libssh 0.10 negotiates certificate host keys and offers user
// certificates but shows none of their fields and checks no CA signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys/public_key.hpp"

namespace zarn {

enum class CertType : std::uint32_t { user = 1, host = 2 };

// valid_before of a certificate that never expires (ssh-keygen -V ...:forever).
inline constexpr std::uint64_t kCertForever = std::numeric_limits<std::uint64_t>::max();

// One critical option or extension: its name and its data exactly as in the blob (for
// options with a value that is itself an SSH string).
struct CertOption {
  std::string name;
  std::vector<unsigned char> data;

  bool operator==(const CertOption&) const = default;
};

struct Certificate {
  std::string type_name;  // the name inside the blob, e.g. "ssh-rsa-cert-v01@openssh.com"
  std::vector<unsigned char> nonce;
  PublicKey public_key;  // the certified key as a plain key ("ssh-rsa", "ssh-ed25519", ...)
  std::uint64_t serial = 0;
  CertType type = CertType::user;
  std::string key_id;
  std::vector<std::string> principals;
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = 0;
  std::vector<CertOption> critical_options;  // in blob order
  std::vector<CertOption> extensions;
  PublicKey signature_key;               // the CA
  std::string signature_algorithm;       // "ssh-ed25519", "rsa-sha2-512", ...
  std::vector<unsigned char> signature;  // the signature bytes of that algorithm
  std::vector<unsigned char> blob;       // the whole certificate
  std::size_t signed_size = 0;           // blob[0, signed_size) is what the CA signed

  std::span<const unsigned char> signed_bytes() const { return std::span(blob).first(signed_size); }
  bool operator==(const Certificate&) const = default;
};

// True for the "*-cert-v01@openssh.com" key algorithm names.
bool is_certificate_algorithm(std::string_view algorithm);

// Reads an ed25519, ecdsa-sha2-nistp256/384/521 or ssh-rsa certificate blob strictly: every
// length checked, nested lists well formed, nothing after the signature, type user or host,
// the certified key and the CA key of a supported kind (the CA not itself a certificate).
std::optional<Certificate> certificate_parse(std::span<const unsigned char> blob);
// The same for a key as libssh names it: the algorithm must be the blob's own name, or
// rsa-sha2-256/512-cert-v01@openssh.com for an ssh-rsa certificate.
std::optional<Certificate> certificate_parse(const PublicKey& key);
// A well-formed certificate of a FIDO2 security key (sk-ssh-ed25519 or sk-ecdsa-sha2-nistp256),
// which `certificate_parse` does not take.
bool is_security_key_certificate(std::span<const unsigned char> blob);

// The CA signature over the signed range verifies with the signature key, and its algorithm
// fits that key: ssh-ed25519, the key's own ecdsa-sha2-nistpN, or for RSA ssh-rsa (SHA-1),
// rsa-sha2-256 or rsa-sha2-512.
bool verify_certificate_signature(const Certificate& cert);

// A certificate time for messages: "безстроково" from 2^63-1 up, "%Y-%m-%d %H:%M UTC" up to
// the end of year 9999, the decimal seconds beyond that.
std::string cert_time_text(std::uint64_t secs);

// The user certificate of a key file: a non-empty `cert_path` as given, else the key path with
// "-cert.pub" appended when that is a regular file (not a folder, not a symbolic link). A path
// written "~/…" is looked for in the home folder, here and in `cert_file_read`.
std::optional<std::string> cert_path_for_key(std::string_view key_path, std::string_view cert_path);
// Reads and parses a certificate file in its OpenSSH text form; the failure is the user's text.
std::expected<Certificate, std::string> cert_file_read(const std::string& path);

// Result of `user_cert_check`: no certificate, one to offer, or why the found one is not.
struct CertProblem {
  std::string text;
  bool operator==(const CertProblem&) const = default;
};
using UserCertResult = std::variant<std::monostate, Certificate, CertProblem>;

// The certificate a key sign-in offers: found by `cert_path_for_key`, a user certificate of
// this very key (`key` is its public half; comments do not count), valid at `now`.
UserCertResult user_cert_check(std::string_view key_path, std::string_view cert_path, const PublicKey& key,
                               std::uint64_t now);

}  // namespace zarn
