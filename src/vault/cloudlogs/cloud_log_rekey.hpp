// After a team key rotation, the metas of the team's cloud logs go up again sealed under the new
// key version, so that a member who holds only the new key opens every team log. The bodies keep
// their own data keys and are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/asio.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn {

class Runtime;

inline constexpr std::string_view kCloudLogsRekeyFailed =
    "журнали команди: не вдалося перезагорнути ключ — {}";

// `keys` are the team's keys from before the rotation. The first failed request adds one text
// to `errors` and ends the pass; a list that cannot be fetched or a meta that does not open says
// nothing.
asio::awaitable<void> cloud_log_team_rekey(Runtime& runtime, const RemoteContext& ctx,
                                           std::string_view team_id, const TeamKeys& keys,
                                           std::int64_t new_version, const Key32& new_key,
                                           std::vector<std::string>& errors);

}  // namespace zarn
