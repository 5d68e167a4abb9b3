/*
 * Zeroes a secret's buffer before it is given up or refilled, with one wipe shared by the
 * destructor, the moves and the assignments.
 */
#include "util/secret_text.hpp"

#include <sodium.h>

#include <utility>

namespace zarn {

void secret_wipe(std::string& s) noexcept {
  // Growing into the capacity it has never allocates, so this cannot throw.
  s.resize(s.capacity());
  // Unlike a plain memset, this call is not optimized away when the buffer is about to die.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) { secret_wipe(text); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  secret_wipe(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
  // Without this test, self-assignment would wipe the very text it copies.
  if (this != &other) {
    secret_wipe(text_);
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    secret_wipe(text_);
    text_ = std::move(other.text_);
    secret_wipe(other.text_);
  }
  return *this;
}

SecretText::~SecretText() { secret_wipe(text_); }

}  // namespace zarn
