/*
 * Provides the storage helpers used when items are applied: host secrets forwarded to the
 * credential store, names and writes of key and certificate files, and the team of snippets and
 * hosts. The path helpers build on each other, as a certificate's name is derived from its key's
 * path.
 */
#include "vault/engine/local_store.hpp"

#include <algorithm>

#include "platform/private_file.hpp"
#include "secrets/secret_store.hpp"

namespace zarn {
namespace fs = std::filesystem;

Result<std::optional<std::string>> StoreHostSecrets::get(std::string_view key) {
  return secret_store_get(states_, key);
}

Result<void> StoreHostSecrets::set(std::string_view key, std::string_view secret) {
  return secret_store_set(states_, key, secret);
}

Result<void> StoreHostSecrets::remove(std::string_view key) { return secret_store_delete(states_, key); }

Result<std::optional<HostSecretTable>> StoreHostSecrets::get_all() {
  return secret_store_list_hosts(states_);
}

Result<fs::path> host_key_file_path(const fs::path& keys_dir, std::string_view host_id) {
  // Only ASCII letters, digits, - and _ pass, so an id cannot hold a path separator or a dot and
  // the file stays directly in keys_dir: h1 becomes h1.key, while ../h1 is refused.
  const bool usable = !host_id.empty() && std::all_of(host_id.begin(), host_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!usable) return std::unexpected(AppError::invalid_error("Некоректний ідентифікатор хоста"));
  return keys_dir / (std::string(host_id) + ".key");
}

fs::path cert_file_path(const fs::path& key_path) {
  fs::path p = key_path;
  // Appends to the name without a separator and keeps the extension, so h1.key gives
  // h1.key-cert.pub.
  p += "-cert.pub";
  return p;
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  // The temporary file lies in the same directory. h1.key uses h1.tmp and h1.key-cert.pub uses
  // h1.key-cert.tmp, so the two do not collide.
  tmp.replace_extension("tmp");
  return platform::private_file_write_atomic(path, tmp, std::span(bytes.data(), bytes.size()));
}

Result<void> snippet_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id) {
  auto st = db.prepare("UPDATE snippets SET team_id = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind_or_null(2, team_id);
  return st->run();
}

Result<void> host_set_team(Database& db, std::string_view id, const std::optional<std::string>& team_id) {
  auto st = db.prepare("UPDATE hosts SET team_id = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind_or_null(2, team_id);
  if (auto r = st->run(); !r) return r;
  // Drops a group that belongs to another scope. IS NOT also compares NULL: a personal group under
  // a team host differs and is cleared, while two NULLs are equal and the group stays.
  auto drop = db.prepare(
      "UPDATE hosts SET group_id = NULL WHERE id = ?1 AND group_id IS NOT NULL "
      "AND (SELECT g.team_id FROM groups g WHERE g.id = hosts.group_id) IS NOT ?2");
  if (!drop) return std::unexpected(drop.error());
  drop->bind(1, id);
  drop->bind_or_null(2, team_id);
  return drop->run();
}

}  // namespace zarn
