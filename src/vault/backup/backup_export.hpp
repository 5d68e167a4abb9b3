// Writing a backup file: the personal items under the blank scope, the document, and the
// encrypted file put in place whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/secret_text.hpp"
#include "vault/backup/backup_file.hpp"
#include "vault/engine/local_store.hpp"

namespace zarn {

struct BackupSnapshot {
  std::vector<Item> items;
  std::vector<std::string> warnings;  // items left out, for the user
};

// Every local item the personal scope would sync, with ids that depend on no account. Blocks
// (the credential store, key and certificate files).
std::expected<BackupSnapshot, std::string> backup_snapshot(ApplyContext& ctx,
                                                           const std::optional<nlohmann::json>& settings);

struct BackupDocument {
  SecretText text;  // holds every saved password
  BackupSummary summary;
};

// The document pretty-printed with two spaces: format, version, created_at, app, items.
std::expected<BackupDocument, std::string> backup_json_write(const std::vector<Item>& items,
                                                             std::int64_t created_at);

// "backup.age" is first written as "backup.age.tmp" beside it.
std::filesystem::path backup_temp_path(const std::filesystem::path& target);

// Encrypts `document` to the passphrase at work factor `log_n` and puts it at `path` through a
// temporary file only the user may read, flushed to the disk before and after the rename. A
// failure leaves whatever was at `path` untouched and removes the temporary file.
std::expected<void, std::string> backup_write_task(SecretText document, SecretText passphrase,
                                                   const std::filesystem::path& path, int log_n);

}  // namespace zarn
