#include "keys/key_file.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>

#include "keys/detail/bcrypt_pbkdf.hpp"
#include "keys/detail/ppk.hpp"
#include "platform/small_file.hpp"
#include "util/base64.hpp"
#include "util/wire.hpp"

namespace zarn {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

namespace {

using wire::Bytes;

constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kMaxKeyFile = 1 << 20;

// ---- key kinds and their private fields -------------------------------------------------

struct EcCurve {
  std::string_view type, curve;
  std::size_t point;
};
constexpr std::array<EcCurve, 3> kCurves{{
    {"ecdsa-sha2-nistp256", "nistp256", 65},
    {"ecdsa-sha2-nistp384", "nistp384", 97},
    {"ecdsa-sha2-nistp521", "nistp521", 133},
}};

const EcCurve* curve_of(std::string_view type) {
  for (const auto& c : kCurves)
    if (c.type == type) return &c;
  return nullptr;
}

bool read_point(wire::Reader& r, std::size_t size, Bytes& point) {
  return r.bytes(point) && point.size() == size && point[0] == 0x04;
}

// Reads the private fields of one key and writes its public key blob.
bool read_fields(std::string_view type, wire::Reader& r, std::vector<unsigned char>& pub) {
  pub.clear();
  wire::put_string(pub, type);
  if (type == "ssh-ed25519") {
    Bytes pk, sk;
    if (!r.bytes(pk) || pk.size() != 32 || !r.bytes(sk) || sk.size() != 64) return false;
    if (!std::equal(pk.begin(), pk.end(), sk.begin() + 32)) return false;
    wire::put_bytes(pub, pk);
    return true;
  }
  if (const EcCurve* c = curve_of(type)) {
    std::string curve;
    Bytes q, d;
    if (!r.text(curve) || curve != c->curve || !read_point(r, c->point, q) || !r.mpint(d) || d.empty())
      return false;
    wire::put_string(pub, curve);
    wire::put_bytes(pub, q);
    return true;
  }
  if (type == "ssh-rsa") {
    Bytes n, e, d, iqmp, p, q;
    if (!r.mpint(n) || !r.mpint(e) || !r.mpint(d) || !r.mpint(iqmp) || !r.mpint(p) || !r.mpint(q))
      return false;
    if (n.empty() || e.empty() || d.empty() || p.empty() || q.empty()) return false;
    wire::put_bytes(pub, e);
    wire::put_bytes(pub, n);
    return true;
  }
  if (type == kSkEd25519 || type == kSkEcdsaP256) {
    Bytes key, handle, reserved;
    std::string curve, application;
    std::uint8_t flags = 0;
    if (type == kSkEd25519) {
      if (!r.bytes(key) || key.size() != 32) return false;
    } else if (!r.text(curve) || curve != "nistp256" || !read_point(r, 65, key)) {
      return false;
    }
    if (!r.text(application) || !r.u8(flags) || !r.bytes(handle) || !r.bytes(reserved)) return false;
    if (!curve.empty()) wire::put_string(pub, curve);
    wire::put_bytes(pub, key);
    wire::put_string(pub, application);
    return true;
  }
  return false;
}

// ---- ciphers of encrypted openssh-key-v1 files ------------------------------------------

enum class Mode { ctr, cbc, gcm, chacha };

struct Cipher {
  std::string_view name;
  Mode mode;
  const EVP_CIPHER* (*evp)();
  std::size_t key, iv, block, tag;
};

const EVP_CIPHER* no_evp() { return nullptr; }

constexpr std::array<Cipher, 10> kCiphers{{
    {"aes128-ctr", Mode::ctr, EVP_aes_128_ctr, 16, 16, 16, 0},
    {"aes192-ctr", Mode::ctr, EVP_aes_192_ctr, 24, 16, 16, 0},
    {"aes256-ctr", Mode::ctr, EVP_aes_256_ctr, 32, 16, 16, 0},
    {"aes128-cbc", Mode::cbc, EVP_aes_128_cbc, 16, 16, 16, 0},
    {"aes192-cbc", Mode::cbc, EVP_aes_192_cbc, 24, 16, 16, 0},
    {"aes256-cbc", Mode::cbc, EVP_aes_256_cbc, 32, 16, 16, 0},
    {"3des-cbc", Mode::cbc, EVP_des_ede3_cbc, 24, 8, 8, 0},
    {"aes128-gcm@openssh.com", Mode::gcm, EVP_aes_128_gcm, 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", Mode::gcm, EVP_aes_256_gcm, 32, 12, 16, 16},
    {"chacha20-poly1305@openssh.com", Mode::chacha, no_evp, 64, 0, 8, 16},
}};

const Cipher* cipher_of(std::string_view name) {
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

// OpenSSH's chacha20-poly1305 with sequence number 0: the Poly1305 key is the first block of
// the main key's stream, the payload is encrypted from block 1 on.
bool chacha_decrypt(Bytes key, Bytes in, Bytes tag, unsigned char* out) {
  const unsigned char nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  unsigned char poly_key[crypto_onetimeauth_poly1305_KEYBYTES];
  crypto_stream_chacha20(poly_key, sizeof poly_key, nonce, key.data());
  const bool good = crypto_onetimeauth_poly1305_verify(tag.data(), in.data(), in.size(), poly_key) == 0;
  sodium_memzero(poly_key, sizeof poly_key);
  if (!good) return false;
  crypto_stream_chacha20_xor_ic(out, in.data(), in.size(), nonce, 1, key.data());
  return true;
}

bool evp_decrypt(const Cipher& c, Bytes key, Bytes iv, Bytes in, Bytes tag, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, tail = 0;
  bool ok = EVP_DecryptInit_ex(ctx, c.evp(), nullptr, nullptr, nullptr) == 1;
  if (ok && c.mode == Mode::gcm)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1;
  ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
       EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
       EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) == 1;
  if (ok && c.mode == Mode::gcm)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<unsigned char*>(tag.data())) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1 && static_cast<std::size_t>(n + tail) == in.size();
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// The base64 body between the armour lines, white space removed.
std::optional<std::vector<unsigned char>> armoured_body(std::string_view text, std::string_view begin,
                                                        std::string_view end) {
  const auto b = text.find(begin);
  if (b == std::string_view::npos) return std::nullopt;
  const auto body_at = b + begin.size();
  const auto e = text.find(end, body_at);
  if (e == std::string_view::npos) return std::nullopt;
  std::string joined;
  for (char ch : text.substr(body_at, e - body_at))
    if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') joined += ch;
  return base64_decode(joined);
}

std::string text_of(Bytes b) { return std::string(b.begin(), b.end()); }

}  // namespace

bool key_type_supported(std::string_view type) {
  return type == "ssh-ed25519" || type == "ssh-rsa" || curve_of(type) || type == kSkEd25519 ||
         type == kSkEcdsaP256;
}

std::optional<PublicKey> public_key_of_fields(std::string_view type, std::span<const unsigned char> fields) {
  wire::Reader r(fields);
  std::vector<unsigned char> pub;
  if (!read_fields(type, r, pub) || !r.done()) return std::nullopt;
  return PublicKey{std::string(type), std::move(pub)};
}

std::expected<DecodedKey, KeyDecodeError> openssh_key_decode(std::string_view text,
                                                             std::optional<std::string_view> passphrase,
                                                             const KdfLimits& limits) {
  auto blob = armoured_body(text, kOpensshKeyBegin, kOpensshEnd);
  if (!blob) return std::unexpected(unreadable_key("the OpenSSH key armour or its base64 is damaged"));
  const Bytes all(*blob);
  if (all.size() < kOpensshMagic.size() ||
      !std::equal(kOpensshMagic.begin(), kOpensshMagic.end(), all.begin()))
    return std::unexpected(unreadable_key("not an openssh-key-v1 key"));

  wire::Reader r(all.subspan(kOpensshMagic.size()));
  std::string cipher_name, kdf_name;
  Bytes kdf_options, public_blob, sealed;
  std::uint32_t count = 0;
  if (!r.text(cipher_name) || !r.text(kdf_name) || !r.bytes(kdf_options) || !r.u32(count))
    return std::unexpected(unreadable_key("truncated key header"));
  if (count != 1) return std::unexpected(unreadable_key("a key file must hold exactly one key"));
  if (!r.bytes(public_blob) || !r.bytes(sealed)) return std::unexpected(unreadable_key("truncated key data"));

  const Cipher* cipher = nullptr;
  if (cipher_name == "none") {
    if (kdf_name != "none" || !kdf_options.empty())
      return std::unexpected(unreadable_key("bad key derivation header"));
    if (!r.done()) return std::unexpected(unreadable_key("data after the key"));
  } else {
    cipher = cipher_of(cipher_name);
    if (!cipher) return std::unexpected(unreadable_key("unsupported cipher " + cipher_name));
    if (kdf_name != "bcrypt")
      return std::unexpected(unreadable_key("unsupported key derivation " + kdf_name));
    if (!passphrase)
      return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::encrypted, "the key is encrypted"});
  }

