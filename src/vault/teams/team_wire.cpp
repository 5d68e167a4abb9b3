/*
 * Turns the JSON reply of GET /v1/teams into a TeamsList, or into one text that names a mismatch
 * and its place. teams_fetch makes the request and gives the value to teams_list_read, which wraps
 * the root in a TeamsWireObject and hands the record readers to its each(), so the place grows by
 * one step with every nested object. A fault carries its place from the moment it is made and goes
 * up unchanged. Records are filled in local variables and returned only when no read failed, so a
 * caller never sees half a list.
 */
#include "vault/teams/team_wire.hpp"

#include <cstdint>
#include <utility>

#include "core/runtime.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// One object of the reply and where it stands ("teams[0].members[1]"), so that every mismatch
// names its place. The parser has already kept the last value of a key given twice.
class TeamsWireObject {
 public:
  // An empty `at` stands for the root of the reply, whose messages then carry no place of their
  // own.
  static std::expected<TeamsWireObject, std::string> of(const json& v, std::string at) {
    if (!v.is_object()) return std::unexpected(json_strict::invalid_type(v, "an object") + where(at));
    return TeamsWireObject(v, std::move(at));
  }

  // In the object at "teams[0]" the key "role" gives "teams[0].role"; in the root it gives just
  // "role".
  std::string place(std::string_view key) const {
    return at_.empty() ? std::string(key) : at_ + "." + std::string(key);
  }

  // A required key: present (a null is then refused by the value's reader).
  std::expected<const json*, std::string> required(std::string_view key) const {
    auto it = v_->find(key);
    // A missing key has no place of its own, so the message names the object around it with " in
    // teams[0]", while a wrong type is reported " at teams[0].role".
    if (it == v_->end()) return std::unexpected("missing key \"" + std::string(key) + "\"" + in(at_));
    return &*it;
  }
  // An optional key: none when absent or null.
  const json* optional(std::string_view key) const {
    auto it = v_->find(key);
    return it == v_->end() || it->is_null() ? nullptr : &*it;
  }
  // A key with a default: none when absent; null is refused by the value's reader.
  const json* defaulted(std::string_view key) const {
    auto it = v_->find(key);
    return it == v_->end() ? nullptr : &*it;
  }

  std::expected<std::string, std::string> text(const json& v, std::string_view key) const {
    if (!v.is_string()) return std::unexpected(json_strict::invalid_type(v, "a string") + where(place(key)));
    return v.get<std::string>();
  }
  std::expected<bool, std::string> flag(const json& v, std::string_view key) const {
    if (!v.is_boolean())
      return std::unexpected(json_strict::invalid_type(v, "a boolean") + where(place(key)));
    return v.get<bool>();
  }
  // A signed 64-bit integer written without fraction or exponent: the parser makes such a
  // number an integer and anything else (1.5, 1e3, beyond 64 bits) a float.
  std::expected<std::int64_t, std::string> integer(const json& v, std::string_view key) const {
    // This test must come before is_number_integer, which is also true for unsigned numbers: the
    // signed read there would turn 9223372036854775808 into a negative value. Here
    // 9223372036854775807 passes and the next number is refused.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(json_strict::invalid_value(v, "a signed 64-bit integer") + where(place(key)));
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(json_strict::invalid_type(v, "an integer") + where(place(key)));
  }
  std::expected<const json*, std::string> list(const json& v, std::string_view key) const {
    if (!v.is_array()) return std::unexpected(json_strict::invalid_type(v, "an array") + where(place(key)));
    return &v;
  }

