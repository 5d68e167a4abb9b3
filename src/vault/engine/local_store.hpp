// The local side of vault items: the handle items are applied through and gathered from
// (database, keys folder, host secrets, known_hosts), one local object as an item, and the
// file and row operations only the vault needs.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "core/managed_states.hpp"
#include "secrets/secret_store.hpp"
#include "trust/known_hosts.hpp"
#include "util/guarded.hpp"
#include "vault/engine/item.hpp"

namespace zarn {

// Host secrets by key: the host id (password or key passphrase), or the host id followed by
// "#proxy" (the proxy's password). Failures are AppError "secrets". Calls may block on the
// system store: callers hold no database lock across them.
class HostSecrets {
 public:
  virtual ~HostSecrets() = default;
  // None when there is no entry.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  virtual Result<void> set(std::string_view key, std::string_view secret) = 0;
  // A missing entry counts as deleted.
  virtual Result<void> remove(std::string_view key) = 0;
  // Every secret read at once, answering as get would, where the store can list; none where
  // it cannot, and the caller uses get for each key.
  virtual Result<std::optional<HostSecretTable>> get_all() { return std::optional<HostSecretTable>{}; }
};

// The program's host entries of the credential store ("host:" followed by the key).
class StoreHostSecrets : public HostSecrets {
 public:
  explicit StoreHostSecrets(const ManagedStates& states) : states_(states) {}
  Result<std::optional<std::string>> get(std::string_view key) override;
  Result<void> set(std::string_view key, std::string_view secret) override;
  Result<void> remove(std::string_view key) override;
  Result<std::optional<HostSecretTable>> get_all() override;

 private:
  const ManagedStates& states_;
};

// What applying items and the snapshot work on; built by the caller for one sync run, one
// restore or one export. Nothing here needs sync state.
struct ApplyContext {
  std::filesystem::path keys_dir;
  Guarded<Database>& db;
  HostSecrets& secrets;
  std::filesystem::path known_hosts;
  // (host id, jump host id) recorded while hosts are applied; set once every host exists.
  Guarded<std::vector<std::pair<std::string, std::string>>> jump_fixups{};
};

// Filled while items are applied; the caller reads it after the last one.
struct ApplyOutput {
  std::vector<std::string> messages;
  std::optional<nlohmann::json> settings;  // the last settings item's value
};

// One local object as an item.
struct LocalItem {
  std::string id;
  std::string local_ref;
  ItemData data;
};

// keys_dir/{id}.key, only for ids of ASCII letters, digits, "-" and "_"; otherwise "invalid".
Result<std::filesystem::path> host_key_file_path(const std::filesystem::path& keys_dir,
                                                 std::string_view host_id);
// The path with "-cert.pub" appended.
std::filesystem::path cert_file_path(const std::filesystem::path& key_path);
// Writes the file whole through a temporary one with the extension replaced by "tmp" (h1.key
// gives h1.tmp), private to the user and flushed to the disk before and after the rename.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The team moves of rows that follow their item's scope (NULL for the personal scope).
Result<void> snippet_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id);
// Also drops the host's group when that group belongs to another scope.
Result<void> host_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id);

}  // namespace zarn
