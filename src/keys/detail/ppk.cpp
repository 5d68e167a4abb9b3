/*
 * Turns the text of a PuTTY private key file, format version 2 or 3, into the private fields of
 * openssh-key-v1, with its public key and comment. The text is cut into lines that one forward
 * cursor consumes, so headers must come in the exact order they are asked for. The whole layout is
 * read before a passphrase is needed; then the keys are derived, the private blob is decrypted and
 * the MAC is checked. Only after the MAC holds are the decrypted bytes parsed, rearranged into
 * OpenSSH's field order and compared with the public key stated in the file.
 */
#include "keys/detail/ppk.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <charconv>
#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

using wire::Bytes;

// Stops before the version digit, so a version 1 file is still recognised as PuTTY's and then gets
// ppk_decode's version message.
constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
constexpr std::size_t kMaxLines = 4096;

// The file's lines, each read once in order as "Name: value" or as a base64 line.
class Lines {
 public:
  // Keeps views into `text`, which must outlive this object and the values it returns. LF and CRLF
  // endings both work, and a final newline adds no empty line: "a\r\nb\n" gives "a" and "b".
  explicit Lines(std::string_view text) {
    while (!text.empty()) {
      const auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }

  // The value of the next line when it is "name: value".
  std::optional<std::string_view> header(std::string_view name) {
    // The cursor moves only on a match, so a caller can try another name on the same line, as
    // ppk_decode does for versions 3 and 2.
    if (at_ >= lines_.size()) return std::nullopt;
    const std::string_view line = lines_[at_];
    // The colon and the space are both required, but the value may be empty: "Comment: " is
    // accepted, "Comment:" is not.
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name ||
        line.substr(name.size(), 2) != ": ")
      return std::nullopt;
    ++at_;
    return line.substr(name.size() + 2);
  }
  bool peek(std::string_view name) const {
    return at_ < lines_.size() && lines_[at_].starts_with(name) &&
           lines_[at_].substr(name.size()).starts_with(": ");
  }
  // "name: N" followed by N lines of base64, decoded as one.
  std::optional<std::vector<unsigned char>> blob(std::string_view name) {
    const auto count = header(name);
    std::size_t n = 0;
    // The count comes from the file, so it is held against the fixed cap and the lines left before
    // any line is taken. With 10 lines, 4 of them read, a count of 7 fails.
    if (!count || !number(*count, n) || n > kMaxLines || lines_.size() - at_ < n) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < n; ++i) joined += lines_[at_++];
    return base64_decode(joined);
  }
  bool only_blank_left() const {
    for (std::size_t i = at_; i < lines_.size(); ++i)
      if (!lines_[i].empty()) return false;
    return true;
  }

  template <typename T>
  static bool number(std::string_view s, T& out) {
    // The whole text has to be the number: "12a", " 12", "+12" and a value too large for T all
    // fail.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
  }

 private:
  std::vector<std::string_view> lines_;
  // Index of the next unread line. It never passes lines_.size(), which keeps the subtraction in
  // `blob` from wrapping around.
  std::size_t at_ = 0;
};

std::optional<std::vector<unsigned char>> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // Empty hex is a valid empty result here; a length check is left to whoever uses the bytes.
  if (hex.empty()) return std::vector<unsigned char>{};
  std::vector<unsigned char> out(hex.size() / 2);
  std::size_t bin_len = 0;
  // The length is compared too, so that text which stops being hex part way cannot pass with zero
  // bytes at its end.
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &bin_len, nullptr) != 0 ||
      bin_len != out.size())
    return std::nullopt;
  return out;
}

SecretBytes sha1_of(std::string_view prefix, std::string_view passphrase) {
  SecretBytes out(std::vector<unsigned char>(20));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, passphrase.data(), passphrase.size());
  EVP_DigestFinal_ex(ctx, out.bytes().data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

// `out` must have room for in.size() bytes, and `in` must be whole 16-byte blocks, which both
// callers check first.
bool aes256_cbc_decrypt(Bytes key, Bytes iv, Bytes in, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, tail = 0;
  // Padding is turned off because the plaintext does not end in the padding OpenSSL expects; left
  // on, the last block would be checked for it and cut. A wrong key is therefore not noticed here,
  // only by the MAC.
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok && static_cast<std::size_t>(n + tail) == in.size();
}

// The MAC input: algorithm, encryption, comment, public blob and decrypted private blob.
std::vector<unsigned char> mac_input(std::string_view type, std::string_view encryption,
                                     std::string_view comment, Bytes pub, Bytes priv) {
  // The private blob goes in at its full decrypted length, with the filler that completes the last
  // cipher block. The encryption name and the comment are covered as well, so editing either one
  // breaks the MAC.
  std::vector<unsigned char> data;
  wire::put_string(data, type);
  wire::put_string(data, encryption);
  wire::put_string(data, comment);
  wire::put_bytes(data, pub);
  wire::put_bytes(data, priv);
  return data;
}

bool mac_matches(const EVP_MD* md, Bytes key, Bytes data, Bytes expected) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  // An empty key may have a null data pointer, which HMAC interfaces can take as no key given;
  // pointing at a real byte makes it a key of length zero. Unencrypted version 3 files need this.
  if (!HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
            mac, &len))
    return false;
  // The length comes first, so a shortened MAC is refused: SHA-1 needs 20 bytes, SHA-256 needs 32.
  // The bytes are then compared in constant time.
  return len == expected.size() && sodium_memcmp(mac, expected.data(), len) == 0;
}

