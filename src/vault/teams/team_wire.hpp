// The service's list of the account's teams (GET /v1/teams) and its records. Nothing keeps a
// fetched list: each consumer fetches it when it needs it. Keys may come in any order, unknown
// keys are skipped, a key given twice counts with its last value, and one missing required key
// anywhere makes the whole reply unusable.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/teams_view.hpp"
#include "util/asio.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

// One team key version wrapped to the account (Base64 texts as they came).
struct TeamWrap {
  std::int64_t key_version = 0;
  std::string epk;
  std::string wrapped;
};

struct TeamMember {
  std::string email;
  std::optional<std::string> name;
  std::string role;
  std::string status;
  std::optional<std::string> public_key;  // Base64 of the X25519 identity key
  std::optional<std::int64_t> expires_at;
};

struct TeamInfo {
  std::string id;
  std::string role;
  std::string owner_email;
  std::int64_t key_version = 0;
  std::string meta;  // Base64 of the sealed name under the current key version
  bool needs_rotation = false;
  std::vector<TeamWrap> keys;
  std::vector<TeamMember> members;
  bool logs_all = false;
  std::optional<std::int64_t> expires_at;
};

struct TeamInvite {
  std::string team_id;
  std::string invited_by;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
};

struct TeamsList {
  std::vector<TeamInfo> teams;
  std::vector<TeamInvite> invites;
  std::optional<std::int64_t> now;
  std::vector<DeletedTeam> deleted;
};

// The reply as a list, or the reader's description of the first mismatch.
std::expected<TeamsList, std::string> teams_list_read(const nlohmann::json& value);

// GET /v1/teams; a reply of the wrong shape is RemoteError server with the reader's text.
asio::awaitable<RemoteResult<TeamsList>> teams_fetch(Runtime& runtime, const RemoteContext& ctx);

// The first team with exactly this id.
const TeamInfo* team_find(const TeamsList& list, std::string_view team_id);

}  // namespace zarn
