// Signatures of FIDO2 security keys (sk-ssh-ed25519, sk-ecdsa-sha2-nistp256) for sign-in: the
// signer interface, its libfido2 implementation, and the conversion of an authenticator's
// assertion into the SSH security-key signature the server checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_file.hpp"
#include "util/secret_text.hpp"

struct fido_dev;

namespace zarn {

// Why a security-key signature was not made. A cancelled request carries no text.
struct SkError {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::failed;
  std::string text;

  static SkError cancelled() { return {Kind::cancelled, {}}; }
  static SkError failed(std::string text) { return {Kind::failed, std::move(text)}; }
  bool operator==(const SkError&) const = default;
};

// What the authenticator returned: its authenticator data (rpIdHash, flags, counter, ...)
// and its signature over that data followed by the SHA-256 of the signed data.
struct SkAssertion {
  std::vector<unsigned char> authenticator_data;
  std::vector<unsigned char> signature;
};

inline constexpr std::string_view kSkNoDevice =
    "Ключ безпеки FIDO2 не знайдено — вставте його й спробуйте ще раз";
inline constexpr std::string_view kSkNotOnDevice =
    "Цього ключа немає на підключеному пристрої FIDO2 — вставте ключ безпеки, яким створено файл ключа";
inline constexpr std::string_view kSkTimeout = "Час вийшов — торкніться ключа безпеки протягом хвилини";
// The PIN question: its heading, the field, and what stands above it the first time and after
// a PIN the key did not take.
inline constexpr std::string_view kSkPinHeading = "Ключ безпеки FIDO2";
inline constexpr std::string_view kSkPinField = "PIN ключа безпеки:";
inline constexpr std::string_view kSkPinAsk =
    "Ключ безпеки просить PIN. Введіть його, потім торкніться ключа.";
inline constexpr std::string_view kSkPinWrong = "Невірний PIN — спробуйте ще раз";
inline constexpr std::string_view kSkPinBlocked =
    "PIN ключа безпеки заблоковано: спроби вичерпано — ключ безпеки треба скинути";
inline constexpr std::string_view kSkPinAuthBlocked =
    "Забагато невірних PIN поспіль — вийміть ключ безпеки, вставте знову й спробуйте ще раз";
inline constexpr std::string_view kSkPinNobodyToAsk =
    "Ключ безпеки просить PIN — підключіться з вкладки, щоб його ввести";

// Asks the user for the security key's PIN: `problem` is empty the first time, else why the last
// PIN was not taken. Nothing when the user cancelled or nobody can be asked. Blocks.
using SkPinPrompt = std::function<std::optional<SecretText>(std::string_view problem)>;

class SkSigner {
 public:
  virtual ~SkSigner() = default;
  // The SSH security-key signature (string type, string blob, byte flags, uint32 counter) of
  // `data` by the key. Blocks until the user touches the key or the request ends (about a
  // minute at most, and while `ask_pin` waits for the user): never call it on an async runtime
  // thread. One call at a time. `ask_pin` is asked when the key wants a PIN; none: nobody can be.
  virtual std::expected<std::vector<unsigned char>, SkError> sign(const SkKeyInfo& key,
                                                                  std::span<const unsigned char> data,
                                                                  const SkPinPrompt& ask_pin) = 0;
  // Ends a sign() running on another thread, which then returns cancelled. Any thread.
  virtual void cancel() {}
  // Why no signature can be made at all (no device to ask), so that a sign-in can stop
  // before it connects; nothing when sign() may succeed.
  virtual std::optional<std::string> unavailable() { return std::nullopt; }
};

// Where the libfido2 signer finds its devices: libfido2's own list when `paths` is not set. With
// `paths`, `prepare` gives each new device its transport before it is opened (a device that is
// not a local HID one); a non-zero answer is libfido2's error.
struct Fido2Devices {
  std::function<std::vector<std::string>()> paths;
  std::function<int(fido_dev*)> prepare;
};

// A signer placed in the managed states signs for every connect in place of libfido2's own (the
// test build places one whose device is a stand-in).
struct SkSignerPlaced {
  std::shared_ptr<SkSigner> signer;
};

// The signer that talks to FIDO2 devices through libfido2. Without a device it fails at once
// with kSkNoDevice. A key whose flags require user verification is verified by the device on
// its own when it can (a built-in PIN pad or biometrics); a device that wants its PIN instead
// (it has one set, or it answers that one is required) gets it through `ask_pin`, asked again
// after a wrong one; a blocked PIN ends the signature with its text. The PIN is wiped after use.
std::unique_ptr<SkSigner> make_fido2_sk_signer(std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                               Fido2Devices devices = {});

// The SSH security-key signature from an assertion; the failure is the user's text.
std::expected<std::vector<unsigned char>, std::string> sk_signature_from_assertion(
    std::string_view key_type, std::string_view application, const SkAssertion& assertion);

// The content of a CBOR byte string (libfido2 gives authenticator data wrapped in one); nothing
// when `data` is not exactly one definite-length byte string.
std::optional<std::span<const unsigned char>> cbor_byte_string(std::span<const unsigned char> data);

}  // namespace zarn
