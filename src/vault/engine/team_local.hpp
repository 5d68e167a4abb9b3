// The local rows the team code and the sync share: which teams have data here, all rows of one
// team at once, one scope's bookkeeping, one host row and one sync_state key. None of these
// touches the credential store or files: a caller that removes hosts removes their secrets and
// key files itself, by the ids it is given. The caller holds the database lock for every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "vault/engine/sync_rows.hpp"

namespace zarn {

// Every team id a host, group, snippet, note or variable carries, or that has bookkeeping rows,
// once each, in no particular order.
Result<std::vector<std::string>> team_ids_in_use(Database& db);
// Removes the team's hosts, groups, snippets, notes and variables, its bookkeeping and audit
// rows, its queued audit records and its pull cursor, in that order; the ids of the hosts that
// were removed. No transaction: the first failure is returned and what went before stays gone.
Result<std::vector<std::string>> team_rows_delete(Database& db, std::string_view team_id);
// The scope's bookkeeping rows ('' for personal) in the order SQLite gives them.
Result<std::vector<SyncItemRow>> sync_items_by_scope(Database& db, std::string_view scope);
// The host's row alone; an id with no row is no error.
Result<void> host_delete_row(Database& db, std::string_view host_id);
// How many rows went (0 for a missing key).
Result<std::int64_t> sync_state_delete(Database& db, std::string key);
// What ending sync takes off this computer: every team's rows, then the personal scope's synced
// hosts and groups (a deleted group's other hosts stay, with no group). `removed` gets the id of
// each host whose row went, once; a synced host that has no row here is not in it. A failing
// listing or team purge is returned, and what went before stays gone; one host's or group's
// failing deletion only leaves that row.
Result<void> synced_rows_delete(Database& db, std::vector<std::string>& removed);

}  // namespace zarn
