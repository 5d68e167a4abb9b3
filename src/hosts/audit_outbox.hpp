// The queue of team audit records made on this device (a connection to a team host, a team
// password shown or pasted), kept in the audit_outbox table until a sync run uploads them. A
// host without a team queues nothing; "host.connect" is queued at most once per host and way in
// 600 s; the table keeps at most the newest 1000 rows, none more than 7 days older than the
// newest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/database.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"

namespace zarn {

struct AuditOutboxRow {
  std::int64_t id = 0;
  std::string team_id;
  std::string item_id;
  std::string action;
  std::optional<std::string> name;
  std::optional<std::string> addr;
  std::optional<std::string> via;
  std::optional<std::string> target;
  std::int64_t at = 0;
};

// Never fails its caller, and takes the database lock itself (the caller holds none). Emits
// "zarn://audit-pending" after a row was queued.
void audit_outbox_add(AppHandle& app, const ManagedStates& states, AppState& state, const HostRow& host,
                      std::string_view action, std::optional<std::string_view> via,
                      std::optional<std::string_view> target);

// Every row in id order. The caller holds the database lock.
Result<std::vector<AuditOutboxRow>> audit_outbox_rows(Database& db);
// Deletes the rows by id in order; the first failure is returned. The caller holds the lock.
Result<void> audit_outbox_delete(Database& db, const std::vector<std::int64_t>& ids);

}  // namespace zarn
