// The sealed detail of a team audit event: what kind of item, its name, its address and which
// fields changed, sealed under the team key so the service keeps it without reading it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/crypto/crypto.hpp"

namespace zarn {

struct AuditDetail {
  std::string k;                              // item kind
  std::string n;                              // display name; left out when empty
  std::optional<std::string> a;               // the host's address, or a tunnel's host name
  std::optional<std::vector<std::string>> f;  // the changed fields
  std::optional<std::string> v;               // how a host was used
  std::optional<std::string> t;               // the host whose terminal got a pasted password
};

// Compact, keys in the order k, n, a, f, v, t, absent ones left out.
std::string audit_detail_write(const AuditDetail& detail);

// The detail in `text`: an object (unknown keys ignored) or the six values as an array in the
// order k, n, a, f, v, t. A repeated key, a missing "k", a wrong type or trailing characters
// are the reader's description.
std::expected<AuditDetail, std::string> audit_detail_read(std::string_view text);

// The audit label, the team id, ":", the item id, ":", the key version in decimal.
std::string audit_detail_label(std::string_view team_id, std::string_view item_id, std::int64_t key_version);

std::vector<std::uint8_t> audit_detail_seal(const Key32& team_key, std::string_view team_id,
                                            std::string_view item_id, std::int64_t key_version,
                                            const AuditDetail& detail);

}  // namespace zarn
