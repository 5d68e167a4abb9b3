// The user's answers to a connect that stopped to ask: trust a parked server key, forget a
// host's keys, answer keyboard-interactive questions, confirm a host's proxy command; and the
// list of trusted keys with the removal of one; the trusted host certificate authorities.
#include <algorithm>

#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "platform/known_folders.hpp"
#include "proxy/proxy_command.hpp"
#include "settings/device_settings.hpp"
#include "ssh/connect_error.hpp"
#include "ssh/prompts.hpp"
#include "trust/host_ca.hpp"
#include "trust/pending_host_key.hpp"

namespace zarn {
namespace {

using json = Json;

// Takes the parked key out (once, whatever happens next) and adds it to the file unless it
// waited longer than its lifetime. A key that differs from one already stored is never
// written over it.
Result<json> trust_host_key(Invocation& call) {
  auto& state = call.state<AppState>();
  const std::string& id = call.args.text("pendingId");
  auto pending = call.state<PendingHostKeys>().with([&](auto& map) {
    std::shared_ptr<const PendingHostKey> taken;
    if (auto it = map.find(id); it != map.end()) {
      taken = it->second;
      map.erase(it);
    }
    return taken;
  });
  // An offer the user left standing past its lifetime counts as gone: the key a connect met
  // long ago is not what the user is looking at now.
  const auto clock = call.states.get<PendingHostKeyClock>();
  const auto now = clock && clock->now ? clock->now() : std::chrono::steady_clock::now();
  if (!pending || now - pending->parked_at > kPendingHostKeyLifetime)
    return std::unexpected(AppError::not_found_error("запит на довіру ключу"));
  if (auto added = KnownHosts(state.known_hosts_path).add(pending->host, pending->port, pending->key); !added)
    return std::unexpected(AppError::storage_error(added.error()));
  return nullptr;
}

Result<json> forget_host_key(Invocation& call) {
  auto& state = call.state<AppState>();
  auto host = state.db.with([&](Database& db) { return host_get(db, call.args.text("hostId")); });
  if (!host) return std::unexpected(host.error());
  if (auto forgotten = KnownHosts(state.known_hosts_path).forget(host->hostname, host->port); !forgotten)
    return std::unexpected(AppError::storage_error(forgotten.error()));
  return nullptr;
}

// The trusted-keys list of the settings: every host key line, with the saved hosts that
// connect to its address and port.
Result<json> known_hosts_list(Invocation& call) {
  auto& state = call.state<AppState>();
  auto entries = KnownHosts(state.known_hosts_path).entries();
  if (!entries) return std::unexpected(AppError::storage_error(entries.error()));
  auto hosts = state.db.with([](Database& db) { return hosts_list(db); });
  if (!hosts) return std::unexpected(hosts.error());
  std::vector<KnownHostSavedHost> saved;
  saved.reserve(hosts->size());
  for (const HostRow& h : *hosts) saved.push_back({h.name, h.hostname, h.port});
  json out = json::array();
  for (const auto& row : known_host_rows(*entries, saved)) out.push_back(row.to_json());
  return out;
}

// Removes the key of one row of the list, found by the host exactly as the row shows it.
Result<json> known_host_remove(Invocation& call) {
  const KnownHosts file(call.state<AppState>().known_hosts_path);
  auto entries = file.entries();
  if (!entries) return std::unexpected(AppError::storage_error(entries.error()));
  const std::string& host = call.args.text("host");
  const auto port = call.args.unsigned_number("port");
  const std::string& fingerprint = call.args.text("fingerprint");
  const auto found = std::find_if(entries->begin(), entries->end(), [&](const KnownHostEntry& e) {
    return e.host == host && e.port == port && e.key.fingerprint() == fingerprint;
  });
  if (found == entries->end()) return std::unexpected(AppError::not_found_error("довірений ключ"));
  if (auto removed = file.remove_entry(*found); !removed)
    return std::unexpected(AppError::storage_error(removed.error()));
  return nullptr;
}

// Never fails: an answer for an unknown or finished question is dropped.
Result<json> ssh_auth_respond(Invocation& call) {
  prompt_respond(call.state<PendingPrompts>(), call.args.text("requestId"),
                 call.args.optional_texts("answers"));
  return nullptr;
}

// Marks exactly the line the user was shown: a template, address, port or user name changed
// since then gives another expansion, and the user has to look at the new one first.
Result<json> proxy_command_trust(Invocation& call) {
  auto& state = call.state<AppState>();
  const std::string& host_id = call.args.text("hostId");
  const std::string& command = call.args.text("command");
  return state.db.with([&](Database& db) -> Result<json> {
    auto host = host_get(db, host_id);
    if (!host) return std::unexpected(host.error());
    if (!host->proxy || host->proxy->type != "command")
      return std::unexpected(AppError::invalid_error("У цього хоста немає команди для підключення"));
    auto expanded = proxy_command_expand(host->proxy->command, host->hostname, host->port, host->username);
    if (!expanded) return std::unexpected(AppError::invalid_error(expanded.error()));
    if (*expanded != command)
      return std::unexpected(
          AppError::invalid_error("Команда щойно змінилась — підключіться ще раз, щоб побачити нову"));
    if (auto written = set_device_setting(db, proxy_command_trust_key(host_id, command), "1"); !written)
      return std::unexpected(written.error());
    return nullptr;
  });
}

Result<json> host_cas_list(Invocation& call) {
  auto cas = host_cas_load(call.state<AppState>().known_hosts_path);
  if (!cas) return std::unexpected(AppError::storage_error(cas.error()));
  json rows = json::array();
  for (const auto& ca : *cas) rows.push_back(host_ca_row_json(ca));
  return rows;
}

Result<json> host_ca_add(Invocation& call) {
  const std::string& key = call.args.text("key");
  if (key.size() > 16384) return std::unexpected(AppError::invalid_error("Ключ завеликий"));
  auto entry = host_ca_validate(key, call.args.text("patterns"));
  if (!entry) return std::unexpected(AppError::invalid_error(entry.error()));
  if (auto added = host_ca_append(call.state<AppState>().known_hosts_path, *entry); !added)
    return std::unexpected(AppError::storage_error(added.error()));
  return host_ca_row_json(*entry);
}

Result<json> host_ca_remove(Invocation& call) {
  const auto& path = call.state<AppState>().known_hosts_path;
  auto cas = host_cas_load(path);
  if (!cas) return std::unexpected(AppError::storage_error(cas.error()));
  const std::string& patterns = call.args.text("patterns");
  const std::string& fingerprint = call.args.text("fingerprint");
  const auto it = std::ranges::find_if(*cas, [&](const HostCaEntry& e) {
    return e.patterns == patterns && e.key.fingerprint() == fingerprint;
  });
  if (it == cas->end()) return std::unexpected(AppError::not_found_error("центр сертифікації"));
  if (auto removed = host_ca_remove_line(path, it->patterns, it->key); !removed)
    return std::unexpected(AppError::storage_error(removed.error()));
  return nullptr;
}

// The user's OpenSSH file is only read.
Result<json> host_ca_openssh(Invocation& call) {
  auto home = platform::user_home_dir();
  const auto openssh = (home ? *home / ".ssh" : std::filesystem::path(".ssh")) / "known_hosts";
  return host_ca_openssh_candidates(openssh, call.state<AppState>().known_hosts_path);
}

}  // namespace

void register_trust_commands(CommandRegistry& r) {
  r.add_sync("host_ca_add", host_ca_add);
  r.add_sync("host_ca_openssh", host_ca_openssh);
  r.add_sync("host_ca_remove", host_ca_remove);
  r.add_sync("host_cas_list", host_cas_list);
  r.add_sync("trust_host_key", trust_host_key);
  r.add_sync("forget_host_key", forget_host_key);
  r.add_sync("known_hosts_list", known_hosts_list);
  r.add_sync("known_host_remove", known_host_remove);
  r.add_sync("ssh_auth_respond", ssh_auth_respond);
  r.add_sync("proxy_command_trust", proxy_command_trust);
}

}  // namespace zarn
