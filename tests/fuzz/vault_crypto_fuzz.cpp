// Feeds arbitrary text to the vault's readers of outside input: the recovery key parser (what a
// user types), the KDF parameters reader and the vault-key unwrap (what the service sends).
// Besides not crashing: a parsed recovery key formats to a text that parses to the same key,
// read parameters write back to an object that reads the same, and nothing unwraps under a key
// the input cannot know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/strict_json.hpp"
#include "vault/crypto/crypto.hpp"

namespace {

using namespace zarn;

const Key32& unknown_key() {
  static const Key32 key = key_random();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto key = recovery_key_parse(text);
      if (!key) {
        if (key.error().kind != CryptoErrorKind::RecoveryTypo) std::abort();
        return 0;
      }
      auto again = recovery_key_parse(recovery_key_format(*key));
      if (!again || again->bytes != key->bytes) std::abort();
      return 0;
    }
    case 1: {
      auto json = json_strict::parse(text);
      if (!json) return 0;
      auto params = kdf_params_read(*json);
      if (!params) return 0;
      auto again = kdf_params_read(kdf_params_write(*params));
      if (!again || again->alg != params->alg || again->m != params->m || again->t != params->t ||
          again->p != params->p || again->salt != params->salt)
        std::abort();
      // Only the checks run: anything that passes them would be a real derivation, too slow here.
      return 0;
    }
    default: {
      auto key = vault_key_unwrap(unknown_key(), text, "acct");
      if (key || key.error().kind == CryptoErrorKind::RecoveryTypo ||
          key.error().kind == CryptoErrorKind::Unsupported)
        std::abort();
      return 0;
    }
  }
}