// PuTTY's private blob of `type` as the openssh-key-v1 private fields.
std::optional<SecretBytes> openssh_fields(std::string_view type, Bytes pub, Bytes priv) {
  // The type inside the public blob must equal the one in the header. The public reader must end
  // exactly, but the private one may have bytes left over, since cipher filler can follow the last
  // field.
  wire::Reader pr(pub), vr(priv);
  std::string pub_type;
  if (!pr.text(pub_type) || pub_type != type) return std::nullopt;
  SecretBytes fields;
  auto& f = fields.bytes();
  if (type == "ssh-ed25519") {
    Bytes pk, seed;
    if (!pr.bytes(pk) || pk.size() != 32 || !pr.done() || !vr.bytes(seed) || seed.size() != 32)
      return std::nullopt;
    unsigned char derived[32];
    SecretBytes sk(std::vector<unsigned char>(64));
    // PuTTY's private part is the 32-byte seed, while OpenSSH stores 64 bytes, the seed followed
    // by the public key. Deriving the pair gives that form and shows whether the seed belongs to
    // the stated public key.
    crypto_sign_seed_keypair(derived, sk.bytes().data(), seed.data());
    if (sodium_memcmp(derived, pk.data(), 32) != 0) return std::nullopt;
    wire::put_bytes(f, pk);
    wire::put_bytes(f, sk.span());
    return fields;
  }
  if (type.starts_with("ecdsa-sha2-nistp")) {
    std::string curve;
    Bytes q, k;
    if (!pr.text(curve) || !pr.bytes(q) || !pr.done() || !vr.mpint(k)) return std::nullopt;
    wire::put_string(f, curve);
    wire::put_bytes(f, q);
    wire::put_mpint(f, k);
    return fields;
  }
  if (type == "ssh-rsa") {
    Bytes e, n, d, p, q, iqmp;
    if (!pr.mpint(e) || !pr.mpint(n) || !pr.done() || !vr.mpint(d) || !vr.mpint(p) || !vr.mpint(q) ||
        !vr.mpint(iqmp))
      return std::nullopt;
    // PuTTY's order is e, n in the public blob and d, p, q, iqmp in the private one; OpenSSH wants
    // n, e, d, iqmp, p, q.
    for (Bytes b : {n, e, d, iqmp, p, q}) wire::put_mpint(f, b);
    return fields;
  }
  return std::nullopt;
}

}  // namespace

bool is_ppk_text(std::string_view text) { return text.starts_with(kPrefix); }