  // The readers that take a key and `out` combine the lookup with the type check. Their result is
  // the fault, so nullopt means success, and `out` is written only then.
  std::optional<std::string> text(std::string_view key, std::string& out) const {
    auto v = required(key);
    if (!v) return v.error();
    auto got = text(**v, key);
    if (!got) return got.error();
    out = std::move(*got);
    return std::nullopt;
  }
  std::optional<std::string> integer(std::string_view key, std::int64_t& out) const {
    auto v = required(key);
    if (!v) return v.error();
    auto got = integer(**v, key);
    if (!got) return got.error();
    out = *got;
    return std::nullopt;
  }
  std::optional<std::string> flag(std::string_view key, bool& out) const {
    auto v = required(key);
    if (!v) return v.error();
    auto got = flag(**v, key);
    if (!got) return got.error();
    out = *got;
    return std::nullopt;
  }
  // Absent and null both leave `out` as it was, which is empty in a fresh record. A value of
  // another type is still a fault, not a missing one.
  std::optional<std::string> optional_text(std::string_view key, std::optional<std::string>& out) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    auto got = text(*v, key);
    if (!got) return got.error();
    out = std::move(*got);
    return std::nullopt;
  }
  std::optional<std::string> optional_integer(std::string_view key, std::optional<std::int64_t>& out) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    auto got = integer(*v, key);
    if (!got) return got.error();
    out = *got;
    return std::nullopt;
  }

  // Each element of the list under `key` read by `read` (element, its place) into `out`.
  template <typename T, typename Read>
  std::optional<std::string> each(const json& v, std::string_view key, std::vector<T>& out, Read read) const {
    auto items = list(v, key);
    if (!items) return items.error();
    out.reserve((*items)->size());
    for (std::size_t i = 0; i < (*items)->size(); ++i) {
      // The place is built before the element is read, so a fault deep inside keeps the whole
      // path: the second member of the first team is read at "teams[0].members[1]". Elements read
      // before a fault stay in `out`, and the readers here drop the whole record then.
      auto got = read((**items)[i], place(key) + "[" + std::to_string(i) + "]");
      if (!got) return got.error();
      out.push_back(std::move(*got));
    }
    return std::nullopt;
  }
  // Finds a required list and passes it to the overload above, which is called directly when the
  // key may be absent and has been looked up already.
  template <typename T, typename Read>
  std::optional<std::string> each(std::string_view key, std::vector<T>& out, Read read) const {
    auto v = required(key);
    if (!v) return v.error();
    return each(**v, key, out, read);
  }

 private:
  TeamsWireObject(const json& v, std::string at) : v_(&v), at_(std::move(at)) {}

  static std::string where(const std::string& at) { return at.empty() ? std::string() : " at " + at; }
  static std::string in(const std::string& at) { return at.empty() ? std::string() : " in " + at; }

  // Borrowed from the caller's JSON, as are the pointers that the lookups return: the parsed reply
  // must outlive this object. Text read from it is copied out.
  const json* v_;
  std::string at_;
};

// The braced list is evaluated left to right before the call, so all the reads run even after one
// has failed, and each must write only its own field. The fault reported is the first in the order
// the caller lists the keys, not in the order of the reply: a member lacking both "role" and
// "status" is reported for "role".
std::optional<std::string> teams_wire_first_fault(std::initializer_list<std::optional<std::string>> faults) {
  for (const auto& f : faults)
    if (f) return f;
  return std::nullopt;
}

std::expected<TeamWrap, std::string> teams_wire_wrap_read(const json& v, std::string at) {
  auto o = TeamsWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(o.error());
  TeamWrap w;
  if (auto f = teams_wire_first_fault(
          {o->integer("key_version", w.key_version), o->text("epk", w.epk), o->text("wrapped", w.wrapped)}))
    return std::unexpected(*f);
  return w;
}

std::expected<TeamMember, std::string> teams_wire_member_read(const json& v, std::string at) {
  auto o = TeamsWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(o.error());
  TeamMember m;
  // Here "name", "public_key" and "expires_at" may be absent or null; the other three must be
  // texts.
  if (auto f = teams_wire_first_fault({o->text("email", m.email), o->optional_text("name", m.name),
                                       o->text("role", m.role), o->text("status", m.status),
                                       o->optional_text("public_key", m.public_key),
                                       o->optional_integer("expires_at", m.expires_at)}))
    return std::unexpected(*f);
  return m;
}