  SecretBytes plain;
  const std::size_t block = cipher ? cipher->block : 8;
  if (sealed.size() % block != 0)
    return std::unexpected(unreadable_key("key data is not a whole number of blocks"));
  if (!cipher) {
    plain = SecretBytes({sealed.begin(), sealed.end()});
  } else {
    Bytes tag;
    if (!r.raw(cipher->tag, tag) || !r.done())
      return std::unexpected(unreadable_key("bad authentication tag length"));
    wire::Reader options(kdf_options);
    Bytes salt;
    std::uint32_t rounds = 0;
    if (!options.bytes(salt) || !options.u32(rounds) || !options.done())
      return std::unexpected(unreadable_key("bad bcrypt options"));
    if (rounds > limits.bcrypt_rounds)
      return std::unexpected(unreadable_key("bcrypt rounds " + std::to_string(rounds) + " above the limit"));
    SecretBytes key_iv(std::vector<unsigned char>(cipher->key + cipher->iv));
    if (!bcrypt_pbkdf(*passphrase, salt, rounds, key_iv.bytes()))
      return std::unexpected(unreadable_key("incorrect passphrase"));
    const Bytes key = key_iv.span().first(cipher->key), iv = key_iv.span().subspan(cipher->key);
    plain.bytes().resize(sealed.size());
    const bool ok = cipher->mode == Mode::chacha
                        ? chacha_decrypt(key, sealed, tag, plain.bytes().data())
                        : evp_decrypt(*cipher, key, iv, sealed, tag, plain.bytes().data());
    if (!ok) return std::unexpected(unreadable_key("incorrect passphrase"));
  }

