// A FIDO2 device for tests, spoken to by libfido2 itself through its own transport: it answers
// CTAPHID INIT and the CTAP2 commands getInfo, getAssertion and clientPIN (getRetries,
// getKeyAgreement and getPINToken of PIN protocol 1: an ECDH P-256 shared secret, the PIN's hash
// and the token under AES-256-CBC), and signs with the credentials of a SoftwareAuthenticator.
// A device with a PIN demands a token from it for user verification, refuses a wrong PIN with
// fewer retries left, and blocks as a real one does.
#pragma once

#include <fido.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keys/sk_signer.hpp"
#include "keys/sk_software_authenticator.hpp"

namespace zarn::test {

// Puts a simulated security key inside the test process, behind libfido2's own calls. The path
// from devices() carries this object's address, which open_io turns back into the handle that tx
// and rx work on. tx computes the whole reply at once and parks it in reply_, and the next rx
// takes it away. Signing with a PIN needs an order: client_pin hands out the key-agreement key,
// then trades an encrypted PIN hash for token_, and assertion accepts a MAC made with that token.
// A wrong PIN replaces the key pair and drops the token, so both steps start over.
class Ctap2Device {
 public:
  struct Options {
    std::optional<std::string> pin;  // none: no PIN set
    // When false, getInfo leaves clientPin out altogether, while client_pin and assertion still
    // act on the PIN.
    bool announce_pin = true;        // getInfo tells whether a PIN is set
    bool built_in_uv = false;        // verifies the user by itself (a fingerprint)
    // Also the count a correct PIN restores. From 8, three wrong PINs in a row block the device
    // with 5 left; kPinBlocked is reached only when the count starts at 3 or less.
    int retries = 8;
  };

  // Holds a reference to credentials, which must outlive the device. retries_ reads the options_
  // member, not the moved-from parameter, and so depends on options_ being declared first.
  Ctap2Device(SoftwareAuthenticator& credentials, Options options)
      : credentials_(credentials), options_(std::move(options)), retries_(options_.retries) {
    new_key_agreement();
  }
  ~Ctap2Device() { EVP_PKEY_free(agreement_); }
  // A copy would free agreement_ twice, and the path given to libfido2 names one fixed address.
  Ctap2Device(const Ctap2Device&) = delete;
  Ctap2Device& operator=(const Ctap2Device&) = delete;

  // The signer's view of this one device.
  Fido2Devices devices() {
    char path[64];
    std::snprintf(path, sizeof path, "ctap2-test:%p", static_cast<void*>(this));
    // The lambda owns a copy of the path because the local buffer is gone by the time it runs. The
    // device must stay alive as long as the path may be opened.
    return {[p = std::string(path)] { return std::vector<std::string>{p}; },
            [](fido_dev* dev) {
              // libfido2 accepts the io functions only as a full set, so read_io and write_io are
              // there although rx and tx carry the messages.
              static const fido_dev_io_t io{open_io, close_io, read_io, write_io};
              static const fido_dev_transport_t transport{rx, tx};
              const int rc = fido_dev_set_io_functions(dev, &io);
              return rc != FIDO_OK ? rc : fido_dev_set_transport_functions(dev, &transport);
            }};
  }

  int tokens_given() const { return tokens_given_; }
  int wrong_pins() const { return wrong_pins_; }
  int retries() const { return retries_; }

 private:
  using Bytes = std::vector<unsigned char>;
  // CTAP2 status bytes. Each CBOR reply starts with one, and an error reply is that byte alone.
  static constexpr unsigned char kOk = 0x00, kInvalidCbor = 0x12, kMissing = 0x14, kNoCredentials = 0x2e,
                                 kUnsupportedOption = 0x2b, kPinInvalid = 0x31, kPinBlocked = 0x32,
                                 kPinAuthInvalid = 0x33, kPinAuthBlocked = 0x34, kPinRequired = 0x36;

  // ---- CBOR, as much as the commands use -------------------------------------------------
  struct Item {
    int major = -1;  // 0 unsigned, 1 negative, 2 bytes, 3 text, 4 array, 5 map, 7 simple
    // The value of a number, the length of a string, the entry count of an array or map, or the
    // simple value for major 7, where true is 21.
    std::uint64_t n = 0;
    Bytes bytes;  // byte or text string
    std::vector<Item> items;
    std::vector<std::pair<Item, Item>> entries;

