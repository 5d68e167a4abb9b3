/*
 * Writes an audit detail as compact JSON, reads such JSON back strictly, and seals the written
 * form under a team key. Sealing runs the writer first, then hands its text to the AEAD with a
 * label naming the team, the item and the key version. Reading takes plain text, so decryption has
 * to come before it. The writer and the reader use the same six keys and must change together.
 */
#include "vault/teams/audit_detail.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "util/secret_text.hpp"
#include "util/strict_json.hpp"
#include "vault/crypto/crypto_labels.hpp"

namespace zarn {

std::string audit_detail_write(const AuditDetail& detail) {
  nlohmann::ordered_json o;
  // The ordered object keeps insertion order, so these assignments fix the key order; a plain json
  // object would sort the keys.
  o["k"] = detail.k;
  if (!detail.n.empty()) o["n"] = detail.n;
  // Presence decides here, not content: an address set to an empty string is still written, unlike
  // an empty name.
  if (detail.a) o["a"] = *detail.a;
  if (detail.f) o["f"] = *detail.f;
  if (detail.v) o["v"] = *detail.v;
  if (detail.t) o["t"] = *detail.t;
  // A name that is not UTF-8 still gives a detail, with the replacement character in its place.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<AuditDetail, std::string> audit_detail_read(std::string_view text) {
  namespace js = json_strict;
  auto parsed = js::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto record = js::Record::of(*parsed, "AuditDetail", {"k", "n", "a", "f", "v", "t"});
  if (!record) return std::unexpected(std::move(record.error()));
  AuditDetail detail;
  auto k = record->required("k");
  if (!k) return std::unexpected(std::move(k.error()));
  auto kind = js::text(**k);
  if (!kind) return std::unexpected(std::move(kind.error()));
  detail.k = std::move(*kind);
  if (auto fault = js::field(*record, "n", detail.n, js::text)) return std::unexpected(std::move(*fault));
  // Returns the fault, so nullopt means success; an absent key also succeeds and leaves the field
  // unset.
  auto optional_text = [&](std::string_view key,
                           std::optional<std::string>& out) -> std::optional<std::string> {
    const nlohmann::json* v = record->get(key);
    if (!v) return std::nullopt;
    auto got = js::text(*v);
    if (!got) return std::move(got.error());
    out = std::move(*got);
    return std::nullopt;
  };
  for (auto [key, out] : {std::pair{"a", &detail.a}, std::pair{"v", &detail.v}, std::pair{"t", &detail.t}})
    if (auto fault = optional_text(key, *out)) return std::unexpected(std::move(*fault));
  if (const nlohmann::json* f = record->get("f")) {
    auto fields = js::text_list(*f);
    if (!fields) return std::unexpected(std::move(fields.error()));
    detail.f = std::move(*fields);
  }
  return detail;
}

// For team t1, item i9 and version 3 the prefix is followed by t1:i9:3.
std::string audit_detail_label(std::string_view team_id, std::string_view item_id, std::int64_t key_version) {
  std::string label(labels::kAudit);
  label.append(team_id).append(":").append(item_id).append(":").append(std::to_string(key_version));
  return label;
}

std::vector<std::uint8_t> audit_detail_seal(const Key32& team_key, std::string_view team_id,
                                            std::string_view item_id, std::int64_t key_version,
                                            const AuditDetail& detail) {
  std::string text = audit_detail_write(detail);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<std::uint8_t> sealed =
      aead_seal(team_key, bytes, audit_detail_label(team_id, item_id, key_version));
  // The span views this string, so the wipe must wait until sealing is done.
  secret_wipe(text);
  return sealed;
}

}  // namespace zarn
