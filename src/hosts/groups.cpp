/*
 * Lists, creates, renames and deletes groups, moves a group with its hosts to a team, and stores
 * the order of hosts. Rows of groups returned whole pass through one check of their column types,
 * whether read singly or as a list. The functions work on the caller's connection and return the
 * first failure. Only the reordering opens a transaction of its own, so it must not be called
 * inside another one.
 */
#include "hosts/groups.hpp"

#include "util/text.hpp"

namespace zarn {
namespace {

Result<GroupRow> group_from_row(const Statement& st) {
  // SQLite can keep a value of another type than the column declares, so the types are checked
  // before the texts are dereferenced. Both SELECTs that feed this must keep the same column
  // order.
  if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT ||
      st.column_type(2) != SQLITE_INTEGER ||
      (st.column_type(3) != SQLITE_TEXT && st.column_type(3) != SQLITE_NULL))
    return std::unexpected(AppError::storage_error("a row of groups has a malformed column"));
  return GroupRow{*st.column_text(0), *st.column_text(1), st.column_int(2), st.column_text(3)};
}

Result<GroupRow> group_read(Database& db, std::string_view id) {
  auto st = db.prepare("SELECT id, name, sort_order, team_id FROM groups WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AppError::not_found_error("група"));
  return group_from_row(*st);
}

}  // namespace

ordered_json group_row_serialize(const GroupRow& g) {
  ordered_json o;
  o["id"] = g.id;
  o["name"] = g.name;
  o["sort_order"] = g.sort_order;
  // Written as an explicit null, so the key is present for a group without a team too.
  o["team_id"] = g.team_id ? ordered_json(*g.team_id) : ordered_json(nullptr);
  return o;
}

Result<std::vector<GroupRow>> groups_list(Database& db) {
  auto st =
      db.prepare("SELECT id, name, sort_order, team_id FROM groups ORDER BY sort_order, name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  std::vector<GroupRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto g = group_from_row(*st);
    if (!g) return std::unexpected(g.error());
    out.push_back(std::move(*g));
  }
}

Result<std::optional<std::optional<std::string>>> group_team_id(Database& db, std::string_view id) {
  auto st = db.prepare("SELECT team_id FROM groups WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // The outer optional tells whether the group exists and the inner one whether it has a team: an
  // empty outer value means no such group, a filled one holding an empty value means a group
  // without a team.
  if (!*row) return std::optional<std::optional<std::string>>{};
  return std::optional<std::optional<std::string>>{st->column_text(0)};
}

Result<void> group_delete(Database& db, std::string_view id) {
  auto st = db.prepare("DELETE FROM groups WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  return st->run();
}

Result<void> group_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id) {
  // Hosts carry their own copy of the team id, so both tables must change together. No team writes
  // NULL to both.
  for (const char* sql : {"UPDATE groups SET team_id = ?2 WHERE id = ?1",
                          "UPDATE hosts SET team_id = ?2 WHERE group_id = ?1"}) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, id).bind_or_null(2, team_id);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Result<GroupRow> ensure_group(Database& db, const std::optional<std::string>& given,
                              std::string_view raw_name) {
  const std::string name = trim(raw_name);
  if (name.empty()) return std::unexpected(AppError::invalid_error("Вкажіть назву групи"));
  // A given id may belong to an existing group, which is then renamed; without one, a new group is
  // made.
  const std::string id = given ? *given : uuid_v4();
  // The new group goes last: with no groups it gets 1, and with a highest sort_order of 7 it gets
  // 8.
  auto next = db.prepare("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM groups");
  if (!next) return std::unexpected(next.error());
  auto row = next->step();
  if (!row) return std::unexpected(row.error());
  const std::int64_t position = next->column_int(0);
  // On a known id only the name changes, so the group keeps its place and team and the computed
  // position is unused.
  auto st = db.prepare(
      "INSERT INTO groups (id, name, sort_order) VALUES (?1, ?2, ?3)\n"
      "             ON CONFLICT(id) DO UPDATE SET name = excluded.name");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, name).bind(3, position);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // Read back because after a rename the stored sort_order and team differ from what was bound
  // here.
  return group_read(db, id);
}

Result<void> hosts_reorder(Database& db, const std::vector<std::string>& ids) {
  if (auto r = db.exec_batch("BEGIN;"); !r) return r;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto st = db.prepare("UPDATE hosts SET sort_order = ?2 WHERE id = ?1");
    // Positions go up in tens: three ids get 10, 20 and 30. An id with no host changes nothing and
    // is no failure, a repeated id keeps its last position, and hosts not in the list keep their
    // old value.
    Result<void> done = st ? (st->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(10 * (i + 1))), st->run())
                           : Result<void>(std::unexpected(st.error()));
    if (!done) {
      (void)db.exec_batch("ROLLBACK;");
      return done;
    }
  }
  // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
  // connection fail, hence the rollback.
  if (auto r = db.exec_batch("COMMIT;"); !r) {
    (void)db.exec_batch("ROLLBACK;");
    return r;
  }
  return {};
}

}  // namespace zarn
