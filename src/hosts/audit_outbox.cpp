/*
 * Queues audit records in the database for a later upload and hands them out or removes them on
 * request. Adding a record normalises the way of connecting, drops repeated connects using a table
 * in memory, inserts the row and prunes old ones, all in one hold of the database, and then
 * announces it. Reading and deleting are separate steps, so rows stay queued until their ids are
 * passed to the delete.
 */
#include "hosts/audit_outbox.hpp"

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "util/clock.hpp"

namespace zarn {
namespace {

// A way outside this list is stored as NULL, so a new kind of connection must be added here to
// show up in the records.
constexpr std::array<std::string_view, 6> kAuditVias{"terminal", "sftp",   "exec",
                                                     "tunnel",   "telnet", "container"};
constexpr std::chrono::seconds kAuditConnectQuiet{600};
constexpr std::int64_t kAuditKeepRows = 1000;
constexpr std::int64_t kAuditKeepSeconds = 7 * 24 * 60 * 60;

using AuditConnectKey = std::pair<std::string, std::optional<std::string>>;

// When "host.connect" was last queued per host and way; process-wide, never stored.
struct AuditConnectRecent {
  // Guards `last`, which is shared by the whole process.
  std::mutex mutex;
  std::map<AuditConnectKey, std::chrono::steady_clock::time_point> last;
};

AuditConnectRecent& audit_connect_recent() {
  static AuditConnectRecent recent;
  return recent;
}

std::optional<std::string> audit_via_normal(std::optional<std::string_view> via) {
  if (!via) return std::nullopt;
  for (auto known : kAuditVias)
    if (*via == known) return std::string(known);
  return std::nullopt;
}

// true when the pair was queued less than 600 s ago; else the pair is marked as queued now.
bool audit_connect_throttled(const std::string& host_id, const std::optional<std::string>& via,
                             std::chrono::steady_clock::time_point now) {
  auto& recent = audit_connect_recent();
  std::lock_guard lock(recent.mutex);
  // Expired pairs go first, so an insertion below means the pair was not queued within the window,
  // and the map does not keep old hosts. A pair queued at 0 s is held back at 599 s and queued
  // again at 600 s; a call held back does not move its time.
  std::erase_if(recent.last, [&](const auto& entry) { return now - entry.second >= kAuditConnectQuiet; });
  auto [it, inserted] = recent.last.try_emplace(AuditConnectKey{host_id, via}, now);
  return !inserted;
}

// The host must have a team: `team_id` is dereferenced unchecked, and audit_outbox_add turns away
// hosts without one.
Result<void> audit_outbox_insert(Database& db, const HostRow& host, std::string_view action,
                                 const std::optional<std::string>& via,
                                 std::optional<std::string_view> target, std::int64_t at) {
  auto st = db.prepare(
      "INSERT INTO audit_outbox (team_id, item_id, action, name, addr, via, target, at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, *host.team_id).bind(2, host.id).bind(3, action).bind(4, host.name);
  if (host.hostname.empty())
    st->bind_null(5);
  else
    st->bind(5, host.hostname);
  st->bind_or_null(6, via);
  if (target)
    st->bind(7, *target);
  else
    st->bind_null(7);
  st->bind(8, at);
  if (auto r = st->run(); !r) return r;
  // Either condition removes a row. With a highest id of 1500, ids up to 500 go and at most 1000
  // remain; the age limit counts back from the new row's time, and a row exactly 7 days old stays.
  auto prune =
      db.prepare("DELETE FROM audit_outbox WHERE at < ?1 OR id <= (SELECT MAX(id) FROM audit_outbox) - ?2");
  if (!prune) return std::unexpected(prune.error());
  prune->bind(1, at - kAuditKeepSeconds).bind(2, kAuditKeepRows);
  return prune->run();
}

// Columns are read by position, so the order must match the SELECT in audit_outbox_rows. The last
// four text columns may be NULL.
Result<AuditOutboxRow> audit_outbox_row(const Statement& st) {
  AuditOutboxRow row;
  row.id = st.column_int(0);
  auto team_id = st.column_text(1);
  auto item_id = st.column_text(2);
  auto action = st.column_text(3);
  if (!team_id || !item_id || !action)
    return std::unexpected(AppError::storage_error("a row of audit_outbox has a malformed column"));
  row.team_id = std::move(*team_id);
  row.item_id = std::move(*item_id);
  row.action = std::move(*action);
  row.name = st.column_text(4);
  row.addr = st.column_text(5);
  row.via = st.column_text(6);
  row.target = st.column_text(7);
  row.at = st.column_int(8);
  return row;
}

}  // namespace

void audit_outbox_add(AppHandle& app, const ManagedStates& states, AppState& state, const HostRow& host,
                      std::string_view action, std::optional<std::string_view> via,
                      std::optional<std::string_view> target) {
  if (!host.team_id) return;
  const auto clock = clock_of(states);
  const bool queued = state.db.with([&](Database& db) {
    const auto method = audit_via_normal(via);
    // Only connects are throttled. Unknown ways were already turned into none, so for one host
    // they share a single window. The steady clock measures the gap, so changing the system time
    // does not affect it; the stored time is Unix seconds.
    if (action == "host.connect" && audit_connect_throttled(host.id, method, clock->steady_now()))
      return false;
    return audit_outbox_insert(db, host, action, method, target, clock->unix_seconds()).has_value();
  });
  // Sent after the database has been released, so a listener that reads the queue does not wait on
  // this call.
  if (queued) app.emit("zarn://audit-pending", nullptr);
}

Result<std::vector<AuditOutboxRow>> audit_outbox_rows(Database& db) {
  auto st = db.prepare(
      "SELECT id, team_id, item_id, action, name, addr, via, target, at FROM audit_outbox ORDER BY id");
  if (!st) return std::unexpected(st.error());
  std::vector<AuditOutboxRow> out;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = audit_outbox_row(*st);
    // One malformed row fails the whole read instead of being left out.
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

Result<void> audit_outbox_delete(Database& db, const std::vector<std::int64_t>& ids) {
  // An id with no row is not an error, and an empty list does nothing. There is no transaction
  // here, so rows deleted before a failure stay deleted unless the caller has opened one.
  for (auto id : ids) {
    auto one = db.prepare("DELETE FROM audit_outbox WHERE id = ?1");
    if (!one) return std::unexpected(one.error());
    one->bind(1, id);
    if (auto r = one->run(); !r) return r;
  }
  return {};
}

}  // namespace zarn
