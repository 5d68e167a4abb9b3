/*
 * Reads a team's audit trail from the service and turns it into events that can be shown.
 * team_audit_fetch sends the GET as a blocking call and passes the body text to audit_page_read,
 * which stops at the first fault it reports. audit_team_keys separately gathers the team's keys,
 * and audit_event_open joins one event, those keys and a name lookup into a view that
 * audit_event_view_json writes out. The functions keep no state between calls, so the caller
 * carries the keys and the page from one step to the next.
 */
#include "vault/teams/team_audit.hpp"

#include <span>
#include <utility>

#include "core/database.hpp"
#include "core/runtime.hpp"
#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "vault/teams/audit_detail.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

namespace js = json_strict;
using nlohmann::json;

std::string audit_read_where(std::string_view what, std::string_view at) {
  return std::string(what) + " at " + std::string(at);
}

// Returns the fault, so an empty result means success and not a missing value. An absent key
// leaves `out` untouched; null counts as absent only for an optional field, while a required null
// goes on to the type check. A wrong type in the third event's actor is placed at
// "events[2].actor", but a missing actor only at "events[2]".
std::optional<std::string> audit_read_text(const json& o, std::string_view key, std::string_view at,
                                           std::optional<std::string>& out, bool required) {
  auto it = o.find(key);
  if (it == o.end() || (!required && it->is_null())) {
    if (required) return js::missing_field(key) + " at " + std::string(at);
    return std::nullopt;
  }
  auto got = js::text(*it);
  if (!got) return audit_read_where(got.error(), std::string(at) + "." + std::string(key));
  out = std::move(*got);
  return std::nullopt;
}

// Follows the same contract as audit_read_text, with a signed integer as the accepted type.
std::optional<std::string> audit_read_int(const json& o, std::string_view key, std::string_view at,
                                          std::optional<std::int64_t>& out, bool required) {
  auto it = o.find(key);
  if (it == o.end() || (!required && it->is_null())) {
    if (required) return js::missing_field(key) + " at " + std::string(at);
    return std::nullopt;
  }
  auto got = js::signed_int(*it);
  if (!got) return audit_read_where(got.error(), std::string(at) + "." + std::string(key));
  out = *got;
  return std::nullopt;
}

std::expected<AuditEvent, std::string> audit_event_read(const json& v, const std::string& at) {
  if (!v.is_object()) return std::unexpected(audit_read_where(js::invalid_type(v, "an object"), at));
  AuditEvent e;
  std::optional<std::int64_t> id, when;
  std::optional<std::string> actor, action;
  // The braced list is complete before the loop starts, so all eight reads run in the written
  // order and the earliest fault in that order is reported. Reordering them changes which message
  // a doubly broken event gives.
  for (auto fault :
       {audit_read_int(v, "id", at, id, true), audit_read_int(v, "at", at, when, true),
        audit_read_text(v, "actor", at, actor, true), audit_read_text(v, "action", at, action, true),
        audit_read_text(v, "item_id", at, e.item_id, false),
        audit_read_int(v, "key_version", at, e.key_version, false),
        audit_read_text(v, "detail", at, e.detail, false), audit_read_text(v, "ip", at, e.ip, false)})
    if (fault) return std::unexpected(std::move(*fault));
  // The required reads ended without a fault, so these four optionals hold values.
  e.id = *id;
  e.at = *when;
  e.actor = std::move(*actor);
  e.action = std::move(*action);
  // Kept as JSON of whatever type came; null is treated as absent, which upholds the rule that
  // `info` is never null.
  if (auto it = v.find("info"); it != v.end() && !it->is_null()) e.info = *it;
  return e;
}

}  // namespace

