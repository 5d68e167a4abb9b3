/*
 * Moves whole host records out of SQLite into HostRow and on into JSON, and updates single columns
 * in place. The single lookup, the full list and the page all select HOST_COLUMNS and end in
 * host_from_row, which reads by position, so the column list and the indexes there must change
 * together. A new column also needs a HostRow field and a key in host_row_serialize. Failures
 * travel back as Result values from whichever step met them: prepare, step or mapping.
 */
#include "hosts/host_row.hpp"

#include "secrets/saved_secrets.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kNotFound = "хост";

// Remembers the first bad column and returns a harmless default for it, so host_from_row can read
// straight through and test for an error once at the end. It holds the row by reference and must
// not outlive it.
struct Reader {
  const Statement& row;
  std::string error;

  bool fail(int col, const char* what) {
    // Later failures do not overwrite the first one, so the message points at the leftmost bad
    // column.
    if (error.empty()) error = "column " + std::to_string(col) + " of hosts: " + what;
    return false;
  }
  std::string text(int col) {
    // SQLite stores a type with each value and converts on request, so the type is tested before
    // reading; otherwise a number in a text column would pass as its digits.
    if (row.column_type(col) != SQLITE_TEXT) return fail(col, "expected text"), std::string();
    auto t = row.column_text(col);
    if (!t || !is_valid_utf8(*t)) return fail(col, "invalid UTF-8"), std::string();
    return *t;
  }
  // Only NULL means absent. Any other value goes through text(), so a number or broken UTF-8 still
  // fails the row.
  std::optional<std::string> optional_text(int col) {
    if (row.column_type(col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::int64_t integer(int col) {
    if (row.column_type(col) != SQLITE_INTEGER) return fail(col, "expected an integer"), 0;
    return row.column_int(col);
  }
  bool flag(int col) { return integer(col) != 0; }
};

// The SQL passed in must number its parameters to match: ?1 is the host id and ?2 the flag, stored
// as 1 or 0.
Result<void> set_flag(Database& db, const char* sql, std::string_view id, bool flag) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, static_cast<std::int64_t>(flag ? 1 : 0));
  saved_secrets_changed();  // which hosts have a saved secret
  return st->run();
}

// Text is written as it is and any other type through its to_json overload, with the branch chosen
// at compile time.
template <typename T>
ordered_json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, std::string>)
    return *v;
  else
    return to_json(*v);
}

}  // namespace

Result<HostRow> host_from_row(const Statement& row) {
  Reader r{row, {}};
  HostRow h;
  h.id = r.text(0);
  h.name = r.text(1);
  h.hostname = r.text(2);
  // Keeps the low 16 bits, so a stored 22 stays 22 and 65558 (65536 + 22) also reads as 22.
  h.port = static_cast<std::uint16_t>(r.integer(3) & 0xFFFF);
  h.username = r.text(4);
  h.group_id = r.optional_text(5);
  h.color = r.text(6);
  // An unknown word does not fail the row: it reads as password here, and as ssh for the kind
  // below.
  h.auth_type = auth_type_parse(r.text(7));
  h.key_path = r.optional_text(8);
  h.has_secret = r.flag(9);
  h.created_at = r.integer(10);
  h.jump_host_id = r.optional_text(11);
  h.kind = host_kind_parse(r.text(12));
  // The JSON columns are forgiving about content but not about type. Text that does not decode
  // gives an absent value or an empty list, while a non-text, non-NULL value fails the row through
  // the reader.
  h.serial = serial_config_from_json(r.optional_text(13));
  h.agent_forward = r.flag(14);
  h.team_id = r.optional_text(15);
  h.prod = r.flag(16);
  h.sort_order = r.integer(17);
  h.os = r.optional_text(18);
  h.tags = tags_from_json(r.optional_text(19));
  h.startup = r.optional_text(20);
  h.env = env_from_json(r.optional_text(21));
  h.proxy = host_proxy_from_json(r.optional_text(22));
  h.has_proxy_secret = r.flag(23);
  h.notes = r.optional_text(24);
  h.theme_id = r.optional_text(25);
  h.compress = r.flag(26);
  h.attach = r.optional_text(27);
  h.sftp_only = r.flag(28);
  h.cert_path = r.optional_text(29);
  h.ai = host_ai_from_json(r.optional_text(30));
  h.ai_seen = ai_seen_from_json(r.optional_text(31));
  // Must stay after the last column, since until then a default in `h` may stand for a failed
  // read.
  if (!r.error.empty()) return std::unexpected(AppError::storage_error(r.error));
  return h;
}

Result<HostRow> host_get(Database& db, std::string_view id) {
  auto st = db.prepare(std::string("SELECT ") + HOST_COLUMNS + " FROM hosts WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // A step that succeeds without a row means the id is unknown, which is kept apart from a storage
  // failure above.
  if (!*row) return std::unexpected(AppError::not_found_error(std::string(kNotFound)));
  return host_from_row(*st);
}

namespace {

// Ties go by rowid, the order SQLite's stable sort gives them anyway, so pages taken one after
// another join into exactly the whole list.
constexpr const char* kHostOrder =
    " FROM hosts ORDER BY sort_order = 0, sort_order, name COLLATE NOCASE, rowid";

// Expects a statement already bound. One row that cannot be mapped fails the whole list, and the
// rows read so far are dropped.
Result<std::vector<HostRow>> hosts_from(Statement& st) {
  std::vector<HostRow> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto h = host_from_row(st);
    if (!h) return std::unexpected(h.error());
    out.push_back(std::move(*h));
  }
}

}  // namespace

