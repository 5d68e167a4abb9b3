/*
 * Signs data with a FIDO2 device and repacks the result as an OpenSSH security key signature.
 * sign() picks a device, runs assert_on() on it and repeats that with a PIN when the device wants
 * one; sk_signature_from_assertion() then checks the answer and converts it. The small DER and
 * CBOR readers serve that conversion and accept only input whose lengths match exactly. cancel()
 * may come from another thread and reaches the running request through active_.
 */
#include "keys/sk_signer.hpp"

#include <fido.h>
#include <openssl/evp.h>

#include <mutex>

#include "util/wire.hpp"

namespace zarn {
namespace {

using wire::Bytes;

constexpr std::size_t kMaxDevices = 16;

// One DER length (short form, or long form with one or two bytes) at `at`.
bool der_length(Bytes der, std::size_t& at, std::size_t& len) {
  if (at >= der.size()) return false;
  const unsigned char first = der[at++];
  if (first < 0x80) {
    len = first;
    return true;
  }
  // The low seven bits count the length bytes that follow: 82 01 00 has two and gives 256. A bare
  // 80, the indefinite form, has none and is refused. Whether the length fits the data is left to
  // the caller.
  const std::size_t n = first & 0x7f;
  if (n < 1 || n > 2 || der.size() - at < n) return false;
  len = 0;
  for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der[at++];
  return true;
}

bool der_integer(Bytes der, std::size_t& at, std::size_t end, Bytes& value) {
  std::size_t len = 0;
  // Reads tag 02, a length and the value: 02 01 05 yields the one byte 05 and moves `at` on by
  // three. An empty INTEGER is refused, and so is one that runs past `end`.
  if (at >= end || der[at++] != 0x02 || !der_length(der.first(end), at, len) || len == 0 || end - at < len)
    return false;
  value = der.subspan(at, len);
  at += len;
  return true;
}

// An INTEGER's bytes as an mpint: leading zeros dropped, one kept before a byte with its top
// bit set.
void put_integer_mpint(std::vector<unsigned char>& out, Bytes v) {
  while (!v.empty() && v[0] == 0 && (v.size() == 1 || !(v[1] & 0x80))) v = v.subspan(1);
  // So 00 7f is written as 7f, 00 80 stays as it is, and a lone 00 becomes an empty mpint, which
  // is how zero is written.
  wire::put_bytes(out, v);
}

std::optional<std::vector<unsigned char>> ecdsa_blob(Bytes der) {
  std::size_t at = 0, len = 0;
  // The SEQUENCE must fill the input to its last byte; trailing data is refused.
  if (der.empty() || der[at++] != 0x30 || !der_length(der, at, len) || der.size() - at != len)
    return std::nullopt;
  Bytes r, s;
  const std::size_t end = der.size();
  if (!der_integer(der, at, end, r) || !der_integer(der, at, end, s) || at != end) return std::nullopt;
  std::vector<unsigned char> blob;
  put_integer_mpint(blob, r);
  put_integer_mpint(blob, s);
  return blob;
}

// PINs asked for one signature at most: a key blocks its PIN after eight wrong ones.
constexpr int kMaxPinAsks = 8;

// The mutex guards active_ and cancelled_, which sign() shares with a cancel() from another
// thread. active_ has room for one device, so signatures on one object must run one after another.
class Fido2SkSigner : public SkSigner {
 public:
  Fido2SkSigner(std::chrono::milliseconds timeout, Fido2Devices devices)
      : timeout_(timeout), devices_(std::move(devices)) {
    static std::once_flag once;
    std::call_once(once, [] { fido_init(0); });
  }

  std::expected<std::vector<unsigned char>, SkError> sign(const SkKeyInfo& key,
                                                          std::span<const unsigned char> data,
                                                          const SkPinPrompt& ask_pin) override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = false;
    }
    std::vector<std::string> paths = device_paths();
    if (paths.empty()) return std::unexpected(SkError::failed(std::string(kSkNoDevice)));

    // With several devices, a silent probe (no touch) finds the one that holds the credential.
    std::string chosen = paths.front();
    if (paths.size() > 1) {
      bool found = false;
      for (const auto& p : paths) {
        // Neither touch nor PIN is asked for here, so the user is bothered only by the device that
        // is chosen. With a single device the probe is skipped, and a missing credential shows up
        // in the real request.
        if (assert_on(p, key, data, false, nullptr).first == FIDO_OK) {
          chosen = p;
          found = true;
          break;
        }
      }
      if (!found) return std::unexpected(SkError::failed(std::string(kSkNotOnDevice)));
    }

