// The user's answers to a connect that stopped to ask: trust a parked server key, forget a
// host's keys, answer keyboard-interactive questions, confirm a host's proxy command.
#include "app/device_settings.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "hosts/host_row.hpp"
#include "proxy/proxy_command.hpp"
#include "ssh/pending_host_key.hpp"
#include "ssh/prompts.hpp"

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

// Never fails: an answer for an unknown or finished question is dropped.
Result<json> ssh_auth_respond(Invocation& call) {
  auto& state = call.state<AppState>();
  prompt_respond(*state.pending_prompts, call.args.text("requestId"),
                 call.args.optional_texts("answers"));
  return nullptr;
}

// Marks exactly the line the user was shown: a template, address, port or user name changed
// since then gives another expansion, and the user has to look at the new one first.
Result<json> proxy_command_trust(Invocation& call) {
  if (APP_LOCKED) return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  auto& state = call.state<AppState>();
  const std::string& host_id = call.args.text("hostId");
  const std::string& command = call.args.text("command");
  return state.db.with([&](Database& db) -> Result<json> {
    auto host = host_get(db, host_id);
    if (!host) return std::unexpected(host.error());
    if (!host->proxy || host->proxy->type != "command")
      return std::unexpected(AppError::invalid_error("У цього хоста немає команди для підключення"));
    auto expanded =
        proxy_command_expand(host->proxy->command, host->hostname, host->port, host->username);
    if (!expanded) return std::unexpected(AppError::invalid_error(expanded.error()));
    if (*expanded != command)
      return std::unexpected(AppError::invalid_error(
          "Команда щойно змінилась — підключіться ще раз, щоб побачити нову"));
    if (auto written = set_device_setting(db, proxy_command_trust_key(host_id, command), "1");
        !written)
      return std::unexpected(written.error());
    return nullptr;
  });
}

}  // namespace

void register_trust_commands(CommandRegistry& r) {
  r.add_sync("trust_host_key", Mode::inline_body, {{"pendingId", ArgKind::text}}, {StateKind::app},
             trust_host_key);
  r.add_sync("forget_host_key", Mode::inline_body, {{"hostId", ArgKind::text}}, {StateKind::app},
             forget_host_key);
  r.add_sync("ssh_auth_respond", Mode::inline_body,
             {{"requestId", ArgKind::text}, {"answers", ArgKind::optional_text_list}},
             {StateKind::app}, ssh_auth_respond);
  r.add_sync("proxy_command_trust", Mode::inline_body,
             {{"hostId", ArgKind::text}, {"command", ArgKind::text}}, {StateKind::app},
             proxy_command_trust);
}

}  // namespace zarn
