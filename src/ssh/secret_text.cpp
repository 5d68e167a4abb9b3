// Apart from the rest of the connect request, so the key readers link without the connection.
#include <sodium.h>

#include "ssh/connect_request.hpp"

namespace zarn {

SecretText::~SecretText() {
  if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
}

}  // namespace zarn
