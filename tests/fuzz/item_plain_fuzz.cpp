// Feeds arbitrary plaintext to the reader of an opened vault item. Besides not crashing: what
// reads writes back as a text that reads as the same item, and that text is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/engine/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = zarn::plain_read(text);
  if (!plain) return 0;
  const std::string written = zarn::plain_write(*plain);
  const auto again = zarn::plain_read(written);
  if (!again || !(*again == *plain)) std::abort();
  if (zarn::plain_write(*again) != written) std::abort();
  if (zarn::item_plain_json(again->item) != zarn::item_plain_json(plain->item)) std::abort();
  return 0;
}