  wire::Reader p(plain.span());
  std::uint32_t check1 = 0, check2 = 0;
  if (!p.u32(check1) || !p.u32(check2)) return std::unexpected(unreadable_key("truncated private key"));
  if (check1 != check2)
    return std::unexpected(
        unreadable_key(cipher ? "incorrect passphrase" : "damaged private key (check words differ)"));
  DecodedKey out;
  if (!p.text(out.type)) return std::unexpected(unreadable_key("truncated private key"));
  if (!key_type_supported(out.type))
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::unsupported, out.type});
  const std::size_t fields_at = p.at();
  std::vector<unsigned char> pub;
  if (!read_fields(out.type, p, pub))
    return std::unexpected(unreadable_key("damaged " + out.type + " private key"));
  out.fields =
      SecretBytes(std::vector<unsigned char>(plain.bytes().begin() + static_cast<std::ptrdiff_t>(fields_at),
                                             plain.bytes().begin() + static_cast<std::ptrdiff_t>(p.at())));
  Bytes comment;
  if (!p.bytes(comment)) return std::unexpected(unreadable_key("truncated private key"));
  out.comment = text_of(comment);
  const Bytes padding = p.rest();
  if (padding.size() >= block) return std::unexpected(unreadable_key("damaged private key (padding)"));
  for (std::size_t i = 0; i < padding.size(); ++i)
    if (padding[i] != static_cast<unsigned char>(i + 1))
      return std::unexpected(unreadable_key("damaged private key (padding)"));
  if (!std::equal(pub.begin(), pub.end(), public_blob.begin(), public_blob.end()))
    return std::unexpected(unreadable_key("the public key does not match the private key"));
  out.public_key = PublicKey{out.type, std::move(pub)};
  return out;
}

