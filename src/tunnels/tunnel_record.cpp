/*
 * Moves tunnels between JSON, the Tunnel record and the database. tunnel_from_json checks only
 * shape and types; tunnel_upsert then applies the rules for names, ports, addresses and
 * auto-start, writes the row and reads it back through tunnel_get. That in turn searches
 * tunnels_list, so tunnel_from_row is the single way out of the table and its checks apply to
 * lookups as well. The column order is shared by kColumns, the SQL texts, the numbered reads and
 * the binds, and must change in all of them together.
 */
#include "tunnels/tunnel_record.hpp"

#include <algorithm>
#include <array>

#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;
using nlohmann::json;

constexpr std::string_view kNotFound = "тунель";

// The columns of a row in the order every reader selects them; the last one tells whether
// the tunnel's host belongs to a team.
constexpr std::array<const char*, 9> kColumns = {
    "id", "host_id", "name", "local_port", "remote_host", "remote_port", "auto_start", "kind", "local_host"};

// The LEFT JOIN keeps a tunnel whose host row is missing; its team flag is then 0. That flag is
// column 9, just past the names in kColumns.
constexpr const char* kListSql =
    "SELECT t.id, t.host_id, t.name, t.local_port, t.remote_host, t.remote_port, t.auto_start, "
    "t.kind, t.local_host, h.team_id IS NOT NULL FROM tunnels t LEFT JOIN hosts h ON h.id = t.host_id "
    "ORDER BY t.name COLLATE NOCASE";

// An existing id is updated in place. The parameters ?1 to ?9 follow the order of the bind calls
// in tunnel_upsert.
constexpr const char* kUpsertSql =
    "INSERT INTO tunnels (id, host_id, name, local_port, remote_host, remote_port, auto_start, kind, "
    "local_host) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET "
    "host_id = excluded.host_id, name = excluded.name, local_port = excluded.local_port, "
    "remote_host = excluded.remote_host, remote_port = excluded.remote_port, "
    "auto_start = excluded.auto_start, kind = excluded.kind, local_host = excluded.local_host";

AppError invalid(const char* m) { return AppError::invalid_error(m); }

// JSON input has its kind name checked by js::variant before it gets here.
TunnelKind kind_parse(std::string_view s) {
  return s == "remote" ? TunnelKind::remote : s == "dynamic" ? TunnelKind::dynamic : TunnelKind::local;
}

// Reads are strict: a value of the wrong type or range was not written by tunnel_upsert, and
// converting or narrowing it would hide the damage.
struct Reader {
  const Statement& row;
  // Holds the first failure only, so the message names the first bad column even when later ones
  // fail too.
  std::string error;

  void fail(std::string message) {
    if (error.empty()) error = std::move(message);
  }
  // `col` must be 0 to 8, the range of kColumns.
  void damaged(int col) { fail(std::string("Пошкоджений запис тунелю в базі: стовпець ") + kColumns[col]); }
  std::string text(int col) {
    // A NULL column fails this type check as well, so it is reported as damage and not read as an
    // empty string.
    auto t = row.column_type(col) == SQLITE_TEXT ? row.column_text(col) : std::nullopt;
    if (!t || !is_valid_utf8(*t)) return damaged(col), std::string();
    return *t;
  }
  std::int64_t integer(int col) {
    if (row.column_type(col) != SQLITE_INTEGER) return damaged(col), 0;
    return row.column_int(col);
  }
  std::uint16_t port(int col) {
    // A column of the wrong type yields 0 here, which passes the range check and leaves the error
    // already recorded. Without that check a stored 70000 would narrow to 4464 and look like a
    // real port.
    const std::int64_t p = integer(col);
    if (p < 0 || p > 65535) return fail("Некоректний порт тунелю в базі: " + std::to_string(p)), 0;
    return static_cast<std::uint16_t>(p);
  }
};

// Reads the columns straight through and looks at the error once at the end: a failed read returns
// an empty string or 0, and the half-filled record is then dropped.
Result<Tunnel> tunnel_from_row(const Statement& row) {
  Reader r{row, {}};
  Tunnel t;
  t.id = r.text(0);
  t.host_id = r.text(1);
  t.name = r.text(2);
  t.local_port = r.port(3);
  t.remote_host = r.text(4);
  t.remote_port = r.port(5);
  t.auto_start = r.integer(6) != 0;
  t.kind = kind_parse(r.text(7));
  t.local_host = r.text(8);
  // A host may join a team after its tunnel was saved; the stored flag then no longer holds.
  if (t.kind == TunnelKind::remote && row.column_int(9) != 0) t.auto_start = false;
  if (!r.error.empty()) return std::unexpected(AppError::storage_error(r.error));
  return t;
}

using js::field;

// Asks for the key first, so a missing one is an error; field alone serves the keys that may be
// left out, which keep the defaults of Tunnel.
template <typename T, typename Read>
std::optional<std::string> required(const js::Record& r, std::string_view name, T& out, Read read) {
  if (auto v = r.required(name); !v) return v.error();
  return field(r, name, out, read);
}

Result<bool> host_in_team(Database& db, std::string_view host_id) {
  auto st = db.prepare("SELECT team_id FROM hosts WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, host_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No host row and a NULL team both mean no team. The row is tested first because there is no
  // column to look at without one.
  return *row && !st->column_is_null(0);
}

// Callers trim first, so what is caught here is an empty address or white space inside: " db "
// passes as "db", while "my db" is refused.
bool bad_address(const std::string& a) { return a.empty() || has_white_space(a); }

}  // namespace

