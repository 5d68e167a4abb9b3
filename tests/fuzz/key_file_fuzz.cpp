// Feeds arbitrary bytes to the openssh-key-v1 and PuTTY key readers. The first byte steers the
// run (bit 0: a passphrase is given; bit 1: the rest is a raw openssh-key-v1 blob, armoured
// here so that mutations reach its fields), the rest is the key text. Besides not crashing: a decoded
// key's public key is the one its fields hold, it encodes and decodes back to itself, and a
// security key's details come from those same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/detail/ppk.hpp"
#include "keys/key_file.hpp"
#include "util/base64.hpp"

namespace {

// Small enough that a hostile header cannot make one run slow.
zarn::KdfLimits fuzz_limits() {
  zarn::KdfLimits l;
  l.bcrypt_rounds = 2;
  l.argon2_memory_kib = 1024;
  l.argon2_passes = 2;
  l.argon2_parallelism = 2;
  return l;
}

void check(const zarn::DecodedKey& key) {
  const auto pub = zarn::public_key_of_fields(key.type, key.fields.span());
  if (!pub || *pub != key.public_key || !zarn::key_type_supported(key.type)) std::abort();
  const auto again = zarn::openssh_key_decode(zarn::openssh_key_encode(key)->str(), std::nullopt);
  if (!again || again->type != key.type || again->fields.bytes() != key.fields.bytes() ||
      again->comment != key.comment || again->public_key != key.public_key)
    std::abort();
  const auto sk = zarn::sk_key_info(key);
  const bool is_sk = key.type == zarn::kSkEd25519 || key.type == zarn::kSkEcdsaP256;
  if (sk.has_value() != is_sk) std::abort();
  if (sk &&
      (sk->algorithm != key.type || sk->public_key.size() != (key.type == zarn::kSkEd25519 ? 32u : 65u)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 2)
    text = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + zarn::base64_encode({data + 1, size - 1}) +
           "\n-----END OPENSSH PRIVATE KEY-----\n";
  std::optional<std::string_view> passphrase;
  if (data[0] & 1) passphrase = "fixture-pass";
  static const zarn::KdfLimits limits = fuzz_limits();

  for (const auto& decoded :
       {zarn::openssh_key_decode(text, passphrase, limits), zarn::ppk_decode(text, passphrase, limits)}) {
    if (decoded) {
      check(*decoded);
    } else if (decoded.error().kind == zarn::KeyDecodeError::Kind::encrypted && passphrase) {
      std::abort();  // with a passphrase an encrypted key is never "needs a passphrase"
    }
  }
  return 0;
}
