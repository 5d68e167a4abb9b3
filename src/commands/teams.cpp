// The teams view as the page reads it, and moving a host, a group or a snippet between the
// personal data and the teams.
#include <algorithm>

#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "hosts/team_rules.hpp"
#include "hosts/teams_view.hpp"
#include "lock/app_lock.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/teams/team_upkeep.hpp"

namespace zarn {
namespace {

constexpr const char* kSerialStaysHere =
    "Serial-порт живе лише на цьому ПК — його не можна передати в команду";

Result<Json> teams_view_command(Invocation& call) {
  const TeamsView view = call.state<AppState>().db.with([](Database& db) { return teams_view_load(db); });
  std::string text;
  text.reserve(128);
  teams_view_to_json(view, text);
  return Json::parse(text);
}

// The team an item belongs to now; none for a personal one and for a group or snippet that is
// not there.
Result<std::optional<std::string>> move_current_team(Database& db, const std::string& kind,
                                                     const std::string& id) {
  if (kind == "host") {
    auto host = host_get(db, id);
    if (!host) return std::unexpected(host.error());
    return host->team_id;
  }
  if (kind == "group") {
    auto team = group_team_id(db, id);
    if (!team) return std::unexpected(team.error());
    return team->value_or(std::nullopt);
  }
  if (kind == "snippet") {
    auto snippets = snippets_list(db);
    if (!snippets) return std::unexpected(snippets.error());
    for (const SnippetRow& s : *snippets)
      if (s.id == id) return s.team_id;
  }
  return std::optional<std::string>{};
}

// A serial host never leaves this computer, neither alone nor inside its group.
Result<bool> move_group_holds_serial(Database& db, const std::string& group_id) {
  auto st = db.prepare("SELECT 1 FROM hosts WHERE group_id = ?1 AND kind = 'serial' LIMIT 1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, group_id);
  return st->step();
}

Result<void> move_item_to_team(Database& db, const std::string& kind, const std::string& id,
                               const std::optional<std::string>& team_id) {
  if (team_id) {
    const TeamsView view = teams_view_load(db);
    if (std::none_of(view.teams.begin(), view.teams.end(),
                     [&](const TeamView& t) { return t.id == *team_id && t.has_key; }))
      return std::unexpected(
          AppError::invalid_error("Немає доступу до цієї команди (або ключ ще не видано)"));
  }
  auto current = move_current_team(db, kind, id);
  if (!current) return std::unexpected(current.error());
  if (auto denied = team_write_denied(db, *current)) return std::unexpected(AppError::invalid_error(*denied));
  if (auto denied = team_write_denied(db, team_id)) return std::unexpected(AppError::invalid_error(*denied));
  if (kind == "snippet") return snippet_set_team(db, id, team_id);
  if (kind == "group") {
    if (team_id) {
      auto serial = move_group_holds_serial(db, id);
      if (!serial) return std::unexpected(serial.error());
      if (*serial) return std::unexpected(AppError::invalid_error(kSerialStaysHere));
    }
    return group_set_team(db, id, team_id);
  }
  if (kind == "host") {
    auto host = host_get(db, id);
    if (!host) return std::unexpected(host.error());
    if (team_id && host->kind == HostKind::serial)
      return std::unexpected(AppError::invalid_error(kSerialStaysHere));
    return host_set_team(db, id, team_id);
  }
  return std::unexpected(AppError::invalid_error("невідомий тип"));
}

// The lock test comes before the body (the row refuses while locked); the database stays held
// from the key check to the last update, so nothing read can change in between.
Result<Json> move_to_team(Invocation& call) {
  const std::string& kind = call.args.text("kind");
  const std::string& id = call.args.text("id");
  const auto team_id = call.args.optional_text("teamId");
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  auto moved = call.state<AppState>().db.with([&](Database& db) {
    const LockStatusHold hold(db, now);
    return move_item_to_team(db, kind, id, team_id);
  });
  if (!moved) return error_of(moved);
  return nullptr;
}

// Only an owner or admin of the team, per this device's view, may trust a member's new key.
Result<Json> team_member_key_confirm(Invocation& call) {
  const std::string& team_id = call.args.text("teamId");
  const std::string& email = call.args.text("email");
  auto confirmed = call.state<AppState>().db.with([&](Database& db) -> Result<void> {
    const TeamsView view = teams_view_load(db);
    const TeamView* team = teams_view_find(view, team_id);
    if (!team || (team->role != "owner" && team->role != "admin"))
      return std::unexpected(AppError::invalid_error(
          std::string("У команді «") + (team && !team->name.empty() ? team->name : std::string("команда")) +
          "» підтвердити ключ учасника може лише власник або адміністратор"));
    return team_member_key_pin_confirm(db, team_id, email);
  });
  if (!confirmed) return error_of(confirmed);
  return nullptr;
}

}  // namespace

void register_team_view_commands(CommandRegistry& r) {
  r.add_sync("teams_view", teams_view_command);
  r.add_async("move_to_team", on_blocking_pool(move_to_team));
  r.add_sync("team_member_key_confirm", team_member_key_confirm);
}

}  // namespace zarn
