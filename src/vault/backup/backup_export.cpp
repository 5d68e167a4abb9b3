/*
 * Makes a backup in three separate steps: collect the local items, serialise them to one JSON
 * text, then encrypt that text and put it on disk. The items of the first step have the type the
 * second takes, and the text of the second is what the third encrypts. Every step gives its result
 * or an error text. The target path enters at the last step, so a failure in the first two leaves
 * the target alone.
 */
#include "vault/backup/backup_export.hpp"

#include <unistd.h>

#include "core/build_settings.hpp"
#include "platform/private_file.hpp"
#include "vault/crypto/age.hpp"
#include "vault/engine/snapshot.hpp"

namespace zarn {

std::expected<BackupSnapshot, std::string> backup_snapshot(ApplyContext& ctx,
                                                           const std::optional<nlohmann::json>& settings) {
  const BlankScope scope;
  BackupSnapshot out;
  // A null value from the page means no settings item, as an absent one does.
  std::optional<nlohmann::json> given = settings && !settings->is_null() ? settings : std::nullopt;
  auto snapshot = vault_snapshot(ctx, scope, given, out.warnings);
  if (!snapshot) return std::unexpected(snapshot.error());
  out.items.reserve(snapshot->items.size());
  for (LocalItem& local : snapshot->items) out.items.push_back({std::move(local.id), std::move(local.data)});
  return out;
}

std::expected<BackupDocument, std::string> backup_json_write(const std::vector<Item>& items,
                                                             std::int64_t created_at) {
  nlohmann::ordered_json doc;
  doc["format"] = "zarn-backup";
  doc["version"] = 1;
  doc["created_at"] = created_at;
  doc["app"] = build::version;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Item& item : items) {
    nlohmann::ordered_json o;
    o["id"] = item.id;
    // item_data_write gives an object with `kind` and `data`. Both are lifted out to sit beside
    // `id`, the flat shape backup_item_read takes back.
    ordered_json envelope = item_data_write(item.item);
    o["kind"] = std::move(envelope["kind"]);
    o["data"] = std::move(envelope["data"]);
    list.push_back(std::move(o));
  }
  doc["items"] = std::move(list);
  BackupDocument out;
  // dump throws on a string that is not valid UTF-8, so one such item fails the whole document.
  try {
    std::string text = doc.dump(2);
    out.text = SecretText(std::move(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  out.summary = backup_summary_build(created_at, items, 0);
  return out;
}

std::filesystem::path backup_temp_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, std::string> backup_write_task(SecretText document, SecretText passphrase,
                                                   const std::filesystem::path& path, int log_n) {
  // Encryption finishes in memory before the temporary file is made, so a failure here has nothing
  // to clean up.
  auto encrypted = age_encrypt(document.str(), passphrase.str(), log_n);
  if (!encrypted) return std::unexpected(encrypted.error());
  const std::filesystem::path tmp = backup_temp_path(path);
  auto written = platform::private_file_write_atomic(path, tmp, *encrypted);
  if (!written) {
    // Encrypted passwords are still passwords: nothing half-written is left beside the target.
    ::unlink(tmp.c_str());
    return std::unexpected("Не вдалося записати файл: " + written.error());
  }
  return {};
}

}  // namespace zarn