    // CBOR stores a negative number as -1 - n, so major 1 with n = 6 reads as -7.
    std::int64_t integer() const {
      return major == 1 ? -1 - static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    }
    // The first matching entry wins. An Item that is not a map has no entries, so the lookup gives
    // null instead of failing.
    const Item* at(std::int64_t key) const {
      for (const auto& [k, v] : entries)
        if ((k.major == 0 || k.major == 1) && k.integer() == key) return &v;
      return nullptr;
    }
    const Item* at(std::string_view key) const {
      for (const auto& [k, v] : entries)
        if (k.major == 3 &&
            std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size()) == key)
          return &v;
      return nullptr;
    }
  };

  // Reads one item starting at `at` and moves `at` past it; on false, both `at` and `out` may be
  // half advanced. The depth limit bounds the recursion on nested input.
  static bool decode(const Bytes& in, std::size_t& at, Item& out, int depth = 0) {
    if (at >= in.size() || depth > 8) return false;
    const unsigned char head = in[at++];
    out.major = head >> 5;
    const unsigned info = head & 0x1f;
    if (info < 24) {
      out.n = info;
    } else if (info <= 27) {
      // Info 24 to 27 means 1, 2, 4 or 8 big-endian bytes follow. For example 19 04 b0 has info
      // 25, so two bytes give 0x04b0 = 1200.
      const std::size_t len = std::size_t{1} << (info - 24);
      if (in.size() - at < len) return false;
      for (std::size_t i = 0; i < len; ++i) out.n = (out.n << 8) | in[at++];
    } else {
      return false;
    }
    if (out.major == 2 || out.major == 3) {
      // Compares with the bytes left rather than adding n to `at`, since a huge n could overflow
      // the sum.
      if (in.size() - at < out.n) return false;
      out.bytes.assign(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + out.n));
      at += out.n;
    } else if (out.major == 4) {
      // A false, huge count cannot run on for long: each element takes at least one byte, so
      // decode fails when the input ends.
      for (std::uint64_t i = 0; i < out.n; ++i)
        if (!decode(in, at, out.items.emplace_back(), depth + 1)) return false;
    } else if (out.major == 5) {
      for (std::uint64_t i = 0; i < out.n; ++i) {
        auto& [k, v] = out.entries.emplace_back();
        if (!decode(in, at, k, depth + 1) || !decode(in, at, v, depth + 1)) return false;
      }
    } else if (out.major == 6) {
      return false;
    }
    return true;
  }

  // Writes the shortest form for n, as CTAP2's canonical CBOR wants. Two bytes is the longest form
  // here, so n must stay at or below 65535.
  static void head(Bytes& out, int major, std::uint64_t n) {
    const auto m = static_cast<unsigned char>(major << 5);
    if (n < 24) {
      out.push_back(static_cast<unsigned char>(m | n));
    } else if (n <= 0xff) {
      out.insert(out.end(), {static_cast<unsigned char>(m | 24), static_cast<unsigned char>(n)});
    } else {
      out.insert(out.end(), {static_cast<unsigned char>(m | 25), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n)});
    }
  }
  // A negative v is sent as -1 - v under major 1: -7 becomes the single byte 0x26, and -25 becomes
  // 0x38 0x18.
  static void integer(Bytes& out, std::int64_t v) {
    if (v >= 0)
      head(out, 0, static_cast<std::uint64_t>(v));
    else
      head(out, 1, static_cast<std::uint64_t>(-1 - v));
  }
  static void bytes(Bytes& out, const Bytes& b) {
    head(out, 2, b.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  static void text(Bytes& out, std::string_view t) {
    head(out, 3, t.size());
    out.insert(out.end(), t.begin(), t.end());
  }
  static void boolean(Bytes& out, bool b) { out.push_back(b ? 0xf5 : 0xf4); }

  // ---- the transport libfido2 is given ----------------------------------------------------
  static void* open_io(const char* path) {
    void* p = nullptr;
    // A path of another form gives null, which tells libfido2 that the open failed.
    return std::sscanf(path, "ctap2-test:%p", &p) == 1 ? p : nullptr;
  }
  // The handle is borrowed from the test, so closing frees nothing and the same device can be
  // opened again.
  static void close_io(void*) {}
  static int read_io(void*, unsigned char*, std::size_t, int) { return -1; }
  static int write_io(void*, const unsigned char*, std::size_t) { return -1; }

  static int tx(fido_dev* dev, std::uint8_t cmd, const unsigned char* buf, std::size_t len) {
    auto* self = static_cast<Ctap2Device*>(fido_dev_io_handle(dev));
    if (!self) return -1;
    std::lock_guard lock(self->mutex_);
    // The high bit only marks a first packet in CTAPHID and is not part of the command number. A
    // command without an answer leaves reply_ empty, so the next rx fails.
    self->reply_ = self->answer(cmd & 0x7f, Bytes(buf, buf + len));
    return static_cast<int>(len);
  }
  static int rx(fido_dev* dev, std::uint8_t, unsigned char* buf, std::size_t len, int) {
    auto* self = static_cast<Ctap2Device*>(fido_dev_io_handle(dev));
    if (!self) return -1;
    std::lock_guard lock(self->mutex_);
    // A reply larger than the buffer is refused whole and stays parked; one that fits is cleared
    // after copying, so it cannot be read twice.
    if (!self->reply_ || self->reply_->size() > len) return -1;
    std::copy(self->reply_->begin(), self->reply_->end(), buf);
    const int n = static_cast<int>(self->reply_->size());
    self->reply_.reset();
    return n;
  }

  std::optional<Bytes> answer(std::uint8_t cmd, const Bytes& in) {
    constexpr std::uint8_t kInit = 0x06, kCbor = 0x10, kCancel = 0x11;
    if (cmd == kInit) {
      if (in.size() != 8) return std::nullopt;
      Bytes out(in);
      // The reply is 17 bytes: the 8-byte nonce echoed back, a 4-byte channel id, the protocol
      // version, three device version bytes and the capability flags.
      out.insert(out.end(), {0x00, 0x00, 0x00, 0x01, 2, 1, 0, 0, 0x04 | 0x08});  // CBOR, no U2F
      return out;
    }
    if (cmd == kCancel) return std::nullopt;
    if (cmd != kCbor || in.empty()) return std::nullopt;
    Item request;
    std::size_t at = 1;
    // Byte 0 is the command, so the CBOR starts at 1. A lone command byte leaves request empty and
    // its lookups find nothing; otherwise the parameters must be one map ending exactly at the
    // last byte.
    if (in.size() > 1 && (!decode(in, at, request) || request.major != 5 || at != in.size()))
      return Bytes{kInvalidCbor};
    switch (in[0]) {
      case 0x04:
        return info();
      case 0x02:
        return assertion(request);
      case 0x06:
        return client_pin(request);
      default:
        return Bytes{0x01};  // invalid command
    }
  }

  Bytes info() const {
    Bytes out{kOk};
    // The count must match the pairs written below: keys 1, 3, 4, 5 and 6. They go in ascending
    // order, as canonical CBOR requires.
    head(out, 5, 5);
    integer(out, 1);
    head(out, 4, 1);
    text(out, "FIDO_2_0");
    integer(out, 3);
    bytes(out, Bytes(16, 0x5a));
    integer(out, 4);
    const bool pin_key = options_.announce_pin;
    // Has to count the same conditions that write the entries below, or the reader would take the
    // next top-level key as part of this map.
    head(out, 5, 1 + (pin_key ? 1 : 0) + (options_.built_in_uv ? 1 : 0));
    text(out, "up");
    boolean(out, true);
    if (options_.built_in_uv) {
      text(out, "uv");
      boolean(out, true);
    }
    if (pin_key) {
      text(out, "clientPin");
      boolean(out, options_.pin.has_value());
    }
    integer(out, 5);
    integer(out, 1200);
    integer(out, 6);
    head(out, 4, 1);
    integer(out, 1);
    return out;
  }

  // Checks the request, settles user verification, finds a credential and signs. The counter moves
  // only after all refusals are past.
  Bytes assertion(const Item& r) {
    const Item* rp = r.at(1);
    const Item* cdh = r.at(2);
    const Item* allow = r.at(3);
    if (!rp || rp->major != 3 || !cdh || cdh->major != 2 || cdh->bytes.size() != 32) return {kMissing};
    bool up = true, uv = false;
    if (const Item* opts = r.at(5)) {
      if (const Item* v = opts->at("up")) up = v->major == 7 && v->n == 21;
      if (const Item* v = opts->at("uv")) uv = v->major == 7 && v->n == 21;
    }
    bool verified = false;
    // A PIN token takes precedence over the uv option, so a bad token is refused even when
    // built-in verification could have passed.
    if (const Item* pin_auth = r.at(6)) {
      const Item* protocol = r.at(7);
      if (!protocol || protocol->integer() != 1) return {kPinAuthInvalid};
      if (!token_) return {kPinAuthInvalid};
      unsigned char mac[32];
      unsigned int mac_len = 0;
      HMAC(EVP_sha256(), token_->data(), static_cast<int>(token_->size()), cdh->bytes.data(),
           cdh->bytes.size(), mac, &mac_len);
      // PIN protocol 1 sends only the first 16 bytes of the HMAC-SHA-256 over the client data
      // hash.
      if (pin_auth->bytes != Bytes(mac, mac + 16)) return {kPinAuthInvalid};
      verified = true;
    } else if (uv) {
      if (options_.built_in_uv)
        verified = true;
      else
        return {options_.pin ? kPinRequired : kUnsupportedOption};
    }
    Bytes handle;
    // There is no early exit, so when several listed ids are held, the last one signs.
    if (allow && allow->major == 4)
      for (const auto& c : allow->items)
        if (const Item* id = c.at("id"); id && credentials_.holds(id->bytes)) handle = id->bytes;
    if (handle.empty()) return {kNoCredentials};

    Bytes auth(32);
    EVP_Digest(rp->bytes.data(), rp->bytes.size(), auth.data(), nullptr, EVP_sha256(), nullptr);
    // Authenticator data is 37 bytes: a 32-byte hash of the relying party id, this flags byte and
    // a 4-byte counter. User present and verified together give 0x05.
    auth.push_back(static_cast<unsigned char>((up ? 0x01 : 0) | (verified ? 0x04 : 0)));
    wire::put_u32(auth, ++counter_);
    Bytes signed_bytes = auth;
    signed_bytes.insert(signed_bytes.end(), cdh->bytes.begin(), cdh->bytes.end());
    // The signature covers authenticator data followed by the client data hash. Dereferencing
    // relies on holds() having accepted this handle above.
    const Bytes sig = *credentials_.raw_signature(handle, signed_bytes);

    Bytes out{kOk};
    head(out, 5, 3);
    integer(out, 1);
    head(out, 5, 2);
    text(out, "id");
    bytes(out, handle);
    text(out, "type");
    text(out, "public-key");
    integer(out, 2);
    bytes(out, auth);
    integer(out, 3);
    bytes(out, sig);
    return out;
  }

  Bytes client_pin(const Item& r) {
    const Item* protocol = r.at(1);
    const Item* sub = r.at(2);
    if (!protocol || protocol->integer() != 1 || !sub) return {kMissing};
    if (sub->integer() == 1) {  // getRetries
      Bytes out{kOk};
      head(out, 5, 1);
      integer(out, 3);
      integer(out, retries_);
      return out;
    }
    if (sub->integer() == 2) {  // getKeyAgreement
      Bytes out{kOk};
      head(out, 5, 1);
      integer(out, 1);
      cose_key(out);
      return out;
    }
    if (sub->integer() != 5) return {kMissing};  // only getPINToken beyond this
    if (!options_.pin) return {0x35};            // PIN not set
    if (retries_ == 0) return {kPinBlocked};
    // Only a correct PIN resets this count, and none is looked at past this line, so the block
    // lasts as long as the object.
    if (wrong_in_a_row_ >= 3) return {kPinAuthBlocked};
    const Item* platform = r.at(3);
    const Item* pin_hash_enc = r.at(6);
    // Malformed requests return before the comparison and cost no retry.
    if (!platform || !pin_hash_enc || pin_hash_enc->bytes.size() != 16) return {kMissing};
    const auto secret = shared_secret(*platform);
    if (!secret) return {kInvalidCbor};
    const Bytes given = aes(*secret, pin_hash_enc->bytes, false);
    Bytes expected(32);
    EVP_Digest(options_.pin->data(), options_.pin->size(), expected.data(), nullptr, EVP_sha256(), nullptr);
    // The platform sends only the left 16 bytes of the PIN's SHA-256, which is exactly one AES
    // block.
    expected.resize(16);
    if (given != expected) {
      ++wrong_pins_;
      --retries_;
      ++wrong_in_a_row_;
      // The platform must fetch the new key before its next try, and a token given earlier stops
      // working.
      new_key_agreement();
      if (retries_ == 0) return {kPinBlocked};
      return {wrong_in_a_row_ >= 3 ? kPinAuthBlocked : kPinInvalid};
    }
    retries_ = options_.retries;
    wrong_in_a_row_ = 0;
    // A new token replaces the last one, so MACs made with the older token are refused from here
    // on.
    token_.emplace(32);
    RAND_bytes(token_->data(), 32);
    ++tokens_given_;
    Bytes out{kOk};
    head(out, 5, 1);
    integer(out, 2);
    bytes(out, aes(*secret, *token_, true));
    return out;
  }

  // The first call, from the constructor, frees a null key, which OpenSSL allows.
  void new_key_agreement() {
    EVP_PKEY_free(agreement_);
    agreement_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    token_.reset();
  }

  // The device's key-agreement key as a COSE key: EC2, ECDH-ES+HKDF-256, P-256, x, y.
  void cose_key(Bytes& out) const {
    unsigned char* point = nullptr;
    const std::size_t n = EVP_PKEY_get1_encoded_public_key(agreement_, &point);
    // An uncompressed P-256 point is 65 bytes: 0x04, then x and y of 32 bytes each.
    const Bytes xy = n == 65 ? Bytes(point + 1, point + 65) : Bytes(64);
    OPENSSL_free(point);
    head(out, 5, 5);
    integer(out, 1);
    integer(out, 2);
    integer(out, 3);
    integer(out, -25);
    integer(out, -1);
    integer(out, 1);
    integer(out, -2);
    bytes(out, Bytes(xy.begin(), xy.begin() + 32));
    integer(out, -3);
    bytes(out, Bytes(xy.begin() + 32, xy.end()));
  }

  // SHA-256 of the x coordinate of ECDH between our key and the platform's.
  std::optional<Bytes> shared_secret(const Item& platform) const {
    const Item* x = platform.at(-2);
    const Item* y = platform.at(-3);
    if (!x || !y || x->bytes.size() != 32 || y->bytes.size() != 32) return std::nullopt;
    Bytes point{0x04};
    point.insert(point.end(), x->bytes.begin(), x->bytes.end());
    point.insert(point.end(), y->bytes.begin(), y->bytes.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* peer = nullptr;
    bool ok = from && EVP_PKEY_fromdata_init(from) == 1 &&
              EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX* derive = ok ? EVP_PKEY_CTX_new(agreement_, nullptr) : nullptr;
    Bytes z(32);
    std::size_t z_len = z.size();
    // Each step runs only if the one before succeeded, so an unusable platform point ends as
    // nullopt. The frees below accept null and run on both paths.
    ok = ok && derive && EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
         EVP_PKEY_derive(derive, z.data(), &z_len) == 1 && z_len == 32;
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    if (!ok) return std::nullopt;
    Bytes secret(32);
    EVP_Digest(z.data(), z.size(), secret.data(), nullptr, EVP_sha256(), nullptr);
    return secret;
  }

  // AES-256-CBC with a zero IV and no padding, as PIN protocol 1 uses it.
  static Bytes aes(const Bytes& key, const Bytes& in, bool encrypt) {
    const unsigned char iv[16] = {};
    // With padding off the input must be whole 16-byte blocks: here 16 for the PIN hash and 32 for
    // the token. The spare block is trimmed off at the end.
    Bytes out(in.size() + 16);
    int len = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
  }

  SoftwareAuthenticator& credentials_;
  Options options_;
  // Held through each tx and rx, since one command may change reply_, the token, the key pair and
  // the counters together.
  std::mutex mutex_;
  std::optional<Bytes> reply_;
  EVP_PKEY* agreement_ = nullptr;
  std::optional<Bytes> token_;
  int retries_;
  int wrong_in_a_row_ = 0;
  int wrong_pins_ = 0;
  int tokens_given_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace zarn::test
