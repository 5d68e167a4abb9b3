// A text that held a secret (a password, a passphrase, a decoded private key).
#pragma once

#include <string>

namespace zarn {

// Overwrites the whole buffer of `s` (its spare capacity too) and empties it.
void secret_wipe(std::string& s) noexcept;

// A text that held a secret; wiped when it goes. Whatever it is made, moved or copied from
// keeps no copy behind: a short text sits in the string's own buffer, which a move copies
// and leaves as it was.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string&& text) noexcept;
  // A copy: what it was copied from is its owner's to wipe.
  explicit SecretText(const std::string& text) : text_(text) {}
  SecretText(const SecretText& other) = default;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace zarn
