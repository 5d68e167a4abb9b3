/*
 * Turns the cached teams view into JSON text and back, and keeps that text in the sync state under
 * one key. Loading passes the stored text through the strict parser to nested readers, which throw
 * at the first value of the wrong shape; the load call catches that and returns an empty view
 * instead of a partial one. Storing runs the other way, through builders that write absent values
 * as null, which the readers take as absent. A field added to one of the structs needs a line in
 * both its reader and its builder, or its value is lost at the next load.
 */
#include "hosts/teams_view.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "settings/device_settings.hpp"
#include "util/strict_json.hpp"

namespace zarn {
// A named namespace: the core is built in unity batches, where short file-local names collide.
namespace teams_view_text {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown inside the reader only; any shape fault turns the whole text into the empty view.
struct BadView {};

const json& need(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw BadView{};
  return *it;
}

// A missing key gives a null pointer, but a key that holds null gives a pointer to that null.
// Callers differ on the second case: a null "expires_at" reads as absent through integer_or_null,
// while a null "key_changed" reaches boolean() and throws.
const json* maybe(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const json& as_object(const json& v) {
  if (!v.is_object()) throw BadView{};
  return v;
}

std::string text(const json& v) {
  // The type is tested first because get() throws the library's own exception on a mismatch, and
  // teams_view_load catches BadView alone. The same holds in boolean() and integer().
  if (!v.is_string()) throw BadView{};
  return v.get<std::string>();
}

bool boolean(const json& v) {
  if (!v.is_boolean()) throw BadView{};
  return v.get<bool>();
}

// A number written with a fraction or an exponent parses as a float; a non-negative one as
// unsigned, which may lie beyond the signed range.
std::int64_t integer(const json& v) {
  // is_number_integer() is also true for unsigned values, so those are kept out here and go
  // through the range check below. For example -5 returns at once, 5 takes the unsigned path,
  // 9223372036854775808 is one past the signed maximum and throws, and 5.0 is a float and throws
  // at the end.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw BadView{};
    return static_cast<std::int64_t>(u);
  }
  throw BadView{};
}

std::optional<std::string> text_or_null(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return text(*v);
}

std::optional<std::int64_t> integer_or_null(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return integer(*v);
}

template <typename T, typename F>
std::vector<T> list(const json& v, F read) {
  if (!v.is_array()) throw BadView{};
  std::vector<T> out;
  out.reserve(v.size());
  // An element must be an object before its reader runs. One bad element throws and so discards
  // the whole view, not just that entry.
  for (const auto& e : v) out.push_back(read(as_object(e)));
  return out;
}

MemberView read_member(const json& o) {
  MemberView m;
  m.email = text(need(o, "email"));
  m.name = text_or_null(maybe(o, "name"));
  m.role = text(need(o, "role"));
  m.status = text(need(o, "status"));
  m.code = text_or_null(maybe(o, "code"));
  m.expires_at = integer_or_null(maybe(o, "expires_at"));
  if (const json* v = maybe(o, "key_changed")) m.key_changed = boolean(*v);
  return m;
}

TeamView read_team(const json& o) {
  TeamView t;
  t.id = text(need(o, "id"));
  t.name = text(need(o, "name"));
  t.role = text(need(o, "role"));
  t.owner_email = text(need(o, "owner_email"));
  t.has_key = boolean(need(o, "has_key"));
  t.members = list<MemberView>(need(o, "members"), read_member);
  if (const json* v = maybe(o, "logs_all")) t.logs_all = boolean(*v);
  t.expires_at = integer_or_null(maybe(o, "expires_at"));
  return t;
}

InviteView read_invite(const json& o) {
  InviteView i;
  i.team_id = text(need(o, "team_id"));
  i.invited_by = text(need(o, "invited_by"));
  i.created_at = integer(need(o, "created_at"));
  i.expires_at = integer_or_null(maybe(o, "expires_at"));
  return i;
}

DeletedTeam read_deleted(const json& o) {
  DeletedTeam d;
  d.team_id = text(need(o, "team_id"));
  d.by = text(need(o, "by"));
  d.reason = text(need(o, "reason"));
  d.at = integer(need(o, "at"));
  return d;
}

TeamsView read_view(const json& root) {
  as_object(root);
  TeamsView v;
  v.teams = list<TeamView>(need(root, "teams"), read_team);
  v.invites = list<InviteView>(need(root, "invites"), read_invite);
  v.my_code = text_or_null(maybe(root, "my_code"));
  // Without the key the offset stays 0, and likewise the deleted list below stays empty. A null is
  // a fault for both, unlike for "my_code" above.
  if (const json* off = maybe(root, "server_offset")) v.server_offset = integer(*off);
  if (const json* del = maybe(root, "deleted")) v.deleted = list<DeletedTeam>(*del, read_deleted);
  return v;
}

ordered_json or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}
ordered_json or_null(const std::optional<std::int64_t>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json member_json(const MemberView& m) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // stored text.
  ordered_json o = ordered_json::object();
  o["email"] = m.email;
  o["name"] = or_null(m.name);
  o["role"] = m.role;
  o["status"] = m.status;
  o["code"] = or_null(m.code);
  o["expires_at"] = or_null(m.expires_at);
  o["key_changed"] = m.key_changed;
  return o;
}

ordered_json team_json(const TeamView& t) {
  ordered_json o = ordered_json::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["role"] = t.role;
  o["owner_email"] = t.owner_email;
  o["has_key"] = t.has_key;
  o["members"] = ordered_json::array();
  for (const auto& m : t.members) o["members"].push_back(member_json(m));
  o["logs_all"] = t.logs_all;
  o["expires_at"] = or_null(t.expires_at);
  return o;
}

ordered_json view_json(const TeamsView& v) {
  ordered_json o = ordered_json::object();
  o["teams"] = ordered_json::array();
  for (const auto& t : v.teams) o["teams"].push_back(team_json(t));
  o["invites"] = ordered_json::array();
  for (const auto& i : v.invites) {
    ordered_json e = ordered_json::object();
    e["team_id"] = i.team_id;
    e["invited_by"] = i.invited_by;
    e["created_at"] = i.created_at;
    e["expires_at"] = or_null(i.expires_at);
    o["invites"].push_back(std::move(e));
  }
  o["my_code"] = or_null(v.my_code);
  o["server_offset"] = v.server_offset;
  o["deleted"] = ordered_json::array();
  for (const auto& d : v.deleted) {
    ordered_json e = ordered_json::object();
    e["team_id"] = d.team_id;
    e["by"] = d.by;
    e["reason"] = d.reason;
    e["at"] = d.at;
    o["deleted"].push_back(std::move(e));
  }
  return o;
}

}  // namespace teams_view_text

