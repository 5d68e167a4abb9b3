/*
 * Moves a team's cloud log metas from the key version each was sealed under to the new one. The
 * pass lists the logs, opens each matching meta with the old key of that log's version, seals it
 * again and sends it back before taking the next. Only the meta changes; the data key inside it
 * stays the same, so the stored body still opens.
 */
#include "vault/cloudlogs/cloud_log_rekey.hpp"

#include <utility>

#include "core/runtime.hpp"
#include "logs/log_store.hpp"
#include "util/base64.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/cloudlogs/cloud_log_wire.hpp"
#include "vault/engine/detail/format.hpp"

namespace zarn {

asio::awaitable<void> cloud_log_team_rekey(Runtime& runtime, const RemoteContext& ctx,
                                           std::string_view team_id, const TeamKeys& keys,
                                           std::int64_t new_version, const Key32& new_key,
                                           std::vector<std::string>& errors) {
  auto fetching = cloud_logs_fetch(runtime, ctx);
  auto list = co_await std::move(fetching);
  if (!list) co_return;
  for (const CloudLog& log : list->logs) {
    // A log already at the new version is skipped, so a pass run again after a failure sends only
    // what is left.
    if (log.team_id != team_id || !log.key_version || *log.key_version == new_version) continue;
    // The id comes from the service: it goes into a path only when it is one of ours.
    if (!log_id_valid(log.id)) continue;
    auto sealed = base64_decode(log.meta);
    if (!sealed) continue;
    // The log's own version picks the key: with a new version 5, logs at 3 and 4 each need their
    // own old key.
    const Key32* old_key = keys.find(*log.key_version);
    if (old_key == nullptr) continue;
    auto meta = cloud_log_meta_open(LogSealContext::team(std::string(team_id), *log.key_version, *old_key),
                                    log.id, *sealed);
    if (!meta) continue;
    const auto resealed =
        cloud_log_meta_seal(LogSealContext::team(std::string(team_id), new_version, new_key), log.id, *meta);
    nlohmann::json body = {{"meta", base64_encode(resealed)}, {"key_version", new_version}};
    auto sending = remote_request(runtime, ctx, "PUT", "/v1/logs/" + path_segment_encode(log.id) + "/meta",
                                  std::move(body));
    auto sent = co_await std::move(sending);
    if (!sent) {
      errors.push_back(engine_detail::fill(kCloudLogsRekeyFailed, remote_error_display(sent.error())));
      co_return;
    }
  }
}

}  // namespace zarn