std::string_view to_text(TunnelKind kind) {
  switch (kind) {
    case TunnelKind::remote:
      return "remote";
    case TunnelKind::dynamic:
      return "dynamic";
    case TunnelKind::local:
      break;
  }
  return "local";
}

nlohmann::ordered_json tunnel_json(const Tunnel& t) {
  return nlohmann::ordered_json{{"id", t.id},
                                {"host_id", t.host_id},
                                {"name", t.name},
                                {"local_port", t.local_port},
                                {"remote_host", t.remote_host},
                                {"remote_port", t.remote_port},
                                {"auto_start", t.auto_start},
                                {"kind", to_text(t.kind)},
                                {"local_host", t.local_host}};
}

std::expected<Tunnel, std::string> tunnel_from_json(const json& value) {
  auto r = js::Record::of(value, "struct Tunnel",
                          {"id", "host_id", "name", "local_port", "remote_host", "remote_port", "auto_start",
                           "kind", "local_host"});
  if (!r) return std::unexpected(r.error());
  Tunnel t;
  // Bounds the number before it is stored in 16 bits: 65535 passes and 65536 is an error. Port 0
  // passes too and is left for tunnel_upsert to judge.
  auto u16 = [](const json& v) { return js::unsigned_int(v, 65535, "u16"); };
  auto kind = [](const json& v) -> std::expected<TunnelKind, std::string> {
    auto k = js::variant(v, {"local", "remote", "dynamic"}, "enum TunnelKind");
    if (!k) return std::unexpected(k.error());
    return kind_parse(*k);
  };
  // The list is built in full, left to right, before the loop starts. So each field is read, and
  // the error returned is the first in field order.
  for (auto err :
       {field(*r, "id", t.id, js::text), required(*r, "host_id", t.host_id, js::text),
        required(*r, "name", t.name, js::text), required(*r, "local_port", t.local_port, u16),
        required(*r, "remote_host", t.remote_host, js::text), required(*r, "remote_port", t.remote_port, u16),
        field(*r, "auto_start", t.auto_start, js::boolean), field(*r, "kind", t.kind, kind),
        field(*r, "local_host", t.local_host, js::text)})
    if (err) return std::unexpected(*err);
  return t;
}

Result<std::vector<Tunnel>> tunnels_list(Database& db) {
  auto st = db.prepare(kListSql);
  if (!st) return std::unexpected(st.error());
  std::vector<Tunnel> out;
  for (;;) {
    // A step has three outcomes: an error, a row, or the end of the rows, which returns what was
    // gathered.
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto t = tunnel_from_row(*st);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
}

// Searches the full list, so the team rule on auto-start holds here too, and a damaged row of
// another tunnel makes this lookup fail as well.
Result<Tunnel> tunnel_get(Database& db, std::string_view id) {
  auto all = tunnels_list(db);
  if (!all) return std::unexpected(all.error());
  auto it = std::ranges::find(*all, id, &Tunnel::id);
  if (it == all->end()) return std::unexpected(AppError::not_found_error(std::string(kNotFound)));
  return std::move(*it);
}

// Checks come before the write, so a refused tunnel leaves the table as it was. The record is
// taken by value because it is normalised on the way.
Result<Tunnel> tunnel_upsert(Database& db, Tunnel t) {
  t.name = trim(t.name);
  if (t.name.empty()) return std::unexpected(invalid("Вкажіть назву тунелю"));
  const bool dynamic = t.kind == TunnelKind::dynamic;
  // The 16-bit type already rules out ports above 65535, so 0 is the one value to refuse. A
  // dynamic tunnel may arrive with remote port 0, since that field is overwritten below.
  if (t.local_port == 0 || (!dynamic && t.remote_port == 0))
    return std::unexpected(invalid("Порт має бути від 1 до 65535"));
  if (dynamic) {
    // A SOCKS tunnel picks its target per connection; the stored target is a placeholder.
    t.remote_host = "localhost";
    t.remote_port = 0;
  } else {
    t.remote_host = trim(t.remote_host);
    if (bad_address(t.remote_host)) return std::unexpected(invalid("Некоректна адреса на сервері"));
  }
  if (t.kind == TunnelKind::remote) {
    t.local_host = trim(t.local_host);
    if (bad_address(t.local_host)) return std::unexpected(invalid("Некоректна адреса на цьому ПК"));
  } else {
    // Only a remote tunnel forwards to an address on this side; the others listen on loopback.
    t.local_host = "localhost";
  }
  // An empty id means a new tunnel; a given one updates its row or inserts it under that id.
  if (t.id.empty()) t.id = uuid_v4();
  if (t.kind == TunnelKind::remote && t.auto_start) {
    // If the team cannot be looked up the save fails, instead of storing auto-start unchecked.
    auto team = host_in_team(db, t.host_id);
    if (!team) return std::unexpected(team.error());
    if (*team) t.auto_start = false;
  }
  auto st = db.prepare(kUpsertSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, t.id)
      .bind(2, t.host_id)
      .bind(3, t.name)
      .bind(4, static_cast<std::int64_t>(t.local_port))
      .bind(5, t.remote_host)
      .bind(6, static_cast<std::int64_t>(t.remote_port))
      .bind(7, static_cast<std::int64_t>(t.auto_start ? 1 : 0))
      .bind(8, to_text(t.kind))
      .bind(9, t.local_host);
  if (auto done = st->run(); !done) return std::unexpected(done.error());
  // Returns the stored row, so the caller sees the new id and the normalised fields.
  return tunnel_get(db, t.id);
}

// Touches the table only; a running tunnel is stopped through the registry.
Result<void> tunnel_delete_row(Database& db, std::string_view id) {
  auto st = db.prepare("DELETE FROM tunnels WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  return st->run();
}

}  // namespace zarn
