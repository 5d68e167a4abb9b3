/*
 * Sends the queued audit rows to the service, team by team, and removes those that need no further
 * attempt. The rows are read first, then the current team list is fetched, because it decides
 * membership and supplies the key. Each batch is sealed, posted and then deleted from the queue
 * before the next one starts. Rows that could not be sent stay queued for a later run.
 */
#include "vault/teams/audit_upload.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "hosts/audit_outbox.hpp"
#include "util/base64.hpp"
#include "vault/teams/audit_detail.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

// A service that has no audit endpoint, or that will never take these records.
bool audit_upload_refused(const RemoteError& error) {
  // A refusal is treated like a success by the sender: the batch is deleted instead of being
  // retried on every run. The decision rests on the message text, so a change of wording there
  // changes what is kept.
  if (error.kind != RemoteError::Kind::server) return false;
  const std::string& m = error.message;
  return m.starts_with("HTTP 404") || m.starts_with("HTTP 405") || m.find("некоректн") != std::string::npos;
}

// nlohmann's object keeps its keys sorted: action, at, detail, item_id, key_version.
nlohmann::json audit_upload_event(const AuditOutboxRow& row, const Key32& key, std::int64_t version) {
  AuditDetail detail{.k = "host",
                     .n = row.name.value_or(""),
                     .a = row.addr,
                     .f = std::nullopt,
                     .v = row.via,
                     .t = row.target};
  // The version sealed into the label must be the one sent as key_version, so that a reader can
  // rebuild the label.
  const std::vector<std::uint8_t> sealed = audit_detail_seal(key, row.team_id, row.item_id, version, detail);
  nlohmann::json e = nlohmann::json::object();
  e["action"] = row.action;
  e["at"] = row.at;
  e["detail"] = base64_encode(sealed);
  e["item_id"] = row.item_id;
  e["key_version"] = version;
  return e;
}

asio::awaitable<void> audit_upload_forget(Runtime& runtime, AppState& app, std::vector<std::int64_t> ids) {
  // The task refers to the ids held in this coroutine's frame, which stays alive while the call
  // below is awaited.
  auto task = [&app, &ids] {
    // A failed delete leaves the rows for the next run.
    (void)app.db.with([&](Database& db) { return audit_outbox_delete(db, ids); });
    return true;
  };
  co_await runtime.blocking(std::move(task));
}

// An error reported by the service also ends as done; only offline stops the remaining teams.
enum class AuditTeamEnd { done, offline };

}  // namespace

asio::awaitable<void> audit_outbox_send(Runtime& runtime, AppState& app, const RemoteContext& ctx,
                                        const IdentityKeyPair& identity, std::vector<std::string>& errors) {
  auto read_task = [&app] { return app.db.with([](Database& db) { return audit_outbox_rows(db); }); };
  auto rows = co_await runtime.blocking(std::move(read_task));
  if (!rows || rows->empty()) co_return;

  auto fetch = teams_fetch(runtime, ctx);
  auto listed = co_await std::move(fetch);
  // A failed fetch must not pass for an empty list, since a team missing from the list has its
  // rows deleted below.
  if (!listed) co_return;

  // The pointers lead into the rows read above, which must stay unchanged until the loop ends.
  std::map<std::string, std::vector<const AuditOutboxRow*>> by_team;
  for (const AuditOutboxRow& row : *rows) by_team[row.team_id].push_back(&row);

  for (const auto& [team_id, team_rows] : by_team) {
    // Kept in the same order as the team's rows, so one index range selects a batch in both.
    std::vector<std::int64_t> ids;
    ids.reserve(team_rows.size());
    for (const AuditOutboxRow* row : team_rows) ids.push_back(row->id);

    const TeamInfo* team = team_find(*listed, team_id);
    if (!team) {
      // No longer a member: nobody would take these records.
      co_await audit_upload_forget(runtime, app, std::move(ids));
      continue;
    }
    const TeamKeys keys = team_keys_unwrap(*team, identity);
    const Key32* key = keys.find(team->key_version);
    // Without the key of the current version nothing can be sealed; the rows stay queued.
    if (!key) continue;
    auto path = team_path(team_id, "/audit");
    if (!path) continue;

    AuditTeamEnd end = AuditTeamEnd::done;
    // With 120 rows the batches cover 0 to 50, 50 to 100 and 100 to 120, the end excluded.
    for (std::size_t from = 0; from < team_rows.size(); from += kAuditBatch) {
      const std::size_t to = std::min(team_rows.size(), from + kAuditBatch);
      nlohmann::json events = nlohmann::json::array();
      for (std::size_t i = from; i < to; ++i)
        events.push_back(audit_upload_event(*team_rows[i], *key, team->key_version));
      nlohmann::json body = {{"events", std::move(events)}};
      auto sent = remote_request(runtime, ctx, "POST", *path, std::move(body));
      auto reply = co_await std::move(sent);
      if (!reply && reply.error().kind == RemoteError::Kind::network) {
        end = AuditTeamEnd::offline;
        break;
      }
      if (!reply && !audit_upload_refused(reply.error())) {
        std::string line = "журнал дій: " + remote_error_display(reply.error());
        // Several teams may fail with the same text, which is listed once. The break gives up this
        // team's later batches; the next team is still tried.
        if (std::find(errors.begin(), errors.end(), line) == errors.end()) errors.push_back(std::move(line));
        break;
      }
      // Reached after a success or a refusal. Deleting now means a later failure does not send
      // these rows again.
      std::vector<std::int64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                      ids.begin() + static_cast<std::ptrdiff_t>(to));
      co_await audit_upload_forget(runtime, app, std::move(batch));
    }
    // Offline: the other teams would fail the same way, and it says nothing.
    if (end == AuditTeamEnd::offline) co_return;
  }
}

}  // namespace zarn
