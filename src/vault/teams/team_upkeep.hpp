// The teams step of a sync run: one fetch of the team list, the keys it opens, the upkeep of
// every team key the user may keep (wraps for waiting members, the rotation the service asks an
// owner for), the rebuilt teams view, the purge of teams no longer listed, reminders for members
// who left, and the key material of each team the run can sync.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "util/asio.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

class Runtime;

// A team this device can sync: the user's role, every key version held, the current version.
struct TeamAccess {
  std::string role;
  TeamKeys keys;
  std::int64_t key_version = 0;
};

// One member's wrap of a team key; on the wire {"email","epk","public_key","wrapped"}.
struct MemberWrap {
  std::string email;
  std::string epk;         // Base64
  std::string public_key;  // Base64
  std::string wrapped;     // Base64
};

// A wrap for every member whose public key decodes to 32 bytes, in order; a failed wrap ends it
// with "{email}: {crypto error}".
std::expected<std::vector<MemberWrap>, std::string> team_key_member_wraps(
    const Key32& team_key, std::string_view team_id, std::int64_t version,
    const std::vector<TeamMember>& members);
nlohmann::json member_wraps_to_json(const std::vector<MemberWrap>& wraps);

// Four groups of four Base32 characters of SHA-256(label ‖ key), the same on every device.
std::string identity_safety_code(std::span<const std::uint8_t, 32> public_key);

struct TeamsUpkeep {
  TeamsView view;                            // already stored
  std::map<std::string, TeamAccess> access;  // by team id, only teams whose current key is held
};

// The team list fetch is the only failure; every later problem is a text added to `errors`.
asio::awaitable<RemoteResult<TeamsUpkeep>> team_keys_upkeep(Runtime& runtime, const ManagedStates& states,
                                                            AppState& app, VaultState& vault,
                                                            const RemoteContext& ctx,
                                                            const IdentityKeyPair& identity,
                                                            std::vector<std::string>& errors);

// Member-key pins in device_settings: the key first seen for (team, lower-cased e-mail), and the
// key the list last gave when it differs. A member whose listed key is not the pinned one gets no
// wrap until an owner or admin confirms the new key.
std::string team_key_pin_key(std::string_view team_id, std::string_view email);
std::string team_key_seen_key(std::string_view team_id, std::string_view email);
// Pins the key last seen and clears `key_changed` of that member in the stored view. The caller
// holds the database lock.
Result<void> team_member_key_pin_confirm(Database& db, std::string_view team_id, std::string_view email);

}  // namespace zarn