std::optional<OpensshKeyHeader> openssh_key_peek(std::string_view text) {
  auto blob = armoured_body(text, kOpensshKeyBegin, kOpensshEnd);
  if (!blob) return std::nullopt;
  const Bytes all(*blob);
  if (all.size() < kOpensshMagic.size() ||
      !std::equal(kOpensshMagic.begin(), kOpensshMagic.end(), all.begin()))
    return std::nullopt;
  wire::Reader r(all.subspan(kOpensshMagic.size()));
  OpensshKeyHeader header;
  Bytes kdf_options, public_blob;
  std::uint32_t count = 0;
  if (!r.text(header.cipher) || !r.text(header.kdf) || !r.bytes(kdf_options) || !r.u32(count) || count != 1 ||
      !r.bytes(public_blob))
    return std::nullopt;
  if (header.kdf == "bcrypt") {
    wire::Reader options(kdf_options);
    Bytes salt;
    if (!options.bytes(salt) || !options.u32(header.rounds)) return std::nullopt;
    header.salt_size = salt.size();
  }
  wire::Reader key(public_blob);
  if (!key.text(header.public_key.algorithm) || header.public_key.algorithm.empty()) return std::nullopt;
  header.public_key.blob.assign(public_blob.begin(), public_blob.end());
  return header;
}

std::optional<SecretText> openssh_key_encode(const DecodedKey& key,
                                             std::optional<std::string_view> passphrase,
                                             std::uint32_t rounds) {
  const bool sealed = passphrase && !passphrase->empty();
  const Cipher* cipher = sealed ? cipher_of("aes256-ctr") : nullptr;
  const std::size_t block = cipher ? cipher->block : 8;
  SecretBytes priv;
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) return std::nullopt;
  wire::put_u32(priv.bytes(), check);
  wire::put_u32(priv.bytes(), check);
  wire::put_string(priv.bytes(), key.type);
  priv.bytes().insert(priv.bytes().end(), key.fields.bytes().begin(), key.fields.bytes().end());
  wire::put_string(priv.bytes(), key.comment);
  for (unsigned char pad = 1; priv.bytes().size() % block != 0; ++pad) priv.bytes().push_back(pad);

  std::vector<unsigned char> kdf_options;
  if (cipher) {
    std::array<unsigned char, 16> salt{};
    if (RAND_bytes(salt.data(), salt.size()) != 1) return std::nullopt;
    wire::put_bytes(kdf_options, salt);
    wire::put_u32(kdf_options, rounds);
    SecretBytes key_iv(std::vector<unsigned char>(cipher->key + cipher->iv));
    if (!bcrypt_pbkdf(*passphrase, salt, rounds, key_iv.bytes())) return std::nullopt;
    SecretBytes out(std::vector<unsigned char>(priv.bytes().size()));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    const bool ok = ctx &&
                    EVP_EncryptInit_ex(ctx, cipher->evp(), nullptr, key_iv.bytes().data(),
                                       key_iv.bytes().data() + cipher->key) == 1 &&
                    EVP_EncryptUpdate(ctx, out.bytes().data(), &n, priv.bytes().data(),
                                      static_cast<int>(priv.bytes().size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.bytes().data() + n, &tail) == 1 &&
                    static_cast<std::size_t>(n + tail) == priv.bytes().size();
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    priv = std::move(out);
  }

  SecretBytes blob({kOpensshMagic.begin(), kOpensshMagic.end()});
  wire::put_string(blob.bytes(), cipher ? "aes256-ctr" : "none");
  wire::put_string(blob.bytes(), cipher ? "bcrypt" : "none");
  wire::put_bytes(blob.bytes(), kdf_options);
  wire::put_u32(blob.bytes(), 1);
  wire::put_bytes(blob.bytes(), key.public_key.blob);
  wire::put_bytes(blob.bytes(), priv.span());

  SecretText b64(base64_encode(blob.span()));
  std::string text;
  text.reserve(b64.str().size() + b64.str().size() / 70 + 80);
  text.append(kOpensshKeyBegin).push_back('\n');
  for (std::size_t at = 0; at < b64.str().size(); at += 70) text.append(b64.str(), at, 70).push_back('\n');
  text.append(kOpensshEnd).push_back('\n');
  return SecretText(std::move(text));
}

