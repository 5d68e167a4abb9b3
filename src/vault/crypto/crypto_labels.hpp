// Every associated-data label and key-derivation info text of the vault. They are mixed into
// every sealed blob and derived key, so once data exists none of them may change.
#pragma once

#include <string_view>

namespace zarn::labels {

// Sealed kinds; each is followed by the parts that identify the sealed object.
inline constexpr std::string_view kVaultKey = "zarn/vault-key/v1:";         // account_id
inline constexpr std::string_view kIdentity = "zarn/identity/v1:";          // account_id
inline constexpr std::string_view kItem = "zarn/item/v1:";                  // binding:item_id:version
inline constexpr std::string_view kAudit = "zarn/audit/v1:";                // team_id:item_id:kv
inline constexpr std::string_view kTeamMeta = "zarn/team-meta/v1:";         // team_id:kv
inline constexpr std::string_view kTeamKeyWrap = "zarn/team-key-wrap/v1:";  // team_id:kv:hex(pub)
inline constexpr std::string_view kLogBody = "zarn/log-body/v1:";           // log_id
inline constexpr std::string_view kLogMeta = "zarn/log-meta/v1:";           // account_id:log_id
inline constexpr std::string_view kTeamLogMeta = "zarn/team-log-meta/v1:";  // team_id:log_id:kv

// The binding text of a team scope, followed by the team id; also the HMAC message that turns
// the vault's ids and hash keys into the team scope's.
inline constexpr std::string_view kTeamScope = "zarn/team-scope/v1:";
// Hashed ahead of the 32 key bytes for a member's security code: exactly 10 bytes, and the same
// on every device, or colleagues comparing codes would not match.
inline constexpr std::string_view kSafetyCode = "zarn-sc/v1";
static_assert(kSafetyCode.size() == 10);

// HKDF info texts.
inline constexpr std::string_view kRecoveryWrapInfo = "zarn/recovery-wrap/v1";
inline constexpr std::string_view kIdsInfo = "zarn/ids/v1";
inline constexpr std::string_view kHashInfo = "zarn/hash/v1";
inline constexpr std::string_view kTeamKeyInfo = "zarn/team-key/v1";

}  // namespace zarn::labels
