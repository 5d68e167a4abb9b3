#include "util/secret_text.hpp"

#include <sodium.h>

namespace zarn {

SecretText::~SecretText() {
  if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
}

}  // namespace zarn
