// A saved host as the `hosts` table holds it, and the store operations on whole rows. The
// caller holds the database mutex for every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "hosts/host_types.hpp"
#include "util/secret_text.hpp"

namespace zarn {

class ManagedStates;

// Both readers of whole rows select exactly these columns, in this order.
inline constexpr const char* HOST_COLUMNS =
    "id, name, hostname, port, username, group_id, color, auth_type, key_path, has_secret, "
    "created_at, jump_host_id, kind, serial, agent_forward, team_id, prod, sort_order, os, tags, "
    "startup, env, proxy, has_proxy_secret, notes, theme_id, compress, attach, sftp_only, "
    "cert_path, ai, ai_seen";

struct HostRow {
  std::string id;
  std::string name;
  std::string hostname;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> group_id;
  std::string color;
  AuthType auth_type = AuthType::password;
  std::optional<std::string> key_path;
  bool has_secret = false;
  std::int64_t created_at = 0;
  std::optional<std::string> jump_host_id;
  HostKind kind = HostKind::ssh;
  std::optional<SerialConfig> serial;
  bool agent_forward = false;
  std::optional<std::string> team_id;
  bool prod = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> os;
  std::vector<std::string> tags;
  std::optional<std::string> startup;
  std::vector<EnvVar> env;
  std::optional<HostProxy> proxy;
  bool has_proxy_secret = false;
  std::optional<std::string> notes;
  std::optional<std::string> theme_id;
  bool compress = false;
  std::optional<std::string> attach;
  bool sftp_only = false;
  std::optional<std::string> cert_path;
  std::optional<HostAi> ai;
  std::optional<AiSeen> ai_seen;
};

// Maps one row that selected HOST_COLUMNS; a malformed required or integer column fails it.
Result<HostRow> host_from_row(const Statement& row);
// not_found "хост" for an unknown id.
Result<HostRow> host_get(Database& db, std::string_view id);
// Manual positions first (ascending), then the rest; each run by name ignoring ASCII case.
Result<std::vector<HostRow>> hosts_list(Database& db);
// `limit` hosts of that order from the `offset`th on.
Result<std::vector<HostRow>> hosts_list_page(Database& db, std::int64_t offset, std::int64_t limit);
Result<void> host_set_has_secret(Database& db, std::string_view id, bool flag);
Result<void> host_set_has_proxy_secret(Database& db, std::string_view id, bool flag);
// The host's os key, NULL when none; an unknown id changes nothing and is no error.
Result<void> host_set_os(Database& db, std::string_view id, const std::optional<std::string>& os);
// Sets (or with none clears) the host's jump host; setting one also drops its own proxy, which a
// jump host replaces.
Result<void> host_set_jump_host(Database& db, std::string_view id, const std::optional<std::string>& jump_id);
// Closes the open team reminders of `kind` for the host, in every team.
Result<void> reminders_done_for_host(Database& db, std::string_view id, std::string_view kind,
                                     std::int64_t now);

// The 32 keys in column order, every optional one present (null when absent).
ordered_json host_row_serialize(const HostRow& h);

}  // namespace zarn
