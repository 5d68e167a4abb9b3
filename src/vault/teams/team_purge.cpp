#include "vault/teams/team_purge.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "hosts/host_row.hpp"
#include "secrets/secret_store.hpp"
#include "vault/engine/team_local.hpp"

namespace zarn {
namespace {

// The secrets of one host a member of its team could read, in the order the reminders list them.
std::vector<std::string_view> reminder_kinds_of(const HostRow& h) {
  std::vector<std::string_view> kinds;
  if (h.auth_type == AuthType::password && h.has_secret) kinds.push_back("password");
  if (h.auth_type == AuthType::key && h.has_secret) kinds.push_back("passphrase");
  if (h.auth_type == AuthType::key && h.key_path && !h.key_path->empty()) kinds.push_back("key");
  if (h.has_proxy_secret) kinds.push_back("proxy");
  return kinds;
}

}  // namespace

Result<std::int64_t> secret_reminders_add(Database& db, std::string_view team_id, std::string_view email,
                                          std::int64_t created_at) {
  auto hosts = hosts_list(db);
  if (!hosts) return std::unexpected(hosts.error());
  std::int64_t added = 0;
  for (const HostRow& h : *hosts) {
    if (h.team_id != team_id) continue;
    for (std::string_view kind : reminder_kinds_of(h)) {
      // OR IGNORE: a reminder the user already has, dismissed or not, stays as it is.
      auto st = db.prepare(
          "INSERT OR IGNORE INTO secret_reminders (team_id, email, host_id, kind, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, team_id).bind(2, email).bind(3, h.id).bind(4, kind).bind(5, created_at);
      if (auto r = st->run(); !r) return std::unexpected(r.error());
      added += sqlite3_changes(db.raw());
    }
  }
  return added;
}

void team_local_purge(Guarded<Database>& db, HostSecrets& secrets, const std::filesystem::path& keys_dir,
                      std::string_view team_id) {
  // The rows first, under the lock. A failure names no host: what went of the rows stays gone,
  // and no entry or file is touched for a host that may still be listed.
  auto hosts = db.with([&](Database& d) { return team_rows_delete(d, team_id); });
  if (!hosts) return;
  // The credential store may take seconds: the database is free meanwhile.
  for (const std::string& id : *hosts) {
    // Ids that cannot name an entry or a file have none to remove.
    for (auto key : {host_secret_key(id), proxy_secret_key(id)})
      if (key) (void)secrets.remove(*key);
    if (auto file = host_key_file_path(keys_dir, id)) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
    }
  }
}

}  // namespace zarn