TeamsView teams_view_load(Database& db) {
  auto stored = sync_state_get(db, kTeamsViewKey);
  // The lookup result and the value inside it can each be empty, so both are tested before the
  // double dereference below.
  if (!stored || !*stored) return {};
  // A key given twice, like any other fault of the text, reads as the empty view.
  auto parsed = json_strict::parse(**stored);
  if (!parsed) return {};
  try {
    // The readers copy the strings out, so the view does not depend on the parsed document, which
    // is gone once this returns.
    return teams_view_text::read_view(*parsed);
  } catch (const teams_view_text::BadView&) {
    return {};
  }
}

void teams_view_to_json(const TeamsView& view, std::string& out) {
  // Texts that came from the service may hold bytes that are not UTF-8; they are written with
  // the replacement character rather than failing the whole view.
  out +=
      teams_view_text::view_json(view).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void teams_view_store(Database& db, const TeamsView& view) {
  // Has to start empty, because teams_view_to_json appends to what is already there.
  std::string text;
  text.reserve(128);
  teams_view_to_json(view, text);
  (void)sync_state_set(db, kTeamsViewKey, text);
}

// The pointer leads into view.teams: it holds while the view lives and its team list is unchanged.
// Calling this on a temporary view leaves the pointer dangling after the statement.
const TeamView* teams_view_find(const TeamsView& view, std::string_view team_id) {
  for (const auto& t : view.teams)
    if (t.id == team_id) return &t;
  return nullptr;
}

}  // namespace zarn