    std::optional<SecretText> pin;
    int asks = 0;
    for (;;) {
      auto [rc, assertion] = assert_on(chosen, key, data, true, pin ? pin->str().c_str() : nullptr);
      if (rc == FIDO_OK) {
        auto sig = sk_signature_from_assertion(key.algorithm, key.application, assertion);
        if (!sig) return std::unexpected(SkError::failed(sig.error()));
        return std::move(*sig);
      }
      // Tested before the error code is looked at, as a cancelled request may come back with some
      // other error.
      if (was_cancelled() || rc == FIDO_ERR_KEEPALIVE_CANCEL) return std::unexpected(SkError::cancelled());
      // A missing PIN is asked for once, a wrong one again. PIN_REQUIRED although a PIN was given
      // ends the loop as a failure, so it cannot go round without end.
      const bool ask = (rc == FIDO_ERR_PIN_REQUIRED && !pin) || rc == FIDO_ERR_PIN_INVALID;
      if (!ask) return std::unexpected(SkError::failed(failure_text(rc)));
      if (!ask_pin) return std::unexpected(SkError::failed(std::string(kSkPinNobodyToAsk)));
      // Eight asks pass; a ninth gives up with the wrong PIN text.
      if (++asks > kMaxPinAsks) return std::unexpected(SkError::failed(std::string(kSkPinWrong)));
      pin = ask_pin(rc == FIDO_ERR_PIN_INVALID ? kSkPinWrong : std::string_view{});
      if (!pin || was_cancelled()) return std::unexpected(SkError::cancelled());
    }
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Done under the mutex: assert_on() needs the same mutex to clear active_ before it closes the
    // device, so the pointer cannot go stale during this call.
    if (active_) fido_dev_cancel(active_);
  }

  std::optional<std::string> unavailable() override {
    if (device_paths().empty()) return std::string(kSkNoDevice);
    return std::nullopt;
  }

 private:
  bool was_cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  static std::string failure_text(int rc) {
    switch (rc) {
      case FIDO_ERR_NO_CREDENTIALS:
        return std::string(kSkNotOnDevice);
      case FIDO_ERR_ACTION_TIMEOUT:
      case FIDO_ERR_USER_ACTION_TIMEOUT:
        return std::string(kSkTimeout);
      case FIDO_ERR_PIN_BLOCKED:
        return std::string(kSkPinBlocked);
      case FIDO_ERR_PIN_AUTH_BLOCKED:
        return std::string(kSkPinAuthBlocked);
      default:
        return "FIDO2: " + std::string(fido_strerr(rc)) + " (" + std::to_string(rc) + ")";
    }
  }

  std::vector<std::string> device_paths() const {
    // A caller's own list replaces the search for devices altogether.
    if (devices_.paths) return devices_.paths();
    std::vector<std::string> out;
    fido_dev_info_t* list = fido_dev_info_new(kMaxDevices);
    std::size_t n = 0;
    if (list && fido_dev_info_manifest(list, kMaxDevices, &n) == FIDO_OK)
      for (std::size_t i = 0; i < n; ++i)
        if (const char* p = fido_dev_info_path(fido_dev_info_ptr(list, i))) out.emplace_back(p);
    fido_dev_info_free(&list, kMaxDevices);
    return out;
  }

  // One assertion on the device at `path`; with `pin`, verified by it. Without one, a key that
  // requires verification on a device that has a PIN and cannot verify by itself answers
  // FIDO_ERR_PIN_REQUIRED before anything is asked of the device.
  std::pair<int, SkAssertion> assert_on(const std::string& path, const SkKeyInfo& key, Bytes data, bool touch,
                                        const char* pin) {
    SkAssertion out;
    fido_dev_t* dev = fido_dev_new();
    fido_assert_t* a = fido_assert_new();
    // From here each step runs only while rc is still FIDO_OK, so the first error skips the rest
    // and falls through to the cleanup at the end.
    int rc = (dev && a) ? FIDO_OK : FIDO_ERR_INTERNAL;
    if (rc == FIDO_OK && devices_.prepare) rc = devices_.prepare(dev);
    if (rc == FIDO_OK) rc = fido_dev_open(dev, path.c_str());
    const bool opened = rc == FIDO_OK;
    // False for a silent probe, so a key that requires verification can be looked for without its
    // PIN.
    const bool verify = touch && key.user_verification_required();
    if (rc == FIDO_OK && verify && !pin && !fido_dev_has_uv(dev) && fido_dev_has_pin(dev))
      rc = FIDO_ERR_PIN_REQUIRED;
    if (rc == FIDO_OK) rc = fido_assert_set_rp(a, key.application.c_str());
    // Takes the data unhashed; libfido2 makes the SHA-256 that the device signs.
    if (rc == FIDO_OK) rc = fido_assert_set_clientdata(a, data.data(), data.size());
    if (rc == FIDO_OK) rc = fido_assert_allow_cred(a, key.key_handle.data(), key.key_handle.size());
    if (rc == FIDO_OK) rc = fido_assert_set_up(a, touch ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
    // With a PIN, libfido2 proves verification with a token from it instead of the uv option.
    if (rc == FIDO_OK && verify && !pin) rc = fido_assert_set_uv(a, FIDO_OPT_TRUE);
    if (rc == FIDO_OK) rc = fido_dev_set_timeout(dev, static_cast<int>(timeout_.count()));
    if (rc == FIDO_OK) {
      {
        // Checking cancelled_ and publishing the device are one step. A cancel that came earlier
        // is seen here, and one that comes later finds active_ set.
        std::lock_guard lock(mutex_);
        if (cancelled_)
          rc = FIDO_ERR_KEEPALIVE_CANCEL;
        else
          active_ = dev;
      }
      if (rc == FIDO_OK) {
        rc = fido_dev_get_assert(dev, a, pin);
        // The lock is taken only after the blocking call returns; held during it, it would keep
        // cancel() out.
        std::lock_guard lock(mutex_);
        active_ = nullptr;
      }
    }
    if (rc == FIDO_OK && fido_assert_count(a) == 1) {
      // libfido2 hands the authenticator data over as a CBOR byte string.
      const Bytes wrapped(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0));
      const auto raw = cbor_byte_string(wrapped);
      const Bytes sig(fido_assert_sig_ptr(a, 0), fido_assert_sig_len(a, 0));
      if (raw)
        out.authenticator_data.assign(raw->begin(), raw->end());
      else
        out.authenticator_data.assign(wrapped.begin(), wrapped.end());
      out.signature.assign(sig.begin(), sig.end());
    } else if (rc == FIDO_OK) {
      // Success without exactly one assertion is reported as a credential that is not there.
      rc = FIDO_ERR_NO_CREDENTIALS;
    }
    // Only a device that was opened is closed, while both objects are freed on every path.
    if (opened) fido_dev_close(dev);
    fido_assert_free(&a);
    fido_dev_free(&dev);
    return {rc, std::move(out)};
  }

