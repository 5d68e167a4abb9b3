// The vault record the service keeps at "/v1/vault": what GET answers, the body PUT sends
// (keys sorted at both levels, the version it is based on), and the key record taken out of it.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/asio.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

struct VaultInfo {
  std::string account_id;
  bool exists = false;
  std::int64_t version = 0;
  std::optional<KdfParams> kdf;
  std::optional<std::string> wrapped_vk_mp;
  std::optional<std::string> wrapped_vk_rk;
};

// account_id, exists and version required; kdf and the wraps absent or null for none;
// unknown keys skipped. The failure is the reader's text.
std::expected<VaultInfo, std::string> vault_info_parse(std::string_view body);
// The key record only when kdf and both wraps are there.
std::optional<VaultKeyRecord> vault_key_record_take(VaultInfo info);

// {"if_version","kdf":{"alg","m","p","salt","t"},"wrapped_vk_mp","wrapped_vk_rk"}.
nlohmann::json vault_put_body(const VaultKeyRecord& record, std::int64_t if_version);
// The reply's "version" when it is an integer of 64 signed bits, else 0.
std::int64_t vault_put_version(const nlohmann::json& reply);

// A body that does not read as the record is Network with the reader's text. On the blocking
// pool.
asio::awaitable<RemoteResult<VaultInfo>> vault_remote_get(Runtime& runtime, const RemoteContext& ctx);
// The new version; a version clash is the service's Conflict. Both read `ctx` and `record`
// while they run: the caller keeps them until the await ends.
asio::awaitable<RemoteResult<std::int64_t>> vault_remote_put(Runtime& runtime, const RemoteContext& ctx,
                                                             const VaultKeyRecord& record,
                                                             std::int64_t if_version);

}  // namespace zarn
