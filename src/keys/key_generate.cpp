/*
 * Makes an SSH key pair and stores it as two new files, then reads the private one back as a row
 * for the key views. ssh_keygen_blocking leads: it checks the name, has the key made in memory by
 * OpenSSL (RSA) or libsodium (Ed25519), encodes it, and only then writes to the folder. Both
 * makers fill the key's fields in wire order and derive the public key from those same fields.
 */
#include "keys/key_generate.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "keys/key_file.hpp"
#include "platform/local_files.hpp"
#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// The name is joined to the folder as it is: with no "/" allowed and no leading dot, neither a
// subfolder nor ".." can be reached. A name ending in ".pub" is refused because ssh_dir_key_scan
// skips such files.
bool name_allowed(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.' || name.ends_with(".pub")) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.' || c == '-'))
      return false;
  return true;
}

// Control characters out (C0, DEL and C1), then at most 100 characters.
std::string clean_comment(std::string_view comment) {
  std::string kept;
  for (std::size_t i = 0; i < comment.size(); ++i) {
    const auto c = static_cast<unsigned char>(comment[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < comment.size() && static_cast<unsigned char>(comment[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(comment[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    kept += static_cast<char>(c);
  }
  return utf8_first_chars(kept, 100);
}

std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  char buffer[256] = "OpenSSL error";
  if (code) ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

struct SecretPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct SecretBnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using SecretBn = std::unique_ptr<BIGNUM, SecretBnFree>;

std::expected<DecodedKey, std::string> make_rsa(std::string comment) {
  for (;;) {
    std::unique_ptr<EVP_PKEY, SecretPkeyFree> pkey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(4096)));
    if (!pkey) return std::unexpected(openssl_text());
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,
                           OSSL_PKEY_PARAM_RSA_D,       OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                           OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
    SecretBn parts[6];
    for (int i = 0; i < 6; ++i) {
      // Must start as null: OpenSSL then allocates the number, and parts[i] owns it from the next
      // line on, so an early return frees what was fetched.
      BIGNUM* bn = nullptr;
      if (EVP_PKEY_get_bn_param(pkey.get(), names[i], &bn) != 1) return std::unexpected(openssl_text());
      parts[i].reset(bn);
    }
    // A modulus of any other length is dropped with its key and another pair is made. The comment
    // is moved out only after this point, so a repeat still has it.
    if (BN_num_bits(parts[0].get()) != 4096) continue;
    DecodedKey key;
    key.type = "ssh-rsa";
    // openssh-key-v1 order: n, e, d, iqmp, p, q.
    for (const auto& part : parts) {
      SecretBytes magnitude(std::vector<unsigned char>(static_cast<std::size_t>(BN_num_bytes(part.get()))));
      BN_bn2bin(part.get(), magnitude.bytes().data());
      wire::put_mpint(key.fields.bytes(), magnitude.span());
    }
    key.comment = std::move(comment);
    auto pub = public_key_of_fields(key.type, key.fields.span());
    if (!pub) return std::unexpected(std::string("RSA key could not be encoded"));
    key.public_key = std::move(*pub);
    return key;
  }
}

}  // namespace

std::expected<DecodedKey, std::string> ed25519_key_new(std::string comment) {
  unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  randombytes_buf(seed, sizeof seed);
  crypto_sign_seed_keypair(pk, sk, seed);
  DecodedKey key;
  key.type = "ssh-ed25519";
  // The fields are the public key, then libsodium's 64-byte secret key, which is the seed followed
  // by the public key. The stack copies of seed and secret key are wiped once the fields are
  // filled, before either return.
  wire::put_bytes(key.fields.bytes(), wire::Bytes(pk, sizeof pk));
  wire::put_bytes(key.fields.bytes(), wire::Bytes(sk, sizeof sk));
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  key.comment = std::move(comment);
  auto pub = public_key_of_fields(key.type, key.fields.span());
  if (!pub) return std::unexpected(std::string("Ed25519 key could not be made"));
  key.public_key = std::move(*pub);
  return key;
}

std::expected<void, std::string> key_file_write_new(const fs::path& path, std::string_view bytes,
                                                    unsigned mode) {
  // O_EXCL fails when the name is taken, even by a dangling link. The mode holds from creation,
  // less the umask, so a 0600 file is at no moment readable by other users.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t at = 0;
  int error = 0;
  // A write may accept only part of the bytes, so `at` moves by what was taken. An interrupted
  // call is repeated; a result of 0 becomes EIO, or the loop might never end.
  while (at < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      at += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed after a failure too, but the first error is the one reported.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

std::expected<SshKeyRow, std::string> ssh_keygen_blocking(const fs::path& ssh_dir, std::string_view name_in,
                                                          std::string_view kind, std::string_view comment_in,
                                                          std::optional<std::string_view> passphrase,
                                                          std::uint64_t now) {
  const std::string name = trim(name_in);
  if (!name_allowed(name)) return std::unexpected(std::string(kKeyNameRule));
  const std::string comment = clean_comment(trim(comment_in));
  const fs::path private_path = ssh_dir / name;
  const fs::path public_path = private_path.string() + ".pub";
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling one also counts as taken. This answers
  // before the slow key generation; a file that appears later is still caught by O_EXCL in
  // key_file_write_new.
  if (fs::exists(fs::symlink_status(private_path, ec)) || fs::exists(fs::symlink_status(public_path, ec)))
    return std::unexpected("Файл " + name + " уже є — виберіть іншу назву");

  auto key = kind == "rsa" ? make_rsa(comment) : ed25519_key_new(comment);
  if (!key) return std::unexpected(key.error());
  const std::string public_line =
      key->public_key.openssh_line() + (comment.empty() ? std::string() : " " + comment) + "\n";
  auto text = openssh_key_encode(*key, passphrase);
  if (!text) return std::unexpected(openssl_text());

  if (!fs::exists(fs::symlink_status(ssh_dir, ec))) {
    // A folder of keys is the user's own, as OpenSSH expects.
    if (auto made = platform::local_make_private_dirs(ssh_dir.string()); !made)
      return std::unexpected("Не вдалося створити теку " + ssh_dir.string() + ": " + made.error());
  }
  if (auto written = key_file_write_new(private_path, text->str(), 0600); !written)
    return std::unexpected("Не вдалося записати ключ: " + written.error());
  // Without its public half the private file is removed again, which leaves the name free for
  // another try.
  if (auto written = key_file_write_new(public_path, public_line, 0644); !written) {
    ::unlink(private_path.c_str());
    return std::unexpected("Не вдалося записати відкритий ключ: " + written.error());
  }
  auto row = key_file_inspect(private_path, false, now);
  if (!row) return std::unexpected(std::string("Ключ створено, але не вдалося його прочитати"));
  return std::move(*row);
}

}  // namespace zarn