std::optional<SkKeyInfo> sk_key_info(const DecodedKey& key) {
  if (key.type != kSkEd25519 && key.type != kSkEcdsaP256) return std::nullopt;
  wire::Reader r(key.fields.span());
  SkKeyInfo info;
  info.algorithm = key.type;
  Bytes point, handle, reserved;
  std::string curve;
  if (key.type == kSkEcdsaP256 && !r.text(curve)) return std::nullopt;
  if (!r.bytes(point) || !r.text(info.application) || !r.u8(info.flags) || !r.bytes(handle) ||
      !r.bytes(reserved))
    return std::nullopt;
  info.public_key.assign(point.begin(), point.end());
  info.key_handle.assign(handle.begin(), handle.end());
  return info;
}

SshKey LoadedKey::copy_key() const {
  if (!key) return {};
  ssh_key copy = nullptr;
  if (!import_text.empty()) {
    if (ssh_pki_import_privkey_base64(import_text.str().c_str(), nullptr, nullptr, nullptr, &copy) != SSH_OK)
      return {};
    return SshKey(copy);
  }
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK || !text)
    return {};
  const int rc = ssh_pki_import_privkey_base64(text, nullptr, nullptr, nullptr, &copy);
  sodium_memzero(text, std::strlen(text));
  ssh_string_free_char(text);
  if (rc != SSH_OK) return {};
  return SshKey(copy);
}

namespace {

// The public half of a key libssh holds.
std::optional<PublicKey> libssh_public_key(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return std::nullopt;
  auto blob = base64_decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return std::nullopt;
  wire::Reader r(*blob);
  std::string type;
  if (!r.text(type)) return std::nullopt;
  return PublicKey{type, std::move(*blob)};
}

std::expected<LoadedKey, KeyDecodeError> load_decoded(const DecodedKey& decoded) {
  LoadedKey out;
  out.public_key = decoded.public_key;
  out.comment = decoded.comment;
  if ((out.sk = sk_key_info(decoded))) return out;
  auto text = openssh_key_encode(decoded);
  if (!text) return std::unexpected(unreadable_key("the " + decoded.type + " key could not be re-encoded"));
  out.import_text = std::move(*text);
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(out.import_text.str().c_str(), nullptr, nullptr, nullptr, &key) !=
          SSH_OK ||
      !key)
    return std::unexpected(unreadable_key("libssh could not load the " + decoded.type + " key"));
  out.key.reset(key);
  const auto pub = libssh_public_key(key);
  if (!pub || *pub != decoded.public_key)
    return std::unexpected(unreadable_key("libssh read a different " + decoded.type + " key"));
  return out;
}

// The kind of a PEM or PKCS#8 key OpenSSL reads with this passphrase, by its SSH name where
// it has one; nothing when OpenSSL cannot read it either.
std::optional<std::string> pem_key_kind(const std::string& text, const SecretText& pass, bool with_pass) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  if (!bio) return std::nullopt;
  // A null passphrase with no callback would make OpenSSL ask on the terminal.
  char empty[] = "";
  void* u = with_pass ? const_cast<char*>(pass.str().c_str()) : empty;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, u);
  ERR_clear_error();  // libssh reads this thread's OpenSSL error queue
  if (!key) return std::nullopt;
  std::string kind;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA)
    kind = "ssh-dss";
  else if (const char* name = EVP_PKEY_get0_type_name(key))
    kind = name;
  EVP_PKEY_free(key);
  if (kind.empty()) return std::nullopt;
  return kind;
}

