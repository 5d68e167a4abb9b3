// The backup file: an age passphrase file around the JSON backup document, its reader, and
// the summary of what a backup holds.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/secret_text.hpp"
#include "vault/crypto/age.hpp"
#include "vault/engine/item.hpp"

namespace zarn {

// The largest file the reader accepts; a file of exactly this size is read.
inline constexpr std::uint64_t BACKUP_MAX_BYTES = 64ull * 1024 * 1024;

struct BackupSummary {
  std::int64_t created_at = 0;
  std::map<std::string, std::uint64_t> counts;  // kind text -> items of it; kinds without items absent
  std::uint64_t secrets = 0;                    // "host" items with a saved password
  std::uint64_t keys = 0;                       // "host" items with a private key
  std::uint64_t unknown = 0;                    // elements of `items` that could not be read
  bool operator==(const BackupSummary&) const = default;
};

struct BackupContents {
  std::vector<Item> items;  // the readable ones, in file order
  BackupSummary summary;
};

// One element of the document's `items`: nothing when it cannot be read (not an object, no
// text `id` of 1 to 200 bytes, or no valid `ItemData` in it). `repeated` lists the keys given
// twice, with paths from the element.
std::optional<Item> backup_item_read(const nlohmann::json& element,
                                     std::span<const json_strict::RepeatedKey> repeated = {});

// Reads and decrypts the backup at `path`. The failure is the refusal text for the user, the
// first that applies. Blocks (file reading, scrypt); writes nothing, shares nothing, so any
// number may run at once. `age` sets the work-factor limit and the scrypt run (tests).
std::expected<BackupContents, std::string> backup_read_task(const std::string& path, SecretText passphrase,
                                                            const AgeDecryptOptions& age = {});

BackupSummary backup_summary_build(std::int64_t created_at, const std::vector<Item>& items,
                                   std::uint64_t unknown);

// {"created_at", "counts": {kind: n, ...}, "secrets", "keys", "unknown"}, kinds in byte order.
nlohmann::ordered_json backup_counts(const BackupSummary& summary);

// What applying `items` would make this computer trust, for the question before a restore:
// {"proxy_commands", "host_cas", "known_hosts": {"count", "names": the first few}, and
// "highlight_rules": the rules of the last settings item}. A proxy command of a host with a
// jump host is left out, as it is never run.
nlohmann::ordered_json backup_trust(const std::vector<Item>& items);

}  // namespace zarn