std::expected<AuditPage, std::string> audit_page_read(std::string_view text) {
  auto parsed = js::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The names are listed in the order of the page's array form, so they must not be reordered.
  auto record = js::Record::of(*parsed, "AuditPage", {"events", "more", "keep_days"});
  if (!record) return std::unexpected(std::move(record.error()));
  AuditPage page;
  auto events = record->required("events");
  if (!events) return std::unexpected(std::move(events.error()));
  if (!(*events)->is_array()) return std::unexpected(js::invalid_type(**events, "an array") + " at events");
  page.events.reserve((*events)->size());
  for (std::size_t i = 0; i < (*events)->size(); ++i) {
    // The index becomes part of every fault text, and one bad event refuses the whole page instead
    // of being skipped.
    auto e = audit_event_read((**events)[i], "events[" + std::to_string(i) + "]");
    if (!e) return std::unexpected(std::move(e.error()));
    page.events.push_back(std::move(*e));
  }
  auto more = record->required("more");
  if (!more) return std::unexpected(std::move(more.error()));
  auto more_flag = js::boolean(**more);
  if (!more_flag) return std::unexpected(more_flag.error() + " at more");
  page.more = *more_flag;
  if (auto fault = js::field(*record, "keep_days", page.keep_days, js::signed_int))
    return std::unexpected(*fault + " at keep_days");
  return page;
}

// The order of the assignments is the order of the keys in the output. An absent optional leaves
// its key out instead of writing null, while current_name and unreadable are written for every
// event.
nlohmann::ordered_json audit_event_view_json(const AuditEventView& view) {
  nlohmann::ordered_json o;
  o["id"] = view.id;
  o["at"] = view.at;
  o["actor"] = view.actor;
  o["action"] = view.action;
  if (view.item_id) o["item_id"] = *view.item_id;
  if (view.kind) o["kind"] = *view.kind;
  if (view.name) o["name"] = *view.name;
  if (view.addr) o["addr"] = *view.addr;
  if (view.fields) o["fields"] = *view.fields;
  if (view.via) o["via"] = *view.via;
  if (view.target) o["target"] = *view.target;
  o["current_name"] = view.current_name;
  o["unreadable"] = view.unreadable;
  // Goes through text to get from json to ordered_json; keys inside `info` come out in the sorted
  // order that json holds them in.
  if (view.info) o["info"] = nlohmann::ordered_json::parse(view.info->dump());
  if (view.ip) o["ip"] = *view.ip;
  return o;
}

