// Feeds arbitrary text to the minisign public-key and signature readers and the verifier.
// Besides not crashing: a key or signature that reads writes back as text that reads the
// same, and no signature from the input ever verifies under a key the input cannot know.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updates/minisign.hpp"
#include "util/base64.hpp"

namespace {

using namespace zarn;

std::string encoded(std::string_view prefix, std::span<const unsigned char> a,
                    std::span<const unsigned char> b) {
  std::vector<unsigned char> raw(prefix.begin(), prefix.end());
  raw.insert(raw.end(), a.begin(), a.end());
  raw.insert(raw.end(), b.begin(), b.end());
  return base64_encode(raw);
}

// A key of this process only, which no input can have signed with.
const MinisignKey& unknown_key() {
  static const MinisignKey key = [] {
    if (sodium_init() < 0) std::abort();
    MinisignKey k;
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(k.public_key.data(), secret);
    return k;  // key id zero: an input may well name it
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    auto key = minisign_read_key(text);
    if (!key) return 0;
    auto again = minisign_read_key(encoded("Ed", key->key_id, key->public_key));
    if (!again || again->key_id != key->key_id || again->public_key != key->public_key) std::abort();
    return 0;
  }
  auto sig = minisign_read_signature(text);
  if (sig) {
    if (sig->trusted_comment.find('\n') != std::string::npos) std::abort();
    const std::string written =
        "untrusted comment: x\n" + encoded(sig->prehashed ? "ED" : "Ed", sig->key_id, sig->signature) +
        "\ntrusted comment: " + sig->trusted_comment + "\n" + base64_encode(sig->global_signature) + "\n";
    auto again = minisign_read_signature(written);
    if (!again || again->prehashed != sig->prehashed || again->key_id != sig->key_id ||
        again->signature != sig->signature || again->trusted_comment != sig->trusted_comment ||
        again->global_signature != sig->global_signature)
      std::abort();
  }
  const unsigned char message[] = "the package";
  if (!minisign_verify(unknown_key(), text, message)) std::abort();
  return 0;
}
