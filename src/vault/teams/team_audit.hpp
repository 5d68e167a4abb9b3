// A team's audit trail read back: one page of events from the service, each opened on this
// device with the team keys the user holds, so names, addresses and changed fields never
// reach the service in the clear. An event sealed with a key this user never got falls back to
// the item's current local name, or is marked unreadable when the item is gone here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "util/asio.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn {

class Database;
class Runtime;

inline constexpr std::string_view kAuditNotYet = "Журнал дій з'явиться після оновлення сервера Zarn";

// One event as the service stores it.
struct AuditEvent {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string actor;  // empty for an automatic event of the service
  std::string action;
  std::optional<std::string> item_id;
  std::optional<std::int64_t> key_version;
  std::optional<std::string> detail;   // Base64 of the sealed detail
  std::optional<nlohmann::json> info;  // never null
  std::optional<std::string> ip;
};

struct AuditPage {
  std::vector<AuditEvent> events;
  bool more = false;
  std::int64_t keep_days = 0;
};

// The reply text strictly: a repeated key anywhere, a missing "events" or "more", or a value of
// the wrong type is the reader's description. The page may also be the array [events, more,
// keep_days?].
std::expected<AuditPage, std::string> audit_page_read(std::string_view text);

// One opened event.
struct AuditEventView {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string actor;
  std::string action;
  std::optional<std::string> item_id;
  std::optional<std::string> kind;
  std::optional<std::string> name;
  std::optional<std::string> addr;
  std::optional<std::vector<std::string>> fields;
  std::optional<std::string> via;
  std::optional<std::string> target;
  bool current_name = false;  // `name` is the local one: the detail did not open
  bool unreadable = false;    // the detail did not open and the item is not here
  std::optional<nlohmann::json> info;
  std::optional<std::string> ip;
};

nlohmann::ordered_json audit_event_view_json(const AuditEventView& view);

// The item's current local name and kind.
struct AuditItemName {
  std::string name;
  std::string kind;
};
// The caller holds the database lock.
Result<std::optional<AuditItemName>> audit_item_name(Database& db, std::string_view scope,
                                                     std::string_view item_id);

// The current name and kind of an item in a scope; none when it is not here.
using AuditNameLookup =
    std::function<std::optional<AuditItemName>(std::string_view scope, std::string_view item_id)>;

// Never fails: what does not open falls back to the lookup.
AuditEventView audit_event_open(std::string_view team_id, const TeamKeys& keys, const AuditEvent& event,
                                const AuditNameLookup& lookup);

// GET of the team's audit path, "?before={}" and "item={}" joined with "&" when given. A reply
// that does not read as a page is a Server error with the reader's description.
asio::awaitable<RemoteResult<AuditPage>> team_audit_fetch(Runtime& runtime, const RemoteContext& ctx,
                                                          std::string team_id,
                                                          std::optional<std::int64_t> before,
                                                          std::optional<std::string> item_id);

// The team's keys as this account's identity opens them; empty when the team is not listed.
asio::awaitable<RemoteResult<TeamKeys>> audit_team_keys(Runtime& runtime, const RemoteContext& ctx,
                                                        std::string team_id, const IdentityKeyPair& identity);

// A service without the trail ("HTTP 404 …") is kAuditNotYet; anything else as every remote error.
AppError audit_page_error(RemoteError error);

}  // namespace zarn
