// The service's side of cloud session logs: the list of logs the account may see, one log's
// upload and download, and what the list reply must hold.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/asio.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

// A sealed log's body and its meta's PUT get this long instead of the client's 30 s.
inline constexpr std::chrono::seconds kCloudLogTransferTimeout{300};

struct CloudLog {
  std::string id;
  std::optional<std::string> team_id;  // none: a personal log
  std::string author;
  bool mine = false;
  std::int64_t size = 0;
  std::int64_t created_at = 0;
  bool can_delete = false;
  std::optional<std::int64_t> key_version;
  std::string meta;  // Base64 of the sealed Meta
};

struct CloudLogs {
  std::vector<CloudLog> logs;
  std::int64_t keep_days = 0;
};

// The list reply; the error names the first key that is missing or of the wrong type.
std::expected<CloudLogs, std::string> cloud_logs_read(const nlohmann::json& reply);

// GET "/v1/logs"; a reply that is no CloudLogs is a Server error with the reader's text.
asio::awaitable<RemoteResult<CloudLogs>> cloud_logs_fetch(Runtime& runtime, const RemoteContext& ctx);

// The team a team log goes to, with the key version its meta is sealed under.
struct CloudLogTeam {
  std::string team_id;
  std::int64_t key_version = 0;
};

// PUT "/v1/logs/{id}" (and "?team=…&key_version=…" for a team log) with the sealed meta in
// "x-zarn-meta" and the sealed body as an octet stream, 300 s; any 2xx is success.
asio::awaitable<RemoteResult<void>> cloud_log_upload(Runtime& runtime, const RemoteContext& ctx,
                                                     std::string log_id, std::optional<CloudLogTeam> team,
                                                     std::string meta_b64, std::vector<std::uint8_t> body);

// GET "/v1/logs/{id}", 300 s: the sealed body as it came.
asio::awaitable<RemoteResult<std::string>> cloud_log_download(Runtime& runtime, const RemoteContext& ctx,
                                                              std::string log_id);

}  // namespace zarn
