// What the sync compares of a local item besides its plaintext: the keyed hash of bytes under a
// scope's hash key, and for team items the display name with one fingerprint per field, which
// tells which field changed without telling its value. Also the one compact writer of JSON
// texts that are hashed or sealed, whose bytes must never drift between builds.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_types.hpp"
#include "vault/engine/item.hpp"
#include "vault/engine/scope.hpp"

namespace zarn {

// Appends the compact text of `v` to `out`: no white space; object keys in the value's own
// order, or with `sorted` in ascending byte order at every depth; strings escape only '"',
// '\\' and U+0000..U+001F (\b \t \n \f \r, the rest as \u00xx in lower-case hex), and each
// invalid UTF-8 sequence becomes U+FFFD. `out` grows without leaving a copy of what it held.
void canonical_json_append(std::string& out, const ordered_json& v, bool sorted = false);
void canonical_json_append(std::string& out, const nlohmann::json& v, bool sorted = false);

// {"kind","data"} of the item, and "modified_at" after them when given, written straight from
// its record: the same bytes as canonical_json_append of its value tree, without the tree.
std::string item_text(const ItemData& item, std::optional<std::int64_t> modified_at);

// HMAC-SHA256 (RFC 2104) under one scope's hash key, keyed once and copied for each message:
// the scan hashes every item of a scope and every field of a team item. Wiped when it goes.
class ItemHasher {
 public:
  explicit ItemHasher(const DerivationKey& hash_key);
  ItemHasher(const ItemHasher&) = delete;
  ItemHasher& operator=(const ItemHasher&) = delete;
  ~ItemHasher();

  std::array<std::uint8_t, 32> mac(std::string_view bytes) const;

 private:
  // SHA-256 after the key's inner and outer pad: plain structs, copied without allocating.
  SHA256_CTX inner_{};
  SHA256_CTX outer_{};
};

// 64 lower-case hex digits of the MAC of `bytes`.
std::string item_hash(const ItemHasher& hasher, std::string_view bytes);

// A team item as last synced: its display name and, per payload field, the first 16 hex digits
// of the hash of the field's name, a zero byte and its value written with sorted keys.
struct AuditRecord {
  std::string name;
  std::map<std::string, std::string> fields;  // ascending byte order of the names
  bool operator==(const AuditRecord&) const = default;
};

// The name a user knows the item by: the name, a note's title, a CA's patterns, "[host]:port"
// of a known host, nothing for the settings.
std::string item_display_name(const ItemData& item);

// The fields are exactly the keys of the plaintext's "data" object (none for settings that are
// not an object).
AuditRecord item_audit_record(const ItemHasher& hasher, const ItemData& item);

// Names in either record whose fingerprint differs or is missing from the other, ascending.
std::vector<std::string> audit_changed_fields(const AuditRecord& stored, const AuditRecord& current);

}  // namespace zarn
