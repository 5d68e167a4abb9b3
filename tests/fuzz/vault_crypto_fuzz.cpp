// Feeds arbitrary text to the vault's readers of outside input: the recovery key parser (what a
// user types), the KDF parameters reader, the vault-key unwrap and a cloud log's meta and body
// (what the service sends). Besides not crashing: a parsed recovery key formats to a text that
// parses to the same key, read parameters write back to an object that reads the same, nothing
// unwraps or opens under a key the input cannot know, a meta that reads seals again to one that
// reads the same, and a body never opens to more than its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/strict_json.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/crypto/crypto.hpp"

namespace {

using namespace zarn;

const Key32& unknown_key() {
  static const Key32 key = key_random();
  return key;
}

constexpr std::string_view kFuzzLog = "1767000000-0a1b2c3d";
// Small enough that a stream inflating past it costs little, so the cut is reached often.
constexpr std::size_t kFuzzCap = 1 << 16;

std::span<const std::uint8_t> fuzz_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text as the JSON of a sealed meta, then sealed again from what was read.
void fuzz_meta(std::string_view text) {
  const LogSealContext ctx = LogSealContext::team("t-1", 2, unknown_key());
  if (cloud_log_meta_open(ctx, kFuzzLog, fuzz_bytes(text))) std::abort();
  auto meta = cloud_log_meta_open(ctx, kFuzzLog,
                                  aead_seal(unknown_key(), fuzz_bytes(text), ctx.meta_label(kFuzzLog)));
  if (!meta) return;
  auto again = cloud_log_meta_open(ctx, kFuzzLog, cloud_log_meta_seal(ctx, kFuzzLog, *meta));
  if (!again || again->dek != meta->dek || again->host != meta->host || again->host_id != meta->host_id ||
      again->kind != meta->kind || again->started != meta->started || again->ended != meta->ended ||
      again->bytes != meta->bytes || again->who != meta->who)
    std::abort();
}

// The text as the gzip stream of a sealed body.
void fuzz_body(std::string_view text) {
  auto raw = cloud_log_body_open(kFuzzLog, unknown_key(), fuzz_bytes(text), kFuzzCap);
  if (raw || raw.error() != "Журнал пошкоджено або ключ не підходить") std::abort();
  auto opened = cloud_log_body_open(kFuzzLog, unknown_key(),
                                    cloud_log_body_seal(unknown_key(), kFuzzLog, fuzz_bytes(text)), kFuzzCap);
  if (opened ? opened->size() > kFuzzCap : opened.error() != "Журнал пошкоджено") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, the rest is the text: 240 and up a cloud log's meta (even)
  // or body (odd), below that one of the others by its remainder, as the seeds were made.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] >= 240 ? 3 + (data[0] & 1) : data[0] % 3) {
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
    case 3:
      fuzz_meta(text);
      return 0;
    case 4:
      fuzz_body(text);
      return 0;
    default: {
      auto key = vault_key_unwrap(unknown_key(), text, "acct");
      if (key || key.error().kind == CryptoErrorKind::RecoveryTypo ||
          key.error().kind == CryptoErrorKind::Unsupported)
        std::abort();
      return 0;
    }
  }
}
