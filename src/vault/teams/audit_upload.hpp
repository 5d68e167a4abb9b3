// The upload of the queued team audit records after a sync run's items: per team, batches of
// at most 50 events with their details sealed under the team's current key, each batch deleted
// after its own success. Problems become texts on the run's list; nothing here fails the run.
#pragma once

#include <string>
#include <vector>

#include "core/state.hpp"
#include "util/asio.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

inline constexpr std::size_t kAuditBatch = 50;

asio::awaitable<void> audit_outbox_send(Runtime& runtime, AppState& app, const RemoteContext& ctx,
                                        const IdentityKeyPair& identity, std::vector<std::string>& errors);

}  // namespace zarn
