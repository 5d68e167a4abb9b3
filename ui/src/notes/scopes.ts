// The scopes notes and variables are shown in: personal, the teams one can move items into,
// then every other team that owns an item.
import { movableTeams, type TeamInfo } from '../hosts/sections';
import { tr } from '../i18n/tr';

export interface ItemScope {
  /** null: personal. */
  team: string | null;
  name: string;
  editable: boolean;
}

export function teamName(team: string, teams: readonly TeamInfo[]): string {
  return teams.find((t) => t.id === team)?.name || tr('Команда (без назви)');
}

export function itemScopes(teams: readonly TeamInfo[], items: readonly { team_id: string | null }[]): ItemScope[] {
  const scopes: ItemScope[] = [{ team: null, name: tr('Особисті'), editable: true }];
  for (const t of movableTeams(teams)) scopes.push({ team: t.id, name: teamName(t.id, teams), editable: true });
  for (const item of items) {
    const team = item.team_id;
    if (team && !scopes.some((s) => s.team === team)) scopes.push({ team, name: teamName(team, teams), editable: false });
  }
  return scopes;
}