std::expected<TeamInfo, std::string> teams_wire_team_read(const json& v, std::string at) {
  auto o = TeamsWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(o.error());
  TeamInfo t;
  // "keys" and "members" must be there as arrays, but may be empty. Both go through the record
  // readers above, so one bad wrap or member refuses the team and with it the whole reply.
  if (auto f = teams_wire_first_fault(
          {o->text("id", t.id), o->text("role", t.role), o->text("owner_email", t.owner_email),
           o->integer("key_version", t.key_version), o->text("meta", t.meta),
           o->flag("needs_rotation", t.needs_rotation), o->each("keys", t.keys, teams_wire_wrap_read),
           o->each("members", t.members, teams_wire_member_read),
           o->optional_integer("expires_at", t.expires_at)}))
    return std::unexpected(*f);
  // When absent, the field keeps its false from TeamInfo. An explicit null reaches flag() and is
  // refused, unlike the null of an optional key.
  if (const json* logs_all = o->defaulted("logs_all")) {
    auto got = o->flag(*logs_all, "logs_all");
    if (!got) return std::unexpected(got.error());
    t.logs_all = *got;
  }
  return t;
}

std::expected<TeamInvite, std::string> teams_wire_invite_read(const json& v, std::string at) {
  auto o = TeamsWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(o.error());
  TeamInvite i;
  if (auto f = teams_wire_first_fault({o->text("team_id", i.team_id), o->text("invited_by", i.invited_by),
                                       o->integer("created_at", i.created_at),
                                       o->optional_integer("expires_at", i.expires_at)}))
    return std::unexpected(*f);
  return i;
}

std::expected<DeletedTeam, std::string> teams_wire_deleted_read(const json& v, std::string at) {
  auto o = TeamsWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(o.error());
  DeletedTeam d;
  // All four keys are required here; a deleted team has no optional part.
  if (auto f = teams_wire_first_fault({o->text("team_id", d.team_id), o->text("by", d.by),
                                       o->text("reason", d.reason), o->integer("at", d.at)}))
    return std::unexpected(*f);
  return d;
}

}  // namespace

std::expected<TeamsList, std::string> teams_list_read(const json& value) {
  // With an empty place for the root, paths start at the key itself, as in "invites[2].team_id".
  auto o = TeamsWireObject::of(value, "");
  if (!o) return std::unexpected(o.error());
  TeamsList list;
  if (auto f = teams_wire_first_fault({o->each("teams", list.teams, teams_wire_team_read),
                                       o->each("invites", list.invites, teams_wire_invite_read),
                                       o->optional_integer("now", list.now)}))
    return std::unexpected(*f);
  // A reply without "deleted" gives an empty list, while a null or any other value that is not an
  // array is a fault.
  if (const json* deleted = o->defaulted("deleted"))
    if (auto f = o->each(*deleted, "deleted", list.deleted, teams_wire_deleted_read))
      return std::unexpected(*f);
  return list;
}

asio::awaitable<RemoteResult<TeamsList>> teams_fetch(Runtime& runtime, const RemoteContext& ctx) {
  auto reply = co_await remote_request(runtime, ctx, "GET", "/v1/teams", std::nullopt);
  // A failed request passes its own error on; only a reply that arrived with the wrong shape
  // becomes a server error below.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto list = teams_list_read(*reply);
  if (!list) co_return std::unexpected(RemoteError::server(std::move(list.error())));
  co_return std::move(*list);
}

// The result points into list.teams, so it holds only while that list lives and its vector is not
// changed. An unknown id gives null.
const TeamInfo* team_find(const TeamsList& list, std::string_view team_id) {
  for (const TeamInfo& t : list.teams)
    if (t.id == team_id) return &t;
  return nullptr;
}

}  // namespace zarn
