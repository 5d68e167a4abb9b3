// age v1 with the scrypt recipient: header with its MAC, and the STREAM payload in 64 KiB
// chunks under ChaCha20-Poly1305.
#include "vault/crypto/age.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/base64.hpp"
#include "util/secret_text.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kNonce = 16;
constexpr std::size_t kFileKey = 16;
constexpr std::size_t kSalt = 16;
constexpr std::size_t kBodyColumns = 64;
// The highest work factor whose run stays within kScryptMaxMemory (128 · r bytes per unit of N).
constexpr int kMaxMemoryFactor = std::countr_zero(kScryptMaxMemory / (128 * 8));  // 24

constexpr std::string_view kEncryptFailed = "Не вдалося зашифрувати файл";

using Key = std::array<unsigned char, 32>;
using Bytes = std::vector<unsigned char>;

// Wipes the key material it holds when it goes, on every path out.
struct Wiped {
  Key key{};
  ~Wiped() { sodium_memzero(key.data(), key.size()); }
};

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Base64 without padding, as age writes it.
std::string b64(std::span<const unsigned char> bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Only the one spelling age writes: no padding, no stray bits after the last byte.
std::optional<Bytes> b64_canonical(std::string_view text) {
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  auto bytes = base64_decode(padded);
  if (!bytes || b64(*bytes) != text) return std::nullopt;
  return bytes;
}

// HKDF-SHA256 with a 32-byte output; an empty salt is 32 zero bytes.
Key hkdf(std::span<const unsigned char> salt, std::span<const unsigned char> ikm, std::string_view info) {
  const Key32 prk = hkdf_sha256_extract(salt, ikm);
  auto okm = hkdf_sha256_expand(prk, info, 32);
  Key out;
  std::copy(okm.begin(), okm.end(), out.begin());
  sodium_memzero(okm.data(), okm.size());
  return out;
}

std::array<unsigned char, 12> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<unsigned char, 12> n{};
  for (int i = 10; i >= 3; --i, counter >>= 8) n[i] = static_cast<unsigned char>(counter);
  n[11] = last ? 1 : 0;
  return n;
}

// The wrap key of the stanza: scrypt over the label and the stanza's salt.
bool wrap_key(const AgeScrypt& scrypt, std::string_view passphrase, std::span<const unsigned char> salt,
              int log_n, Key& out) {
  Bytes full(kScryptLabel.begin(), kScryptLabel.end());
  full.insert(full.end(), salt.begin(), salt.end());
  return scrypt(passphrase, full, log_n, out);
}

struct Stanza {
  std::vector<std::string_view> args;  // the first is the type
  Bytes body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::string_view mac_input;  // from the version line up to and including "---"
  Bytes mac;
  std::size_t payload = 0;  // offset of the payload nonce
};