std::expected<LoadedKey, KeyDecodeError> load_pem(std::string_view text,
                                                  std::optional<std::string_view> passphrase) {
  const bool encrypted = text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
                         text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
  if (encrypted && !passphrase)
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::encrypted, "the key is encrypted"});
  const std::string nul_ended(text);
  const SecretText pass(passphrase ? std::string(*passphrase) : std::string());
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(nul_ended.c_str(), passphrase ? pass.str().c_str() : nullptr,
                                               nullptr, nullptr, &key);
  if (rc != SSH_OK || !key) {
    // Read with the same passphrase by OpenSSL, the key is fine: only its kind is not ours.
    auto kind = pem_key_kind(nul_ended, pass, passphrase.has_value());
    sodium_memzero(const_cast<char*>(nul_ended.data()), nul_ended.size());
    if (kind) return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::unsupported, std::move(*kind)});
    return std::unexpected(unreadable_key(encrypted ? "incorrect passphrase or damaged PEM key"
                                                    : "libssh could not read the PEM key"));
  }
  sodium_memzero(const_cast<char*>(nul_ended.data()), nul_ended.size());
  LoadedKey out;
  out.key.reset(key);
  auto pub = libssh_public_key(key);
  if (!pub) return std::unexpected(unreadable_key("libssh gave no public key"));
  // The same kinds in every format: libssh would also take a DSA key here.
  if (!key_type_supported(pub->algorithm))
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::unsupported, pub->algorithm});
  out.public_key = std::move(*pub);
  return out;
}

}  // namespace

std::expected<LoadedKey, KeyDecodeError> key_text_load(std::string_view text,
                                                       std::optional<std::string_view> passphrase,
                                                       const KdfLimits& limits) {
  if (text.find(kOpensshKeyBegin) != std::string_view::npos) {
    auto decoded = openssh_key_decode(text, passphrase, limits);
    if (!decoded) return std::unexpected(decoded.error());
    return load_decoded(*decoded);
  }
  if (is_ppk_text(text)) {
    auto decoded = ppk_decode(text, passphrase, limits);
    if (!decoded) return std::unexpected(decoded.error());
    return load_decoded(*decoded);
  }
  if (text.find("-----BEGIN ") != std::string_view::npos &&
      text.find("PRIVATE KEY-----") != std::string_view::npos)
    return load_pem(text, passphrase);
  return std::unexpected(unreadable_key("not a private key file"));
}

namespace {

// The whole file, or the system's reason why not.
std::expected<std::string, std::string> read_key_file(const std::string& path) {
  auto text = platform::read_small_file(path, kMaxKeyFile);
  if (!text && text.error().kind == platform::SmallFileError::Kind::too_large)
    return std::unexpected("the file is larger than 1 MiB");
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

}  // namespace

std::expected<LoadedKey, KeyDecodeError> key_file_decode(const std::string& file,
                                                         std::optional<std::string_view> passphrase) {
  auto text = read_key_file(file);
  if (!text) return std::unexpected(unreadable_key(text.error()));
  auto loaded = key_text_load(*text, passphrase);
  sodium_memzero(text->data(), text->size());
  return loaded;
}

std::optional<std::string> cert_principal_hint(std::span<const std::string> principals,
                                               std::string_view username) {
  if (principals.empty() || std::find(principals.begin(), principals.end(), username) != principals.end())
    return std::nullopt;
  std::string joined;
  for (const auto& p : principals) joined += (joined.empty() ? "" : ", ") + p;
  return "Сертифікат дає вхід лише як " + joined + " — а не як «" + std::string(username) + "»";
}

std::string cert_refusal_text(const std::optional<std::string>& principal_hint) {
  if (principal_hint) return *principal_hint;
  return "Сервер не прийняв сертифікат — можливо, він не довіряє центру, що його видав (TrustedUserCAKeys)";
}

}  // namespace zarn
