// The sync wire of one scope: its paths, the pull of one page since a cursor and the push of one
// batch of changes, with the strict readers of what the service answers, and the sync_state
// keys of a scope's cursor. Items cross it sealed; this layer never opens a blob.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/strict_json.hpp"
#include "vault/engine/item.hpp"
#include "vault/engine/scope.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {

class Runtime;

// Stored beside a scope's cursor once a complete pull has been stored; a cursor without it
// (or with another text) was written by an older program and is not trusted.
inline constexpr std::string_view kSyncRevision = "3";

// "cursor" for the personal scope, "team_cursor:" and the team id for a team.
std::string sync_cursor_key(const ScopeIdentity& scope);
// The cursor key followed by ":rev".
std::string sync_revision_key(std::string_view cursor_key);
// A stored cursor or other number of the sync state: the whole text a decimal integer with an optional sign
// that fits in 64 bits; anything else (none, empty, a sign alone, spaces, overflow) is none.
std::optional<std::int64_t> cursor_parse(std::optional<std::string_view> text);

// "/v1/items", or "/v1/teams/{team id, encoded}/items".
std::string items_scope_path(const ScopeIdentity& scope);
// The scope path followed by "/batch".
std::string items_push_path(std::string_view scope_path);

// One pull reply.
struct Page {
  std::vector<RemoteItem> items;
  std::int64_t cursor = 0;
  bool more = false;
};

// At most this many values (items and their members count one each) in a pull reply, and a
// tenth of it in a push reply, so that a hostile reply cannot make the reader build a huge tree.
inline constexpr std::size_t kPageMaxValues = 200000;

// A pulled item: an object (unknown keys skipped) or an array of id, version, seq, deleted,
// blob, key_version whose last two may be missing. `repeated` lists the keys the text gave
// twice inside `v` (paths relative to it): any of them fails.
std::expected<RemoteItem, std::string> remote_item_read(
    const nlohmann::json& v, std::span<const json_strict::RepeatedKey> repeated = {});
// The whole body: {items, cursor, more}, white space around it allowed; any repeated key fails.
std::expected<Page, std::string> page_read(std::string_view body);

// One local change as it is pushed.
struct ItemChange {
  std::string id;
  std::int64_t base_version = 0;    // 0: the service does not have the item yet
  std::optional<std::string> blob;  // Base64 of the sealed Plain; none for a deletion
  bool deleted = false;
  std::int64_t key_version = 0;      // written only when not 0
  std::optional<std::string> audit;  // Base64 of the sealed audit detail, team scopes only
  bool quiet = false;                // written only when true
};

// {"changes": [...]} compact, each change's keys in ascending byte order.
std::string item_changes_write(std::span<const ItemChange> changes);

// The answer to one pushed change, internally tagged by "status".
struct ChangeResult {
  struct Ok {
    std::string id;
    std::int64_t version = 0;
    std::int64_t seq = 0;
  };
  // The service's current copy, read as a pulled item so it can be applied as one.
  struct Conflict {
    RemoteItem item;
  };
  struct Rejected {
    std::string id;
    std::string error;  // "stale_key" and "read_only" mean something to the engine
  };
  std::variant<Ok, Conflict, Rejected> value;
};

// One element of a push reply's "results": an object whose "status" is exactly "ok",
// "conflict" or "rejected", wherever it stands; the variant's members by name with strict
// types, others skipped; `repeated` as for remote_item_read.
std::expected<ChangeResult, std::string> change_result_read(
    const nlohmann::json& v, std::span<const json_strict::RepeatedKey> repeated = {});
// The whole push reply: Network when the body is no JSON, Server when it has no "results"
// array or any element of it is no ChangeResult (then none is used).
RemoteResult<std::vector<ChangeResult>> push_reply_read(std::string_view body);

// GET scope path + "?since=" + cursor. A body that is no Page is Network with the reader's text.
RemoteResult<Page> items_pull_page_now(const RemoteContext& ctx, std::string_view scope_path,
                                       std::int64_t cursor);
// POST push path with the changes; the results in the service's order.
RemoteResult<std::vector<ChangeResult>> items_push_batch_now(const RemoteContext& ctx,
                                                             std::string_view push_path,
                                                             std::span<const ItemChange> changes);
// The same two on the blocking pool.
asio::awaitable<RemoteResult<Page>> items_pull_page(Runtime& runtime, RemoteContext ctx,
                                                    std::string scope_path, std::int64_t cursor);
asio::awaitable<RemoteResult<std::vector<ChangeResult>>> items_push_batch(Runtime& runtime, RemoteContext ctx,
                                                                          std::string push_path,
                                                                          std::vector<ItemChange> changes);

}  // namespace zarn
