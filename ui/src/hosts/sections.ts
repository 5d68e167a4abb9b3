// How the host list is cut into sections: the personal scope and one per team, each with its
// ungrouped hosts and its groups; who may change what; and the keyboard's walk over the rows.
import type { GroupRow, HostRow, TeamViewRow } from '../api/records';
import { editableIn, isTeamTarget, teamsStore } from '../teams/teamsStore';
import { filterActive, hostMatches } from './tags';

/** One team of the teams view, as much of it as the host list and its neighbours read. */
export type TeamInfo = Pick<TeamViewRow, 'id' | 'name' | 'role' | 'has_key'> & Partial<Pick<TeamViewRow, 'members' | 'expires_at'>>;

/** The teams of the page's teams view (empty until a sync run has filled it). */
export function teamsView(): readonly TeamInfo[] {
  return teamsStore.getState().view.teams;
}

export function teamIdOf(item: object): string | null {
  const t = (item as { team_id?: unknown }).team_id;
  return typeof t === 'string' && t !== '' ? t : null;
}

/** A personal item, and a team item unless the user may only connect in that team; a team the
 * view does not know counts as editable. */
export function canEdit(teamId: string | null | undefined, teams: readonly TeamInfo[]): boolean {
  return editableIn(teamId, teams);
}

/** Teams one can move items into. */
export function movableTeams<T extends TeamInfo>(teams: readonly T[]): T[] {
  return teams.filter(isTeamTarget);
}

export const TEAM_DROP_PREFIX = 'team:';

export interface GroupBlock {
  /** null for the scope's ungrouped hosts. */
  group: GroupRow | null;
  hosts: HostRow[];
  /** The drop-group id of the section: the group's id, "team:" + id, or "" for personal. */
  dropId: string;
}

export interface ScopeBlock {
  teamId: string | null;
  team: TeamInfo | null;
  editable: boolean;
  ungrouped: GroupBlock;
  groups: GroupBlock[];
  hostCount: number;
}

export interface SidebarModel {
  scopes: ScopeBlock[];
  /** No hosts and no team sections: the empty card. */
  empty: boolean;
  /** No host passes the search and the filter: "Нічого не знайдено". */
  nothingFound: boolean;
  filtering: boolean;
}

function teamSectionIds(hosts: readonly HostRow[], teams: readonly TeamInfo[]): string[] {
  const ids = teams.filter((t) => t.has_key).map((t) => t.id);
  for (const h of hosts) {
    const t = teamIdOf(h);
    if (t && !ids.includes(t)) ids.push(t);
  }
  return ids;
}

export function buildSidebar(
  hosts: readonly HostRow[],
  groups: readonly GroupRow[],
  teams: readonly TeamInfo[],
  search: string,
  activeTags: readonly string[],
): SidebarModel {
  const filtering = filterActive(search, activeTags);
  const shown = hosts.filter((h) => hostMatches(h, search, activeTags));
  const teamIds = teamSectionIds(hosts, teams);
  const scope = (teamId: string | null): ScopeBlock => {
    const own = shown.filter((h) => teamIdOf(h) === teamId);
    const ownGroups = groups.filter((g) => teamIdOf(g) === teamId);
    const ids = new Set(ownGroups.map((g) => g.id));
    const blocks = ownGroups
      .map((g) => ({ group: g, hosts: own.filter((h) => h.group_id === g.id), dropId: g.id }))
      .filter((b) => !filtering || b.hosts.length > 0);
    return {
      teamId,
      team: teams.find((t) => t.id === teamId) ?? null,
      editable: canEdit(teamId, teams),
      ungrouped: {
        group: null,
        hosts: own.filter((h) => !h.group_id || !ids.has(h.group_id)),
        dropId: teamId ? TEAM_DROP_PREFIX + teamId : '',
      },
      groups: blocks,
      hostCount: own.length,
    };
  };
  const empty = hosts.length === 0 && teamIds.length === 0;
  return {
    scopes: [scope(null), ...teamIds.map(scope)],
    empty,
    nothingFound: !empty && shown.length === 0,
    filtering,
  };
}

/** The host ids in screen order, skipping sections that are collapsed (by drop-group id). */
export function rowOrder(model: SidebarModel, collapsed: ReadonlySet<string>): string[] {
  const out: string[] = [];
  for (const s of model.scopes) {
    for (const b of [s.ungrouped, ...s.groups]) if (!collapsed.has(b.dropId)) out.push(...b.hosts.map((h) => h.id));
  }
  return out;
}

/** The selection after an arrow key; with no selection either key selects the first row. */
export function nextSelection(order: readonly string[], selected: string | null, key: 'ArrowUp' | 'ArrowDown'): string | null {
  if (order.length === 0) return selected;
  const at = selected === null ? -1 : order.indexOf(selected);
  if (at < 0) return order[0];
  const next = key === 'ArrowDown' ? Math.min(at + 1, order.length - 1) : Math.max(at - 1, 0);
  return order[next];
}
