// The user's decisions about server keys: trust a parked key, forget a host's keys.
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "hosts/host_row.hpp"
#include "ssh/pending_host_key.hpp"

namespace zarn {
namespace {

using json = Json;

// Takes the parked key out (once, whatever happens next) and adds it to the file. A key that
// differs from one already stored is never written over it.
Result<json> trust_host_key(Invocation& call) {
  auto& state = call.state<AppState>();
  const std::string& id = call.args.text("pendingId");
  auto pending = state.pending_host_keys.with([&](auto& map) {
    std::shared_ptr<const PendingHostKey> taken;
    if (auto it = map.find(id); it != map.end()) {
      taken = it->second;
      map.erase(it);
    }
    return taken;
  });
  if (!pending) return std::unexpected(AppError::not_found_error("запит на довіру ключу"));
  if (auto added = KnownHosts(state.known_hosts_path).add(pending->host, pending->port, pending->key);
      !added)
    return std::unexpected(AppError::storage_error(added.error()));
  return nullptr;
}

Result<json> forget_host_key(Invocation& call) {
  // Changing the trust store while locked would let anyone at the computer drop a host's
  // known key and accept a new one.
  if (APP_LOCKED) return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  auto& state = call.state<AppState>();
  auto host = state.db.with([&](Database& db) { return host_get(db, call.args.text("hostId")); });
  if (!host) return std::unexpected(host.error());
  if (auto forgotten = KnownHosts(state.known_hosts_path).forget(host->hostname, host->port);
      !forgotten)
    return std::unexpected(AppError::storage_error(forgotten.error()));
  return nullptr;
}

}  // namespace

void register_trust_commands(CommandRegistry& r) {
  r.add_sync("trust_host_key", Mode::inline_body, {{"pendingId", ArgKind::text}}, {StateKind::app},
             trust_host_key);
  r.add_sync("forget_host_key", Mode::inline_body, {{"hostId", ArgKind::text}}, {StateKind::app},
             forget_host_key);
}

}  // namespace zarn
