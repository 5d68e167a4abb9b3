/*
 * Both checks allow an item without a team at once; otherwise they load the view anew and look the
 * team up, refusing the "connect" role, while a team missing from the view is refused only for
 * secrets.
 */
#include "hosts/team_rules.hpp"

#include "hosts/teams_view.hpp"

namespace zarn {

std::optional<std::string> team_write_denied(Database& db, const std::optional<std::string>& team_id) {
  if (!team_id) return std::nullopt;
  const TeamsView view = teams_view_load(db);
  const TeamView* team = teams_view_find(view, *team_id);
  if (!team || team->role != "connect") return std::nullopt;
  return std::string("У команді «") + (team->name.empty() ? std::string("команда") : team->name) +
         "» у вас роль «Лише підключення» — змінювати не можна";
}

bool team_secret_denied(Database& db, const std::optional<std::string>& team_id) {
  if (!team_id) return false;
  const TeamsView view = teams_view_load(db);
  const TeamView* team = teams_view_find(view, *team_id);
  return !team || team->role == "connect";
}

}  // namespace zarn
