/*
 * Converts remote item pages, batches of local changes and the replies to them from and to JSON,
 * and sends the two requests that carry them. A pull goes through GET, the response check and
 * page_read; a push goes through item_changes_write, POST, the response check and push_reply_read.
 * The readers stop at the first fault and return its text, so a caller gets a whole page or reply,
 * or an error. The `_now` functions do the work on the calling thread, and the coroutines hand
 * them to runtime.blocking with arguments they own.
 */
#include "vault/remote/items_wire.hpp"

#include <charconv>
#include <utility>

#include "core/runtime.hpp"
#include "vault/engine/sync_plain.hpp"

namespace zarn {
namespace js = json_strict;
using nlohmann::json;

namespace {

// The parser's limit for a push reply, a tenth of a page's. It has to leave room for the largest
// batch: an accepted change alone takes an object with four members.
constexpr std::size_t kPushReplyMaxValues = kPageMaxValues / 10;

std::string repeated_field(const js::RepeatedKey& r) { return "duplicate field `" + r.key + "`"; }

// A required member of `r`: present (null included, which its reader then refuses).
std::expected<const json*, std::string> wire_member(const js::Record& r, std::string_view name) {
  if (const json* v = r.find(name)) return v;
  return r.required(name);
}

// Reads one required member through `read` and answers the fault text, or nullopt on success.
// `out` is written only after the reader succeeded. Returning the fault instead of the value lets
// callers put reads of different types in one list and return the first fault.
template <typename T, typename Read>
std::optional<std::string> wire_read(const js::Record& r, std::string_view name, T& out, Read read) {
  auto v = wire_member(r, name);
  if (!v) return v.error();
  auto got = read(**v);
  if (!got) return got.error();
  out = std::move(*got);
  return std::nullopt;
}

}  // namespace

// The personal scope uses "cursor"; team "t1" gets "team_cursor:t1". team_rows_delete spells out
// the same prefix to remove the key, so the two must change together.
std::string sync_cursor_key(const ScopeIdentity& scope) {
  return scope.team_id ? "team_cursor:" + *scope.team_id : std::string("cursor");
}

// Works on either form of cursor key, giving "cursor:rev" or "team_cursor:t1:rev".
std::string sync_revision_key(std::string_view cursor_key) { return std::string(cursor_key) + ":rev"; }

// Missing or empty text, stray characters and a number outside 64 bits all give nullopt, so a
// caller cannot tell them apart. A negative number is accepted.
std::optional<std::int64_t> cursor_parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // from_chars takes a "-" but no "+"; after a "+" only digits may follow.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // Without this test "+-5" would lose its plus sign and be read as -5.
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto end = digits.data() + digits.size();
  const auto [at, ec] = std::from_chars(digits.data(), end, value);
  // from_chars stops at the first character it cannot use: "12x" yields 12 with `at` on the x,
  // which this comparison refuses.
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

std::string items_scope_path(const ScopeIdentity& scope) {
  if (!scope.team_id) return "/v1/items";
  // The id is encoded as one segment, because a "/" or "?" left in it would change which path is
  // requested.
  return "/v1/teams/" + path_segment_encode(*scope.team_id) + "/items";
}

std::string items_push_path(std::string_view scope_path) { return std::string(scope_path) + "/batch"; }

std::expected<RemoteItem, std::string> remote_item_read(const json& v,
                                                        std::span<const js::RepeatedKey> repeated) {
  // One repeated key refuses the item, even when it belongs to a member that is not read below.
  if (!repeated.empty()) return std::unexpected(repeated_field(repeated.front()));
  auto r = js::Record::of(v, "struct RemoteItem", {"id", "version", "seq", "deleted", "blob", "key_version"});
  if (!r) return std::unexpected(r.error());
  RemoteItem item;
  // The list is built before the loop starts, so all four reads run, and the earliest fault in
  // list order is returned: with both "id" and "seq" missing, the text names "id".
  for (auto fault :
       {wire_read(*r, "id", item.id, js::text), wire_read(*r, "version", item.version, js::signed_int),
        wire_read(*r, "seq", item.seq, js::signed_int), wire_read(*r, "deleted", item.deleted, js::boolean)})
    if (fault) return std::unexpected(*fault);
  // A missing blob and a null one both leave item.blob unset; other values must be text.
  if (const json* blob = r->find("blob"); blob && !blob->is_null()) {
    auto text = js::text(*blob);
    if (!text) return std::unexpected(text.error());
    item.blob = std::move(*text);
  }
  // Null is not skipped here as it is for the blob: it goes to the integer reader. Only an absent
  // member keeps the field's default.
  if (const json* kv = r->find("key_version")) {
    auto n = js::signed_int(*kv);
    if (!n) return std::unexpected(n.error());
    item.key_version = *n;
  }
  return item;
}

std::expected<Page, std::string> page_read(std::string_view body) {
  auto parsed = js::parse(body, kPageMaxValues);
  if (!parsed) return std::unexpected(parsed.error());
  auto r = js::Record::of(*parsed, "struct Page", {"items", "cursor", "more"});
  // An array is refused even when Record::of accepts it, with the same type error as other wrong
  // shapes.
  if (!r || parsed->is_array()) return std::unexpected(js::invalid_type(*parsed, "struct Page"));
  Page page;
  // These are read before "items", so a body wrong in both places reports the cursor or "more"
  // fault.
  for (auto fault :
       {wire_read(*r, "cursor", page.cursor, js::signed_int), wire_read(*r, "more", page.more, js::boolean)})
    if (fault) return std::unexpected(*fault);
  auto items = wire_member(*r, "items");
  if (!items) return std::unexpected(items.error());
  if (!(*items)->is_array()) return std::unexpected(js::invalid_type(**items, "a sequence"));
  page.items.reserve((*items)->size());
  for (const json& e : **items) {
    auto item = remote_item_read(e);
    if (!item) return std::unexpected(item.error());
    page.items.push_back(std::move(*item));
  }
  return page;
}

// Optional members are left out instead of being written as null, false or 0. A deletion of "a" at
// base version 4, with no audit, key version 0 and quiet off, becomes
// {"changes":[{"base_version":4,"deleted":true,"id":"a"}]}.
std::string item_changes_write(std::span<const ItemChange> changes) {
  json list = json::array();
  for (const ItemChange& c : changes) {
    // An object's keys are kept sorted, which is the order the wire asks for.
    json o = json::object();
    if (c.audit) o["audit"] = *c.audit;
    o["base_version"] = c.base_version;
    // A deletion is sent without content even when the change still carries a blob.
    if (!c.deleted && c.blob) o["blob"] = *c.blob;
    if (c.deleted) o["deleted"] = true;
    o["id"] = c.id;
    if (c.key_version != 0) o["key_version"] = c.key_version;
    if (c.quiet) o["quiet"] = true;
    list.push_back(std::move(o));
  }
  std::string body;
  canonical_json_append(body, json{{"changes", std::move(list)}});
  return body;
}

// The "status" member selects the form, and the other members lie beside it in the same object.
// Repeated keys are refused before the status is looked at, so they outrank an unknown status.
std::expected<ChangeResult, std::string> change_result_read(const json& v,
                                                            std::span<const js::RepeatedKey> repeated) {
  if (!v.is_object()) return std::unexpected(js::invalid_type(v, "internally tagged enum ChangeResult"));
  if (!repeated.empty()) return std::unexpected(repeated_field(repeated.front()));
  auto status = v.find("status");
  if (status == v.end()) return std::unexpected(js::missing_field("status"));
  auto tag = js::text(*status);
  if (!tag) return std::unexpected(tag.error());
  if (*tag == "conflict") {
    // The same object is read as the item. Repeats were ruled out above, so none are passed on.
    auto item = remote_item_read(v);
    if (!item) return std::unexpected(item.error());
    return ChangeResult{ChangeResult::Conflict{std::move(*item)}};
  }
  if (*tag == "ok") {
    auto r = js::Record::of(v, "struct Ok", {"id", "version", "seq"});
    ChangeResult::Ok ok;
    for (auto fault :
         {wire_read(*r, "id", ok.id, js::text), wire_read(*r, "version", ok.version, js::signed_int),
          wire_read(*r, "seq", ok.seq, js::signed_int)})
      if (fault) return std::unexpected(*fault);
    return ChangeResult{std::move(ok)};
  }
  if (*tag == "rejected") {
    auto r = js::Record::of(v, "struct Rejected", {"id", "error"});
    ChangeResult::Rejected rejected;
    for (auto fault :
         {wire_read(*r, "id", rejected.id, js::text), wire_read(*r, "error", rejected.error, js::text)})
      if (fault) return std::unexpected(*fault);
    return ChangeResult{std::move(rejected)};
  }
  return std::unexpected(js::unknown_variant(*tag, {"ok", "conflict", "rejected"}));
}

// The error kind tells how far reading got: a body the parser refuses is a network error, while
// parsed JSON of the wrong shape is a server error. One bad element fails the whole reply,
// including the results already read.
RemoteResult<std::vector<ChangeResult>> push_reply_read(std::string_view body) {
  auto parsed = js::parse_keeping_last(body, kPushReplyMaxValues);
  if (!parsed) return std::unexpected(RemoteError::network(std::move(parsed.error())));
  const json& v = parsed->value;
  // Not an object, or no "results": read as null.
  static const json kNull;
  // Starting from null sends a missing member through the same type check as a wrong one, so {}
  // and {"results":null} give the same error.
  const json* results = &kNull;
  if (v.is_object())
    if (auto it = v.find("results"); it != v.end()) results = &*it;
  if (!results->is_array())
    return std::unexpected(RemoteError::server(js::invalid_type(*results, "a sequence")));
  // With two "results" members a path such as results/0 could not say which array it meant, so
  // this is settled before repeats are matched to elements.
  for (const auto& r : parsed->repeated)
    if (r.path.empty() && r.key == "results") return std::unexpected(RemoteError::server(repeated_field(r)));
  std::vector<ChangeResult> out;
  out.reserve(results->size());
  for (std::size_t i = 0; i < results->size(); ++i) {
    // The repeats inside this element, their paths made relative to it.
    std::vector<js::RepeatedKey> inside;
    const std::string at = std::to_string(i);
    // A repeated "id" in the third result has the path ["results","2"], so for i = 2 it is passed
    // on with an empty path and the key "id". A repeat under another top-level member matches no
    // element and is ignored.
    for (const auto& r : parsed->repeated)
      if (r.path.size() >= 2 && r.path[0] == "results" && r.path[1] == at)
        inside.push_back({std::vector<std::string>(r.path.begin() + 2, r.path.end()), r.key});
    auto result = change_result_read((*results)[i], inside);
    if (!result) return std::unexpected(RemoteError::server(std::move(result.error())));
    out.push_back(std::move(*result));
  }
  return out;
}

// Asks for what follows `cursor` through the "since" parameter. Unlike a push reply, a page that
// parses but has the wrong shape is also reported as a network error.
RemoteResult<Page> items_pull_page_now(const RemoteContext& ctx, std::string_view scope_path,
                                       std::int64_t cursor) {
  RemoteCall call{"GET", std::string(scope_path) + "?since=" + std::to_string(cursor), std::nullopt, {}};
  auto reply = remote_response_check(remote_send(ctx, call));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto page = page_read(reply->body);
  if (!page) return std::unexpected(RemoteError::network(std::move(page.error())));
  return std::move(*page);
}

RemoteResult<std::vector<ChangeResult>> items_push_batch_now(const RemoteContext& ctx,
                                                             std::string_view push_path,
                                                             std::span<const ItemChange> changes) {
  RemoteCall call{"POST", std::string(push_path), item_changes_write(changes), "application/json"};
  auto reply = remote_response_check(remote_send(ctx, call));
  // A failed send or refused response returns here, so push_reply_read sees only bodies that
  // passed the check.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return push_reply_read(reply->body);
}

asio::awaitable<RemoteResult<Page>> items_pull_page(Runtime& runtime, RemoteContext ctx,
                                                    std::string scope_path, std::int64_t cursor) {
  // A named task: a temporary inside the co_await would not survive the frame's moves.
  auto pull = [ctx = std::move(ctx), scope_path = std::move(scope_path), cursor] {
    return items_pull_page_now(ctx, scope_path, cursor);
  };
  auto result = co_await runtime.blocking(std::move(pull));
  co_return result;
}

asio::awaitable<RemoteResult<std::vector<ChangeResult>>> items_push_batch(Runtime& runtime, RemoteContext ctx,
                                                                          std::string push_path,
                                                                          std::vector<ItemChange> changes) {
  // The task owns the vector that the span in items_push_batch_now points into, so the changes
  // stay alive while the blocking call uses them.
  auto push = [ctx = std::move(ctx), push_path = std::move(push_path), changes = std::move(changes)] {
    return items_push_batch_now(ctx, push_path, changes);
  };
  auto result = co_await runtime.blocking(std::move(push));
  co_return result;
}

}  // namespace zarn
