// Files in the age v1 format (binary form) protected by one passphrase, the scrypt recipient:
// the writer, and a reader that tells apart why a file does not open. Only what a passphrase
// file needs is here; public-key recipients are recognised only to be refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// Why a file does not decrypt, in the order the reader finds out.
enum class AgeError {
  not_age,  // not binary age v1, a malformed or cut header, a scrypt stanza beside another, no payload nonce
  not_passphrase,    // the header is not exactly one scrypt stanza: the file key was wrapped to keys
  too_much_work,     // the scrypt work factor is above the reader's limit (found before any scrypt run)
  no_memory,         // the scrypt run of a valid stanza could not get the memory it needs
  wrong_passphrase,  // the wrapped file key does not open with the passphrase
  damaged,           // an invalid scrypt stanza, a header MAC mismatch, a damaged or cut payload
};

// One scrypt run with r = 8, p = 1 and N = 2^log_n: the 32-byte key of `passphrase` and `salt`.
// False when it cannot run (not enough memory, a factor out of range).
using AgeScrypt = std::function<bool(std::string_view passphrase, std::span<const unsigned char> salt,
                                     int log_n, std::span<unsigned char, 32> out)>;

// The most memory one scrypt run may take (128 · r · 2^log_n bytes): 16 GiB, log_n 24.
inline constexpr std::uint64_t kScryptMaxMemory = std::uint64_t{1} << 34;

// The real run (libsodium); false beyond kScryptMaxMemory or when the memory is not there.
bool age_scrypt(std::string_view passphrase, std::span<const unsigned char> salt, int log_n,
                std::span<unsigned char, 32> out);

// The work factor whose scrypt run takes about one second on this machine: one run at 10
// (one step higher while a run measures as no time), then one step up per doubling of that
// time until a second, at most 63; 18 when no run can be timed. Measured once per process.
int age_calibrated_work_factor();
// The largest work factor the reader accepts by default: the one-second factor plus 4. Above
// the memory cap's factor (24) nothing is accepted, whatever the limit.
int age_work_factor_limit();

struct AgeDecryptOptions {
  std::optional<int> max_work_factor;  // nothing: age_work_factor_limit()
  AgeScrypt scrypt = age_scrypt;
};

// `plaintext` encrypted to one scrypt recipient at work factor `log_n` (1 to 24), with a fresh
// random file key, salt and payload nonce. The failure is a text for the user.
std::expected<std::string, std::string> age_encrypt(std::string_view plaintext, std::string_view passphrase,
                                                    int log_n, const AgeScrypt& scrypt = age_scrypt);

// The plaintext of `file`. What was decrypted before a failure is wiped; the caller wipes what
// it gets back. Any thread; nothing is shared between calls.
std::expected<std::string, AgeError> age_decrypt(std::string_view file, std::string_view passphrase,
                                                 const AgeDecryptOptions& options = {});

}  // namespace zarn