  std::chrono::milliseconds timeout_;
  Fido2Devices devices_;
  std::mutex mutex_;
  fido_dev_t* active_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<SkSigner> make_fido2_sk_signer(std::chrono::milliseconds timeout, Fido2Devices devices) {
  return std::make_unique<Fido2SkSigner>(timeout, std::move(devices));
}

std::expected<std::vector<unsigned char>, std::string> sk_signature_from_assertion(
    std::string_view key_type, std::string_view application, const SkAssertion& assertion) {
  const auto& auth = assertion.authenticator_data;
  // 37 bytes is the fixed start of authenticator data: a 32-byte hash of the application name, one
  // byte of flags and a 4-byte counter.
  if (auth.size() < 37) return std::unexpected("Пристрій повернув замало даних (authenticatorData)");
  unsigned char app_hash[32];
  EVP_Digest(application.data(), application.size(), app_hash, nullptr, EVP_sha256(), nullptr);
  // The device puts in the hash of the application it signed for. A mismatch is caught here, with
  // the expected name in the message.
  if (!std::equal(app_hash, app_hash + 32, auth.begin()))
    return std::unexpected("Пристрій підписав для іншого застосунку (очікувалось «" +
                           std::string(application) + "»)");

  std::vector<unsigned char> blob;
  if (key_type == kSkEd25519) {
    // Ed25519 signatures are already in the raw 64-byte form SSH uses and are copied as they are;
    // ECDSA ones arrive as DER and become two mpints.
    if (assertion.signature.size() != 64)
      return std::unexpected("Пристрій повернув підпис Ed25519 неправильної довжини");
    blob = assertion.signature;
  } else if (key_type == kSkEcdsaP256) {
    auto b = ecdsa_blob(assertion.signature);
    if (!b) return std::unexpected("Пристрій повернув некоректний підпис ECDSA");
    blob = std::move(*b);
  } else {
    return std::unexpected("Невідомий тип ключа безпеки: " + std::string(key_type));
  }

  std::vector<unsigned char> out;
  wire::put_string(out, key_type);
  wire::put_bytes(out, blob);
  // Flags 05 and counter 00 00 00 2a append the five bytes 05 00 00 00 2a, outside the
  // length-prefixed signature. The server needs them to rebuild the data that was signed.
  out.insert(out.end(), auth.begin() + 32, auth.begin() + 37);  // flags, then the counter as it came
  return out;
}

std::optional<std::span<const unsigned char>> cbor_byte_string(std::span<const unsigned char> data) {
  // The top three bits hold the CBOR major type, and 2 is a byte string.
  if (data.empty() || (data[0] >> 5) != 2) return std::nullopt;
  const unsigned info = data[0] & 0x1f;
  std::size_t head = 1, len = 0;
  if (info < 24) {
    len = info;
  } else if (info <= 27) {
    // Info 24 to 27 means 1, 2, 4 or 8 length bytes. For 58 25 info is 24, so one byte follows and
    // gives the length 37, with the content starting at offset 2.
    const std::size_t n = std::size_t{1} << (info - 24);
    if (data.size() < 1 + n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | data[1 + i];
    head += n;
  } else {
    return std::nullopt;  // indefinite length or reserved
  }
  // The content must end exactly where the data does: the 37 bytes above need 39 in all. Raw
  // authenticator data that happens to start like a byte string is thus unlikely to pass, and
  // assert_on() then takes it unchanged.
  if (data.size() - head != len) return std::nullopt;
  return data.subspan(head);
}

}  // namespace zarn
