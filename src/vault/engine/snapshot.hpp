// The local objects of one scope as vault items, for the backup export and the sync's change
// scan, and the ids of objects that carry none of their own.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/engine/local_store.hpp"
#include "vault/engine/scope.hpp"

namespace zarn {

// {} is the host's name.
inline constexpr std::string_view kKeyFileUnreadable = "«{}»: файл ключа недоступний, хост не синхронізовано";
// The host's name, then its key path.
inline constexpr std::string_view kKeyFileNotAKey = "«{}»: {} — не приватний ключ, хост не синхронізовано";

struct VaultSnapshot {
  // Notes, variables, tunnels, snippets, groups, hosts, then (personal scope only) trusted
  // host keys and CAs in file order and the settings item.
  std::vector<LocalItem> items;
  // Hosts left out because their key file could not be read or is no private key. They still exist here:
  // whoever compares with earlier snapshots must count them as seen and unchanged, not as deleted.
  std::vector<std::string> skipped;
};

// Reads the six lists under one database hold, then secrets and files without it. Warnings go
// to `messages`; a list, credential-store or known_hosts failure ends it with its text.
std::expected<VaultSnapshot, std::string> vault_snapshot(ApplyContext& ctx, const ScopeIdentity& scope,
                                                         const std::optional<nlohmann::json>& settings,
                                                         std::vector<std::string>& messages);

// A UUID v4 text from the HMAC of the local reference under the scope's ids key: the same on
// every device of the vault, and telling nothing of the reference without the key.
std::string derive_item_id(const ScopeIdentity& scope, std::string_view local_ref);

}  // namespace zarn
