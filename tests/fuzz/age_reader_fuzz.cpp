// Feeds arbitrary bytes to the age passphrase reader at a tiny work factor, so that each input
// is cheap. The first byte steers: even, the rest is a whole file; odd, the rest is a list of
// (offset, byte) patches to one file of this process. Besides not crashing: a patched file
// opens only when the patches left it as it was, and then gives the original plaintext.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vault/crypto/age.hpp"

namespace {

using namespace zarn;

constexpr std::string_view kPhrase = "fuzz phrase";
constexpr std::string_view kPlain = "{\"format\":\"zarn-backup\",\"version\":1,\"items\":[]}";

const AgeDecryptOptions& options() {
  static const AgeDecryptOptions o{2, age_scrypt};
  return o;
}

const std::string& original() {
  static const std::string file = [] {
    auto f = age_encrypt(kPlain, kPhrase, 2);
    if (!f) std::abort();
    return *f;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    auto plain = age_decrypt(rest, kPhrase, options());
    if (plain) {
      // Whatever opened must open again the same way after our own writer wrote it.
      auto again = age_encrypt(*plain, kPhrase, 1);
      if (!again) std::abort();
      auto back = age_decrypt(*again, kPhrase, options());
      if (!back || *back != *plain) std::abort();
    }
    return 0;
  }
  std::string file = original();
  for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
    const std::size_t at =
        (static_cast<unsigned char>(rest[i]) << 8 | static_cast<unsigned char>(rest[i + 1]));
    if (at < file.size()) file[at] = rest[i + 2];
  }
  // A last odd byte cuts the file there, as a truncated download would.
  if (rest.size() % 3 == 1)
    file.resize(std::min<std::size_t>(file.size(), static_cast<unsigned char>(rest.back())));
  auto plain = age_decrypt(file, kPhrase, options());
  if (plain.has_value() != (file == original())) std::abort();
  if (plain && *plain != kPlain) std::abort();
  return 0;
}