// The comparison sort_order = 0 yields 0 or 1 and is the first sort key, so positions 20, 0, 10
// come out as 10, 20, 0.
Result<std::vector<HostRow>> hosts_list(Database& db) {
  auto st = db.prepare(std::string("SELECT ") + HOST_COLUMNS + kHostOrder);
  if (!st) return std::unexpected(st.error());
  return hosts_from(*st);
}

// The order is taken over the sort keys alone, and only the page's rows are read whole: a
// sort of every full row per page made a long list's last pages slow.
constexpr const char* kHostPage =
    " FROM (SELECT rowid AS page_row, sort_order = 0 AS page_k0, sort_order AS page_k1, name AS page_k2 FROM "
    "hosts"
    " ORDER BY page_k0, page_k1, page_k2 COLLATE NOCASE, page_row LIMIT ?1 OFFSET ?2)"
    " JOIN hosts ON hosts.rowid = page_row ORDER BY page_k0, page_k1, page_k2 COLLATE NOCASE, page_row";

// The inner query picks rowids and the join fetches the full rows; the outer ORDER BY is needed
// because a join promises no order. The page_ names keep the subquery's columns from clashing with
// the unqualified names in HOST_COLUMNS. An offset of 50 with a limit of 25 skips 50 hosts and
// returns up to 25.
Result<std::vector<HostRow>> hosts_list_page(Database& db, std::int64_t offset, std::int64_t limit) {
  auto st = db.prepare(std::string("SELECT ") + HOST_COLUMNS + kHostPage);
  if (!st) return std::unexpected(st.error());
  // The numbering follows the SQL and not the parameter list: the limit is ?1, the offset ?2.
  st->bind(1, limit);
  st->bind(2, offset);
  return hosts_from(*st);
}

Result<void> host_set_has_secret(Database& db, std::string_view id, bool flag) {
  return set_flag(db, "UPDATE hosts SET has_secret = ?2 WHERE id = ?1", id, flag);
}

Result<void> host_set_has_proxy_secret(Database& db, std::string_view id, bool flag) {
  return set_flag(db, "UPDATE hosts SET has_proxy_secret = ?2 WHERE id = ?1", id, flag);
}

Result<void> host_set_os(Database& db, std::string_view id, const std::optional<std::string>& os) {
  auto st = db.prepare_kept("UPDATE hosts SET os = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind_or_null(2, os);
  return st->run();
}

Result<void> host_set_jump_host(Database& db, std::string_view id,
                                const std::optional<std::string>& jump_id) {
  // One statement changes both columns, so no row is ever left with the new jump host and the old
  // proxy. Clearing the jump host leaves the proxy as it is.
  auto st = db.prepare_kept(
      "UPDATE hosts SET jump_host_id = ?2, proxy = CASE WHEN ?2 IS NULL THEN proxy ELSE NULL END WHERE id = "
      "?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind_or_null(2, jump_id);
  return st->run();
}

Result<void> reminders_done_for_host(Database& db, std::string_view id, std::string_view kind,
                                     std::int64_t now) {
  // The done_at IS NULL test keeps the time of reminders closed earlier, so a repeated call
  // changes nothing.
  auto st = db.prepare(
      "UPDATE secret_reminders SET done_at = ?3 WHERE host_id = ?1 AND kind = ?2 AND done_at IS NULL");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, kind).bind(3, now);
  return st->run();
}

// An ordered_json keeps its keys as inserted, so the order of these assignments is the order in
// the output.
ordered_json host_row_serialize(const HostRow& h) {
  ordered_json o;
  o["id"] = h.id;
  o["name"] = h.name;
  o["hostname"] = h.hostname;
  o["port"] = h.port;
  o["username"] = h.username;
  o["group_id"] = or_null(h.group_id);
  o["color"] = h.color;
  o["auth_type"] = to_text(h.auth_type);
  o["key_path"] = or_null(h.key_path);
  o["has_secret"] = h.has_secret;
  o["created_at"] = h.created_at;
  o["jump_host_id"] = or_null(h.jump_host_id);
  o["kind"] = to_text(h.kind);
  o["serial"] = or_null(h.serial);
  o["agent_forward"] = h.agent_forward;
  o["team_id"] = or_null(h.team_id);
  o["prod"] = h.prod;
  o["sort_order"] = h.sort_order;
  o["os"] = or_null(h.os);
  // Tags and env are lists and not optionals, so a host without any gives [] and never null.
  o["tags"] = h.tags;
  o["startup"] = or_null(h.startup);
  o["env"] = to_json(h.env);
  o["proxy"] = or_null(h.proxy);
  o["has_proxy_secret"] = h.has_proxy_secret;
  o["notes"] = or_null(h.notes);
  o["theme_id"] = or_null(h.theme_id);
  o["compress"] = h.compress;
  o["attach"] = or_null(h.attach);
  o["sftp_only"] = h.sftp_only;
  o["cert_path"] = or_null(h.cert_path);
  o["ai"] = or_null(h.ai);
  o["ai_seen"] = or_null(h.ai_seen);
  return o;
}

}  // namespace zarn
