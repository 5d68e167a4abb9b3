// Secrets out of session-log text before it is written: private-key blocks (PEM, OpenPGP and
// the private lines of PuTTY key files), the device's saved passwords, the token and
// assignment shapes of mask_secrets, and passwords given on command lines, in assignments, in
// HTTP headers and in URLs all become "‹секрет›".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret_text.hpp"

namespace zarn {

inline constexpr std::string_view kLogSecretMark = "‹секрет›";

// One open log's redaction state, used under that log's lock.
class RedactState {
 public:
  // `known`: the saved passwords, wiped with the log.
  explicit RedactState(std::vector<SecretText> known = {});
  RedactState(const RedactState&) = delete;
  RedactState& operator=(const RedactState&) = delete;
  RedactState(RedactState&&) = default;
  RedactState& operator=(RedactState&&) = default;

  // Passwords saved while the log is open; those known already are passed over.
  void add(std::vector<SecretText> more);

  std::span<const std::string_view> known() const { return views_; }
  // Where a known secret that mask_secrets would look for starts in `text`, in order.
  std::vector<std::size_t> known_at(std::string_view text) const;
  // Between a line that opens a private-key block and the line that closes it; carried from
  // one call to the next, so a block printed over several chunks is handled as one.
  bool in_key_block = false;
  // The private lines of a PuTTY key file that may still follow its "Private-Lines:" line.
  std::uint32_t key_lines_left = 0;

 private:
  void index();

  std::vector<SecretText> known_;
  std::vector<std::string_view> views_;  // into known_'s texts, taken again whenever it grows
  // One pass for all of them (Wu and Manber's shift over pairs of bytes): a window as long as
  // the shortest moves on by the table, and only where it may end a secret's first bytes are
  // the secrets compared.
  std::vector<std::string_view> searched_;  // those mask_secrets looks for
  std::size_t window_ = 0;
  std::vector<std::uint8_t> shift_;  // by a hash of the window's last two bytes
};

// The text line by line (ends kept): a private key's opening line gets " ‹секрет›" and its body
// is dropped up to the closing line, which stays; every other line is masked. Invalid UTF-8
// becomes U+FFFD. Never fails.
std::string log_secrets_redact(RedactState& state, std::string_view text);

}  // namespace zarn
