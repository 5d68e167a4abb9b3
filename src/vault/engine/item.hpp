// Item envelopes around a payload (kind and data, the synced plaintext with its time stamp),
// the apply order of kinds, the ordering of a pulled page and the opening of one pulled item.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/strict_json.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/engine/payloads.hpp"
#include "vault/engine/scope.hpp"

namespace zarn {

// A kind with its payload; the kind is the payload's alternative.
struct ItemData {
  Payload data;
  ItemKind kind() const { return kind_of(data); }
  bool operator==(const ItemData&) const = default;
};

// The plaintext of a synced item.
struct Plain {
  ItemData item;
  std::int64_t modified_at = 0;  // Unix seconds, stamped by the writer
  bool operator==(const Plain&) const = default;
};

// One item of a backup file.
struct Item {
  std::string id;
  ItemData item;
  bool operator==(const Item&) const = default;
};

// One item of a pulled page, as far as opening and ordering need it.
struct RemoteItem {
  std::string id;
  std::int64_t version = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  std::int64_t key_version = 0;
  std::optional<std::string> blob;  // Base64 of the sealed Plain
};

// 0 for groups, 1 for hosts, 2 for tunnels, known hosts and host CAs, 3 for every other text:
// what others point at is applied first.
unsigned item_kind_rank(std::string_view kind);

// `kind` and `data` of one object, in either order; other keys are skipped. `repeated` lists
// the keys the text gave twice (strict_json::parse_keeping_last): a second `kind` or `data`
// fails, and so does any repeat inside `data` unless the kind is settings (last one wins).
std::expected<ItemData, std::string> item_data_read(const nlohmann::json& object,
                                                    std::span<const json_strict::RepeatedKey> repeated = {});
// The Plain of a plaintext: one object with exactly one integer `modified_at`, white space
// around it allowed.
std::expected<Plain, std::string> plain_read(std::string_view text);

// {"kind", "data"} compact, in that order, by canonical_json_append: what the synced hash is
// taken over, so the same item gives the same bytes on every device and in every build.
std::string item_plain_json(const ItemData& item);
// {"kind", "data", "modified_at"} compact: the plaintext that is sealed.
std::string plain_write(const Plain& plain);
// The object {"kind", "data"} for writers of larger envelopes (the backup file).
ordered_json item_data_write(const ItemData& item);

// Lower-case hex of HMAC-SHA256 under the scope's hash key.
std::string item_hash(const DerivationKey& hash_key, std::string_view bytes);

// The associated data of an item's sealed blob.
std::string item_label(std::string_view scope_binding, std::string_view item_id, std::int64_t version);

// Opens a pulled item: Damaged for a missing blob, bad Base64, a blob that does not open or a
// plaintext that is no Plain; Unsupported when the scope holds no key of its key version.
// The plaintext buffer is zeroed whatever happens.
std::expected<Plain, CryptoError> decrypt_remote_item(const ScopeContext& scope, const RemoteItem& item);

// (rank, seq): a known item ranks by its local kind (deletions in reverse order), an unknown
// one is opened to learn its kind, and one that does not open ranks 9.
std::pair<unsigned, std::int64_t> remote_item_sort_key(const RemoteItem& item,
                                                       const std::map<std::string, std::string>& local_kinds,
                                                       const ScopeContext& scope);
// Stable: equal keys keep the service's order.
void sort_remote_items_by_kind(std::vector<RemoteItem>& items,
                               const std::map<std::string, std::string>& local_kinds,
                               const ScopeContext& scope);

}  // namespace zarn