// The line starting at `pos` without its "\n"; nothing when the file ends first.
std::optional<std::string_view> line_at(std::string_view file, std::size_t& pos) {
  const auto end = file.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const auto line = file.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

bool is_arg(std::string_view a) {
  if (a.empty()) return false;
  for (const char c : a)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Structure only: lines, arguments, Base64 of bodies and MAC, and the nonce's bytes.
std::optional<Header> parse_header(std::string_view file) {
  std::size_t pos = 0;
  if (line_at(file, pos) != kVersionLine) return std::nullopt;
  Header h;
  for (;;) {
    const std::size_t start = pos;
    const auto line = line_at(file, pos);
    if (!line) return std::nullopt;
    if (line->starts_with("--- ")) {
      auto mac = b64_canonical(line->substr(4));
      if (!mac || mac->size() != 32) return std::nullopt;
      h.mac = std::move(*mac);
      h.mac_input = file.substr(0, start + 3);
      h.payload = pos;
      break;
    }
    if (!line->starts_with("-> ")) return std::nullopt;
    Stanza s;
    std::string_view rest = line->substr(3);
    for (;;) {
      const auto space = rest.find(' ');
      const auto arg = rest.substr(0, space);
      if (!is_arg(arg)) return std::nullopt;
      s.args.push_back(arg);
      if (space == std::string_view::npos) break;
      rest = rest.substr(space + 1);
    }
    // The body is full 64-column lines ended by one shorter line, which may be empty.
    std::string body;
    for (;;) {
      const auto body_line = line_at(file, pos);
      if (!body_line || body_line->size() > kBodyColumns) return std::nullopt;
      body += *body_line;
      if (body_line->size() < kBodyColumns) break;
    }
    auto decoded = b64_canonical(body);
    if (!decoded) return std::nullopt;
    s.body = std::move(*decoded);
    h.stanzas.push_back(std::move(s));
  }
  if (file.size() - h.payload < kNonce) return std::nullopt;
  return h;
}

// A decimal without sign or leading zero that fits a byte.
std::optional<int> work_factor(std::string_view text) {
  if (text.empty() || text.size() > 3 || text[0] < '1' || text[0] > '9') return std::nullopt;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

std::expected<void, AgeError> payload_open(std::string_view payload, const Key& key, std::string& out) {
  if (payload.empty()) return std::unexpected(AgeError::damaged);
  std::size_t pos = 0;
  std::uint64_t counter = 0;
  for (;;) {
    const std::size_t n = std::min(payload.size() - pos, kChunk + kTag);
    if (n < kTag) return std::unexpected(AgeError::damaged);  // also: no final chunk before the end
    const auto in = bytes_of(payload.substr(pos, n));
    bool last = n < kChunk + kTag;
    const std::size_t at = out.size();
    out.resize(at + n - kTag);
    auto* plain = reinterpret_cast<unsigned char*>(out.data() + at);
    auto open = [&](bool final_chunk) {
      const auto nonce = chunk_nonce(counter, final_chunk);
      return crypto_aead_chacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, in.data(), in.size(), nullptr,
                                                       0, nonce.data(), key.data()) == 0;
    };
    bool opened = open(last);
    if (!opened && !last) opened = last = open(true);  // a full-sized final chunk
    if (!opened) return std::unexpected(AgeError::damaged);
    // Only an empty payload ends with an empty chunk.
    if (last && n == kTag && counter != 0) return std::unexpected(AgeError::damaged);
    pos += n;
    ++counter;
    if (last) break;
  }
  if (pos != payload.size()) return std::unexpected(AgeError::damaged);  // a chunk after the final one
  return {};
}

std::string wrapped_body(std::string_view text) {
  std::string out;
  for (std::size_t i = 0;; i += kBodyColumns) {
    const auto line = text.substr(std::min(i, text.size()), kBodyColumns);
    out.append(line).push_back('\n');
    if (line.size() < kBodyColumns) break;
  }
  return out;
}

int calibrate() {
  using SteadyClock = std::chrono::steady_clock;
  const std::string_view passphrase = "calibration";
  const std::array<unsigned char, kSalt> salt{};
  Key out;
  SteadyClock::duration took{};
  int log_n = 10;
  for (; log_n <= 16; ++log_n) {
    const auto start = SteadyClock::now();
    if (!age_scrypt(passphrase, salt, log_n, out)) return 18;
    took = SteadyClock::now() - start;
    if (took > SteadyClock::duration::zero()) break;
  }
  if (took <= SteadyClock::duration::zero()) return 18;
  while (took < std::chrono::seconds(1) && log_n < 63) {
    ++log_n;
    took *= 2;
  }
  return log_n;
}

}  // namespace

bool age_scrypt(std::string_view passphrase, std::span<const unsigned char> salt, int log_n,
                std::span<unsigned char, 32> out) {
  constexpr std::uint64_t r = 8, p = 1;
  if (log_n < 1 || log_n > kMaxMemoryFactor || !sodium_ready()) return false;
  // libsodium's scrypt is the faster one here (about 0.7 s against OpenSSL's 1 s at 2^18).
  return crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                               passphrase.size(), salt.data(), salt.size(),
                                               std::uint64_t{1} << log_n, r, p, out.data(), out.size()) == 0;
}

int age_calibrated_work_factor() {
  static const int factor = calibrate();
  return factor;
}

int age_work_factor_limit() { return age_calibrated_work_factor() + 4; }

