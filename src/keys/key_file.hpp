// Private key files for key sign-in. openssh-key-v1 (every key kind, security keys too, and
// bcrypt_pbkdf) and PuTTY .ppk are read here; PEM and PKCS#8 go through libssh. A decoded key
// is handed to libssh as an ssh_key; a security key has none: its details go to the signer.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "keys/public_key.hpp"
#include "util/secret_text.hpp"

namespace zarn {

struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// Bytes that held key material; wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  const std::vector<unsigned char>& bytes() const { return bytes_; }
  std::vector<unsigned char>& bytes() { return bytes_; }
  std::span<const unsigned char> span() const { return bytes_; }

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

inline constexpr std::string_view kSkEd25519 = "sk-ssh-ed25519@openssh.com";
inline constexpr std::string_view kSkEcdsaP256 = "sk-ecdsa-sha2-nistp256@openssh.com";
inline constexpr std::uint8_t kSkUserPresence = 0x01;
inline constexpr std::uint8_t kSkUserVerification = 0x04;

// What a security-key signer needs of an sk-* key.
struct SkKeyInfo {
  std::string algorithm;    // kSkEd25519 or kSkEcdsaP256
  std::string application;  // the FIDO relying party id, e.g. "ssh:"
  std::uint8_t flags = 0;
  std::vector<unsigned char> key_handle;  // the FIDO credential id
  std::vector<unsigned char> public_key;  // Ed25519 key (32 bytes) or uncompressed P-256 point (65)

  bool user_verification_required() const { return (flags & kSkUserVerification) != 0; }
  bool operator==(const SkKeyInfo&) const = default;
};

// A private key as a file holds it once decrypted, in openssh-key-v1 terms: the key type, the
// private fields that follow the type name there (wire encoded, exactly as OpenSSH writes
// them), and the comment. Every reader produces this; libssh is given it re-encoded.
struct DecodedKey {
  std::string type;
  SecretBytes fields;
  std::string comment;
  PublicKey public_key;  // derived from the fields
};

// Why a key text did not decode: it is encrypted and no passphrase was given; it was read (the
// passphrase, if any, was right) but holds a kind of key the program does not sign in with, whose
// name `text` then is; or anything else (a wrong passphrase included) with a short English
// description.
struct KeyDecodeError {
  enum class Kind { encrypted, unsupported, unreadable };
  Kind kind = Kind::unreadable;
  std::string text;
};

inline KeyDecodeError unreadable_key(std::string text) {
  return {KeyDecodeError::Kind::unreadable, std::move(text)};
}

// Bounds on the work a file may ask of the key derivations. The defaults are far above what
// ssh-keygen and puttygen write; a file beyond them does not decode.
struct KdfLimits {
  std::uint32_t bcrypt_rounds = 1u << 14;
  std::uint32_t argon2_memory_kib = 1u << 21;  // 2 GiB
  std::uint32_t argon2_passes = 1u << 12;
  std::uint32_t argon2_parallelism = 64;
};

// The key types the readers understand.
bool key_type_supported(std::string_view type);

// Reads the private fields of `type` (strictly: every length checked, nothing left over) and
// gives the public key they hold. Nothing for an unknown type or a malformed field list.
std::optional<PublicKey> public_key_of_fields(std::string_view type, std::span<const unsigned char> fields);

// The first line of an OpenSSH private-key file.
inline constexpr std::string_view kOpensshKeyBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";

// Text that starts with kOpensshKeyBegin. The passphrase is used only when the file is
// encrypted; the check words tell a wrong passphrase from a damaged file.
std::expected<DecodedKey, KeyDecodeError> openssh_key_decode(std::string_view text,
                                                             std::optional<std::string_view> passphrase,
                                                             const KdfLimits& limits = {});
// What an openssh-key-v1 text tells without its passphrase: the public key in its clear part
// and how the secret part is protected ("none" for neither).
struct OpensshKeyHeader {
  std::string cipher;
  std::string kdf;
  std::size_t salt_size = 0;  // bcrypt only
  std::uint32_t rounds = 0;
  PublicKey public_key;
  bool encrypted() const { return cipher != "none"; }
};
std::optional<OpensshKeyHeader> openssh_key_peek(std::string_view text);

// The key as an openssh-key-v1 text, as ssh-keygen writes one (Base64 lines of 70, LF). A
// passphrase that is not empty protects it with aes256-ctr and bcrypt (a fresh 16-byte salt,
// `rounds` rounds); without one it is unencrypted. Nothing when the randomness or the cipher
// fails.
std::optional<SecretText> openssh_key_encode(const DecodedKey& key,
                                             std::optional<std::string_view> passphrase = {},
                                             std::uint32_t rounds = 16);

// The security-key details of an sk-* key; nothing for other kinds.
std::optional<SkKeyInfo> sk_key_info(const DecodedKey& key);

// A loaded key file, ready for sign-in.
struct LoadedKey {
  SshKey key;            // the private key for libssh; empty for a security key
  PublicKey public_key;  // its public half
  std::string comment;
  std::optional<SkKeyInfo> sk;  // set exactly for the two security-key kinds
  SecretText import_text;       // the unencrypted text libssh read the key from, when we decoded it

  bool is_security_key() const { return sk.has_value(); }
  // A second libssh key with the same private key and no certificate, so that a certificate can
  // be attached to one (ssh_pki_copy_cert_to_privkey changes the key) while the other stays
  // plain for the retry. Empty for a security key or when libssh cannot copy it.
  SshKey copy_key() const;
};

// Decodes key text of any supported format (openssh-key-v1, PuTTY .ppk v2/v3, PEM PKCS#1,
// SEC1 EC, PKCS#8, encrypted PEM) and gives the key to libssh.
std::expected<LoadedKey, KeyDecodeError> key_text_load(std::string_view text,
                                                       std::optional<std::string_view> passphrase,
                                                       const KdfLimits& limits = {});

// The key file at `file` (at most 1 MiB), decoded as key_text_load does; a file that cannot be
// read is `unreadable` with the system's reason. Blocks on file reading and the key derivation.
std::expected<LoadedKey, KeyDecodeError> key_file_decode(const std::string& file,
                                                         std::optional<std::string_view> passphrase);

// The refusal texts of a certificate sign-in. The hint is set when the certificate's principals
// are not empty and do not hold `username` (exact comparison).
std::optional<std::string> cert_principal_hint(std::span<const std::string> principals,
                                               std::string_view username);
std::string cert_refusal_text(const std::optional<std::string>& principal_hint);

}  // namespace zarn