std::expected<DecodedKey, KeyDecodeError> ppk_decode(std::string_view text,
                                                     std::optional<std::string_view> passphrase,
                                                     const KdfLimits& limits) {
  Lines lines(text);
  int version = 0;
  std::optional<std::string_view> type;
  if ((type = lines.header("PuTTY-User-Key-File-3")))
    version = 3;
  else if ((type = lines.header("PuTTY-User-Key-File-2")))
    version = 2;
  else
    return std::unexpected(unreadable_key("unsupported PuTTY key file version"));
  const auto encryption = lines.header("Encryption");
  const auto comment = lines.header("Comment");
  if (!encryption || !comment) return std::unexpected(unreadable_key("damaged PuTTY key header"));
  const bool encrypted = *encryption != "none";
  if (encrypted && *encryption != "aes256-cbc")
    return std::unexpected(unreadable_key("unsupported PuTTY key cipher " + std::string(*encryption)));
  const auto pub = lines.blob("Public-Lines");
  if (!pub) return std::unexpected(unreadable_key("damaged PuTTY public key"));

  argon2_type kdf = Argon2_id;
  std::uint32_t memory = 0, passes = 0, parallelism = 0;
  std::optional<std::vector<unsigned char>> salt;
  // Only encrypted version 3 files have these headers. `salt` is set whenever this block is
  // passed, which the later argon2_hash call relies on.
  if (version == 3 && encrypted) {
    const auto name = lines.header("Key-Derivation");
    const auto mem = lines.header("Argon2-Memory"), pass_count = lines.header("Argon2-Passes"),
               par = lines.header("Argon2-Parallelism"), salt_hex = lines.header("Argon2-Salt");
    if (!name || !mem || !pass_count || !par || !salt_hex || !Lines::number(*mem, memory) ||
        !Lines::number(*pass_count, passes) || !Lines::number(*par, parallelism) ||
        !(salt = hex_decode(*salt_hex)))
      return std::unexpected(unreadable_key("damaged PuTTY key derivation header"));
    if (*name == "Argon2d")
      kdf = Argon2_d;
    else if (*name == "Argon2i")
      kdf = Argon2_i;
    else if (*name != "Argon2id")
      return std::unexpected(unreadable_key("unsupported PuTTY key derivation " + std::string(*name)));
    // These values decide how much memory and time the derivation takes, so they are checked
    // before it runs. Zero passes or too little memory are left for argon2_hash to refuse.
    if (memory > limits.argon2_memory_kib || passes > limits.argon2_passes || parallelism == 0 ||
        parallelism > limits.argon2_parallelism)
      return std::unexpected(unreadable_key("PuTTY key derivation settings above the limits"));
  }
  const auto sealed = lines.blob("Private-Lines");
  if (!sealed) return std::unexpected(unreadable_key("damaged PuTTY private key"));
  const auto mac_hex = lines.header("Private-MAC");
  const auto mac = mac_hex ? hex_decode(*mac_hex) : std::nullopt;
  if (!mac || !lines.only_blank_left()) return std::unexpected(unreadable_key("damaged PuTTY key MAC line"));

  // Asked for only once the layout has been read in full, so a damaged file is reported as damaged
  // instead of prompting for a passphrase.
  if (encrypted && !passphrase)
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::encrypted, "the key is encrypted"});
  // A passphrase given for an unencrypted key is ignored; the version 2 MAC key is then derived
  // from the empty one.
  const std::string_view pass = encrypted ? *passphrase : std::string_view{};

  SecretBytes priv;
  SecretBytes mac_key;
  if (version == 2) {
    mac_key = sha1_of("putty-private-key-file-mac-key", pass);
    if (encrypted) {
      // Two SHA-1 digests, over the counters 0 and 1 each followed by the passphrase, give 40
      // bytes, of which the first 32 are the AES key. The explicit length 4 is needed because the
      // literals begin with NUL.
      SecretBytes key = sha1_of(std::string_view("\0\0\0\0", 4), pass);
      const SecretBytes second = sha1_of(std::string_view("\0\0\0\1", 4), pass);
      key.bytes().insert(key.bytes().end(), second.bytes().begin(), second.bytes().end());
      const unsigned char iv[16] = {};
      priv.bytes().resize(sealed->size());
      if (sealed->size() % 16 != 0 ||
          !aes256_cbc_decrypt(key.span().first(32), iv, *sealed, priv.bytes().data()))
        return std::unexpected(unreadable_key("damaged PuTTY private key"));
    }
  } else if (encrypted) {
    // One Argon2 output of 80 bytes is split in three: bytes 0 to 31 are the AES key, 32 to 47 the
    // IV and 48 to 79 the MAC key.
    SecretBytes derived(std::vector<unsigned char>(80));
    if (argon2_hash(passes, memory, parallelism, pass.data(), pass.size(), salt->data(), salt->size(),
                    derived.bytes().data(), derived.bytes().size(), nullptr, 0, kdf,
                    ARGON2_VERSION_13) != ARGON2_OK)
      return std::unexpected(unreadable_key("PuTTY key derivation failed"));
    mac_key = SecretBytes(std::vector<unsigned char>(derived.bytes().begin() + 48, derived.bytes().end()));
    priv.bytes().resize(sealed->size());
    if (sealed->size() % 16 != 0 ||
        !aes256_cbc_decrypt(derived.span().first(32), derived.span().subspan(32, 16), *sealed,
                            priv.bytes().data()))
      return std::unexpected(unreadable_key("damaged PuTTY private key"));
  }
  // For unencrypted version 3 files `mac_key` stays empty, and the MAC is computed with that empty
  // key.
  if (!encrypted) priv = SecretBytes(*sealed);

  const std::string type_text(*type), comment_text(*comment);
  const SecretBytes data(mac_input(type_text, *encryption, comment_text, *pub, priv.span()));
  if (!mac_matches(version == 2 ? EVP_sha1() : EVP_sha256(), mac_key.span(), data.span(), *mac))
    return std::unexpected(unreadable_key(encrypted ? "PuTTY key MAC mismatch: incorrect passphrase"
                                                    : "PuTTY key MAC mismatch"));

  // The MAC held, so the passphrase was right: a kind we do not read is said as such.
  if (!key_type_supported(type_text))
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::unsupported, type_text});
  auto fields = openssh_fields(type_text, *pub, priv.span());
  if (!fields) return std::unexpected(unreadable_key("unsupported or damaged PuTTY " + type_text + " key"));
  auto public_key = public_key_of_fields(type_text, fields->span());
  // The public key rebuilt from the fields must equal the file's blob byte for byte. Sizes are
  // compared first because this form of std::equal does not know where the second range ends.
  if (!public_key || public_key->blob.size() != pub->size() ||
      !std::equal(pub->begin(), pub->end(), public_key->blob.begin()))
    return std::unexpected(unreadable_key("the public key does not match the private key"));
  DecodedKey out;
  out.type = type_text;
  out.fields = std::move(*fields);
  out.comment = comment_text;
  out.public_key = std::move(*public_key);
  return out;
}

}  // namespace zarn