std::expected<std::string, std::string> age_encrypt(std::string_view plaintext, std::string_view passphrase,
                                                    int log_n, const AgeScrypt& scrypt) {
  if (!sodium_ready()) return std::unexpected(std::string(kEncryptFailed));
  if (log_n < 1 || log_n > kMaxMemoryFactor) return std::unexpected(std::string(kEncryptFailed));
  Wiped file_key;
  std::array<unsigned char, kSalt> salt;
  std::array<unsigned char, kNonce> nonce;
  randombytes_buf(file_key.key.data(), kFileKey);
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  const std::span<const unsigned char> file_key_bytes(file_key.key.data(), kFileKey);

  Wiped wrap;
  if (!wrap_key(scrypt, passphrase, salt, log_n, wrap.key))
    return std::unexpected(std::string(kEncryptFailed));  // out of memory
  std::array<unsigned char, kFileKey + kTag> body;
  const std::array<unsigned char, 12> zero_nonce{};
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key_bytes.data(),
                                            file_key_bytes.size(), nullptr, 0, nullptr, zero_nonce.data(),
                                            wrap.key.data());

  std::string out;
  out.reserve(512 + plaintext.size() + (plaintext.size() / kChunk + 1) * kTag);
  out = kVersionLine;
  out += "\n-> scrypt " + b64(salt) + " " + std::to_string(log_n) + "\n";
  out += wrapped_body(b64(body));
  out += "---";
  Wiped mac_key;
  mac_key.key = hkdf({}, file_key_bytes, "header");
  out += " " + b64(hmac_sha256(mac_key.key, bytes_of(out))) + "\n";
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());

  Wiped payload_key;
  payload_key.key = hkdf(nonce, file_key_bytes, "payload");
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(plaintext.size() - pos, kChunk);
    const bool last = pos + n == plaintext.size();
    const auto chunk = bytes_of(plaintext.substr(pos, n));
    const std::size_t at = out.size();
    out.resize(at + n + kTag);
    const auto chunk_n = chunk_nonce(counter++, last);
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + at), nullptr,
                                              chunk.data(), chunk.size(), nullptr, 0, nullptr, chunk_n.data(),
                                              payload_key.key.data());
    pos += n;
  } while (pos < plaintext.size());
  return out;
}

std::expected<std::string, AgeError> age_decrypt(std::string_view file, std::string_view passphrase,
                                                 const AgeDecryptOptions& options) {
  if (!sodium_ready()) return std::unexpected(AgeError::damaged);
  const auto header = parse_header(file);
  if (!header) return std::unexpected(AgeError::not_age);
  const auto is_scrypt = [](const Stanza& s) { return s.args[0] == "scrypt"; };
  const auto& stanzas = header->stanzas;
  if (stanzas.size() > 1 && std::any_of(stanzas.begin(), stanzas.end(), is_scrypt))
    return std::unexpected(AgeError::not_age);
  if (stanzas.size() != 1 || !is_scrypt(stanzas[0])) return std::unexpected(AgeError::not_passphrase);

  const Stanza& s = stanzas[0];
  if (s.args.size() != 3 || s.body.size() != kFileKey + kTag) return std::unexpected(AgeError::damaged);
  const auto salt = b64_canonical(s.args[1]);
  const auto log_n = work_factor(s.args[2]);
  if (!salt || salt->size() != kSalt || !log_n) return std::unexpected(AgeError::damaged);
  // A factor whose run would pass the memory cap is as far out of reach as a slow one.
  const int limit = std::min(options.max_work_factor.value_or(age_work_factor_limit()), kMaxMemoryFactor);
  if (*log_n > limit) return std::unexpected(AgeError::too_much_work);

  Wiped wrap;
  // The stanza is sound and its factor in range: a run that fails has not got its memory.
  if (!wrap_key(options.scrypt, passphrase, *salt, *log_n, wrap.key))
    return std::unexpected(AgeError::no_memory);
  Wiped file_key;
  const std::array<unsigned char, 12> zero_nonce{};
  if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.key.data(), nullptr, nullptr, s.body.data(),
                                                s.body.size(), nullptr, 0, zero_nonce.data(),
                                                wrap.key.data()) != 0)
    return std::unexpected(AgeError::wrong_passphrase);
  const std::span<const unsigned char> file_key_bytes(file_key.key.data(), kFileKey);

  Wiped mac_key;
  mac_key.key = hkdf({}, file_key_bytes, "header");
  const Key mac = hmac_sha256(mac_key.key, bytes_of(header->mac_input));
  if (sodium_memcmp(mac.data(), header->mac.data(), mac.size()) != 0)
    return std::unexpected(AgeError::damaged);

  const auto nonce = bytes_of(file.substr(header->payload, kNonce));
  Wiped payload_key;
  payload_key.key = hkdf(nonce, file_key_bytes, "payload");
  std::string plaintext;
  plaintext.reserve(file.size() - header->payload);  // never outgrown, so nothing is left behind unwiped
  if (auto opened = payload_open(file.substr(header->payload + kNonce), payload_key.key, plaintext);
      !opened) {
    secret_wipe(plaintext);
    return std::unexpected(opened.error());
  }
  return plaintext;
}

}  // namespace zarn