// Has three outcomes: an error when the statement fails, an empty optional when there is no row,
// or the name and kind. The join needs the item in both sync_audit and sync_items under the same
// scope, so an item present in only one of them counts as not here.
Result<std::optional<AuditItemName>> audit_item_name(Database& db, std::string_view scope,
                                                     std::string_view item_id) {
  auto st = db.prepare(
      "SELECT a.name, i.kind FROM sync_audit a JOIN sync_items i ON i.scope = a.scope AND i.item_id = "
      "a.item_id "
      "WHERE a.scope = ?1 AND a.item_id = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, item_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AuditItemName>();
  return std::optional<AuditItemName>(
      AuditItemName{st->column_text(0).value_or(""), st->column_text(1).value_or("")});
}

AuditEventView audit_event_open(std::string_view team_id, const TeamKeys& keys, const AuditEvent& event,
                                const AuditNameLookup& lookup) {
  AuditEventView view;
  view.id = event.id;
  view.at = event.at;
  view.actor = event.actor;
  view.action = event.action;
  view.item_id = event.item_id;
  view.info = event.info;
  view.ip = event.ip;
  const auto sealed = event.detail ? base64_decode(*event.detail) : std::nullopt;
  const Key32* key = event.key_version ? keys.find(*event.key_version) : nullptr;
  // Opening needs both the decoded detail and the key of exactly the version the event names; a
  // key of another version is not tried.
  if (key && sealed) {
    const std::span<const std::uint8_t> bytes(sealed->data(), sealed->size());
    // These two actions carry the team's name, sealed as team_meta_seal does it. Other details are
    // sealed under a label that also holds the item id, so a detail attached to a different item
    // does not open.
    if (event.action == "team.create" || event.action == "team.rename") {
      if (auto name = team_meta_open(*key, team_id, *event.key_version, bytes)) {
        view.name = std::move(*name);
        return view;
      }
    } else if (event.item_id) {
      if (auto plain =
              aead_open(*key, bytes, audit_detail_label(team_id, *event.item_id, *event.key_version))) {
        auto detail =
            audit_detail_read(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        std::fill(plain->begin(), plain->end(), 0);
        // The buffer has been overwritten by now, so `detail` must own its texts. One that does
        // not read falls through to the local name below.
        if (detail) {
          view.kind = std::move(detail->k);
          view.name = std::move(detail->n);
          view.addr = std::move(detail->a);
          view.fields = std::move(detail->f);
          view.via = std::move(detail->v);
          view.target = std::move(detail->t);
          return view;
        }
      }
    }
  }
  if (!event.item_id) return view;
  // The team id serves as the scope of its items. `lookup` must hold a callable, since calling an
  // empty std::function throws.
  if (auto local = lookup(team_id, *event.item_id)) {
    view.name = std::move(local->name);
    view.kind = std::move(local->kind);
    view.current_name = true;
  } else if (sealed) {
    // Set only when there was a detail to open; an event that came without one stays unmarked.
    view.unreadable = true;
  }
  return view;
}

asio::awaitable<RemoteResult<AuditPage>> team_audit_fetch(Runtime& runtime, const RemoteContext& ctx,
                                                          std::string team_id,
                                                          std::optional<std::int64_t> before,
                                                          std::optional<std::string> item_id) {
  std::vector<std::string> parts;
  if (before) parts.push_back("before=" + std::to_string(*before));
  if (item_id) parts.push_back("item=" + path_segment_encode(*item_id));
  std::string query;
  // The first part gets "?" and later ones "&": before 50 and item "abc" give
  // "?before=50&item=abc", and neither gives an empty query.
  for (const std::string& part : parts) query += (query.empty() ? "?" : "&") + part;
  // The id must be a team id, so it cannot reshape the path.
  auto path = team_path(team_id, "/audit");
  if (!path) co_return std::unexpected(RemoteError::server(path.error().message));
  // Captures copies of the context and the finished path, so the blocking call does not lean on
  // the references given to this coroutine.
  auto call = [ctx, path = *path + query]() -> RemoteResult<AuditPage> {
    auto reply = remote_response_check(remote_send(ctx, RemoteCall{"GET", path, std::nullopt, {}}));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Read from the text itself: a repeated key must be seen, not folded away by a parse.
    auto page = audit_page_read(reply->body);
    if (!page) return std::unexpected(RemoteError::server(std::move(page.error())));
    return std::move(*page);
  };
  auto result = co_await runtime.blocking(std::move(call));
  co_return result;
}

asio::awaitable<RemoteResult<TeamKeys>> audit_team_keys(Runtime& runtime, const RemoteContext& ctx,
                                                        std::string team_id,
                                                        const IdentityKeyPair& identity) {
  auto fetch = teams_fetch(runtime, ctx);
  auto list = co_await std::move(fetch);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // Points into `list`, which must therefore stay alive until the unwrap is done.
  const TeamInfo* team = team_find(*list, team_id);
  // Not an error: with no keys, audit_event_open uses the local lookup for every event that has an
  // item id.
  if (!team) co_return TeamKeys{};
  co_return team_keys_unwrap(*team, identity);
}

AppError audit_page_error(RemoteError error) {
  // Matches the start of the message text, so it depends on how the remote client words a status:
  // "HTTP 404 …" matches and "HTTP 403 …" does not.
  if (error.kind == RemoteError::Kind::server && error.message.starts_with("HTTP 404"))
    return AppError::auth_error(std::string(kAuditNotYet));
  return remote_error_to_app_error(std::move(error));
}

}  // namespace zarn
