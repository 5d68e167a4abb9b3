// What every team command starts with: sync switched on, the vault unlocked, a service call
// context, and the account's X25519 identity key pair, published on the service (sealed under
// the vault key) and kept in the vault state's identity slot for the session.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "util/asio.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

struct AuthState;
class Runtime;

inline constexpr std::string_view kTeamsNeedSync =
    "Командні сейфи працюють разом із синхронізацією — увімкніть її в налаштуваннях";
inline constexpr std::string_view kTeamsBadMemberKey = "сервер повернув некоректний ключ учасника";

struct TeamContext {
  RemoteContext remote;
  std::shared_ptr<const VaultKeys> vault;
  std::shared_ptr<const IdentityKeyPair> identity;
};

asio::awaitable<Result<TeamContext>> team_context_open(Runtime& runtime, const ManagedStates& states,
                                                       VaultState& vault, AppState& app, AuthState& auth);

// "/v1/teams/" and the team id as one encoded path segment, then `tail` (empty or starting with
// "/"); a team id that is not UUID text (8-4-4-4-12 hex digits) is refused ("invalid"), so an id
// from the page or the service never reshapes the path.
Result<std::string> team_path(std::string_view team_id, std::string_view tail = {});

// The slot's pair, or the one the service keeps (opened with the vault key), or a new one
// published in its place. One call at a time: a second waits and then finds the slot filled.
// A failure is a ready user message.
asio::awaitable<std::expected<std::shared_ptr<const IdentityKeyPair>, std::string>> identity_ensure(
    Runtime& runtime, VaultState& vault, const RemoteContext& ctx, std::shared_ptr<const VaultKeys> keys);

}  // namespace zarn
