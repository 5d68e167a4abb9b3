/*
 * Converts item envelopes between JSON text and typed values, opens pulled items and puts a page
 * of them into apply order. A sealed blob passes through Base64 decoding and authenticated opening
 * to plain_read, which checks modified_at itself and hands the same parsed object to
 * item_data_read for the kind and its payload. Writing goes through item_text, with or without a
 * time stamp. Sorting ranks items by kind and opens one only when no local kind is known for it.
 * Failures travel back as std::expected values.
 */
#include "vault/engine/item.hpp"

#include <sodium.h>

#include <algorithm>

#include "util/base64.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/engine/sync_plain.hpp"

namespace zarn {
namespace js = json_strict;
using nlohmann::json;

namespace {

// Zeroes a plaintext buffer on every way out.
struct WipeOnExit {
  // Held by reference, so the buffer must outlive the guard.
  std::vector<std::uint8_t>& bytes;
  ~WipeOnExit() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

unsigned item_kind_rank(std::string_view kind) {
  if (kind == "group") return 0;
  if (kind == "host") return 1;
  if (kind == "tunnel" || kind == "known_host" || kind == "host_ca") return 2;
  return 3;
}

std::expected<ItemData, std::string> item_data_read(const json& object,
                                                    std::span<const js::RepeatedKey> repeated) {
  if (!object.is_object()) return std::unexpected(js::invalid_type(object, "struct ItemData"));
  // The parser keeps the last of two equal keys, so a repeat shows only in this list. An empty
  // path means the top level of the object.
  for (const auto& r : repeated)
    if (r.path.empty() && (r.key == "kind" || r.key == "data"))
      return std::unexpected("duplicate field `" + r.key + "`");
  auto kind_it = object.find("kind");
  if (kind_it == object.end()) return std::unexpected(js::missing_field("kind"));
  auto data_it = object.find("data");
  if (data_it == object.end()) return std::unexpected(js::missing_field("data"));
  auto text = js::text(*kind_it);
  if (!text) return std::unexpected(text.error());
  auto kind = item_kind_parse(*text);
  if (!kind) {
    return std::unexpected(js::unknown_variant(*text, {"tunnel", "snippet", "group", "host", "known_host",
                                                       "settings", "note", "variable", "host_ca"}));
  }
  // Has to wait until the kind is known, because settings are exempt. Only the first path element
  // is compared, so repeats in objects nested deeper under data are refused too.
  if (*kind != ItemKind::settings)
    for (const auto& r : repeated)
      if (!r.path.empty() && r.path.front() == "data")
        return std::unexpected("duplicate field `" + r.key + "`");
  auto payload = item_payload_read(*kind, *data_it);
  if (!payload) return std::unexpected(payload.error());
  return ItemData{std::move(*payload)};
}

std::expected<Plain, std::string> plain_read(std::string_view text) {
  auto parsed = js::parse_keeping_last(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& v = parsed->value;
  if (!v.is_object()) return std::unexpected(js::invalid_type(v, "struct Plain"));
  for (const auto& r : parsed->repeated)
    if (r.path.empty() && r.key == "modified_at")
      return std::unexpected(std::string("duplicate field `modified_at`"));
  auto at = v.find("modified_at");
  if (at == v.end()) return std::unexpected(js::missing_field("modified_at"));
  auto when = js::signed_int(*at);
  if (!when) return std::unexpected(when.error());
  // The repeat list goes along with the object, since a second kind or data is refused there and
  // not here.
  auto item = item_data_read(v, parsed->repeated);
  if (!item) return std::unexpected(item.error());
  return Plain{std::move(*item), *when};
}

ordered_json item_data_write(const ItemData& item) {
  ordered_json o;
  o["kind"] = to_text(item.kind());
  o["data"] = payload_write(item.data);
  return o;
}

std::string item_plain_json(const ItemData& item) { return item_text(item, std::nullopt); }

std::string plain_write(const Plain& plain) { return item_text(plain.item, plain.modified_at); }

// HMAC-SHA256 yields 32 bytes, so the result is 64 characters long.
std::string item_hash(const DerivationKey& hash_key, std::string_view bytes) {
  const auto mac = hmac_sha256(hash_key.span(),
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return engine_detail::hex_lower(mac);
}

// Binding b, id x and version 7 give kItem followed by b:x:7. Sealing and opening need identical
// text, so a blob moved to another id, version or scope does not open.
std::string item_label(std::string_view scope_binding, std::string_view item_id, std::int64_t version) {
  std::string label(labels::kItem);
  label += scope_binding;
  label += ':';
  label += item_id;
  label += ':';
  label += std::to_string(version);
  return label;
}

std::expected<Plain, CryptoError> decrypt_remote_item(const ScopeContext& scope, const RemoteItem& item) {
  const CryptoError damaged{CryptoErrorKind::Damaged, {}};
  if (!item.blob) return std::unexpected(damaged);
  auto blob = base64_decode(*item.blob);
  if (!blob) return std::unexpected(damaged);
  auto key = scope.keys.find(item.key_version);
  if (key == scope.keys.end()) {
    return std::unexpected(CryptoError{CryptoErrorKind::Unsupported,
                                       "немає ключа команди версії " + std::to_string(item.key_version)});
  }
  auto opened = aead_open(key->second, *blob, item_label(scope.scope_binding, item.id, item.version));
  if (!opened) return std::unexpected(opened.error());
  // Declared after the buffer it guards, so it is destroyed first, also when the parse below
  // fails.
  WipeOnExit wipe{*opened};
  auto plain = plain_read(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
  if (!plain) return std::unexpected(damaged);
  return std::move(*plain);
}

std::pair<unsigned, std::int64_t> remote_item_sort_key(const RemoteItem& item,
                                                       const std::map<std::string, std::string>& local_kinds,
                                                       const ScopeContext& scope) {
  if (auto known = local_kinds.find(item.id); known != local_kinds.end()) {
    const unsigned rank = item_kind_rank(known->second);
    // Deletions run backwards so that dependants go before what they point at: a deleted tunnel
    // gets 3 - 2 = 1, a host 2 and a group 3.
    return {item.deleted ? 3 - rank : rank, item.seq};
  }
  auto opened = decrypt_remote_item(scope, item);
  // 9 is above every rank item_kind_rank returns, so these items come last. A deletion of an item
  // unknown here that carries no blob also ends up with this rank.
  if (!opened) return {9, item.seq};
  return {item_kind_rank(to_text(opened->item.kind())), item.seq};
}

void sort_remote_items_by_kind(std::vector<RemoteItem>& items,
                               const std::map<std::string, std::string>& local_kinds,
                               const ScopeContext& scope) {
  // Each key once: working it out may open the item.
  std::vector<std::pair<std::pair<unsigned, std::int64_t>, RemoteItem>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    auto key = remote_item_sort_key(item, local_kinds, scope);
    // The key must be worked out before the move, because it reads the item's id and blob.
    keyed.emplace_back(key, std::move(item));
  }
  // Pairs compare rank first and seq second, so (0, 9) goes before (1, 5).
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

}  // namespace zarn
