// How the host list is cut into sections: the personal scope and one per team, each with its
// ungrouped hosts and its groups; who may change what; and the keyboard's walk over the rows.
import type { GroupRow, HostRow, TeamViewRow } from '../api/records';
import { editableIn, isTeamTarget, teamsStore } from '../teams/teamsStore';
import { filterActive, searchHosts, searchIndexOf } from './tags';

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
  const shown = filtering ? searchHosts(searchIndexOf(hosts), search, activeTags) : hosts;
  const teamIds = teamSectionIds(hosts, teams);
  // One pass over the hosts: by scope, then by group within it.
  const byScope = new Map<string | null, HostRow[]>();
  for (const h of shown) {
    const t = teamIdOf(h);
    const list = byScope.get(t);
    if (list) list.push(h);
    else byScope.set(t, [h]);
  }
  const scope = (teamId: string | null): ScopeBlock => {
    const own = byScope.get(teamId) ?? [];
    const ownGroups = groups.filter((g) => teamIdOf(g) === teamId);
    const byGroup = new Map<string, HostRow[]>(ownGroups.map((g) => [g.id, []]));
    const ungrouped: HostRow[] = [];
    for (const h of own) {
      const list = h.group_id ? byGroup.get(h.group_id) : undefined;
      if (list) list.push(h);
      else ungrouped.push(h);
    }
    const blocks = ownGroups
      .map((g) => ({ group: g, hosts: byGroup.get(g.id) ?? [], dropId: g.id }))
      .filter((b) => !filtering || b.hosts.length > 0);
    return {
      teamId,
      team: teams.find((t) => t.id === teamId) ?? null,
      editable: canEdit(teamId, teams),
      ungrouped: { group: null, hosts: ungrouped, dropId: teamId ? TEAM_DROP_PREFIX + teamId : '' },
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

/** One line of the drawn list; every kind has its own fixed height. */
export type SidebarRow =
  | { kind: 'heading'; key: string }
  | { kind: 'team'; key: string; scope: ScopeBlock }
  | { kind: 'group'; key: string; scope: ScopeBlock; block: GroupBlock }
  | { kind: 'ungrouped'; key: string; scope: ScopeBlock; block: GroupBlock }
  | { kind: 'host'; key: string; scope: ScopeBlock; block: GroupBlock; host: HostRow }
  | { kind: 'group-empty'; key: string; scope: ScopeBlock; block: GroupBlock }
  | { kind: 'team-empty'; key: string; scope: ScopeBlock };

/**
 * The list as one run of rows, headers and hosts alike, skipping the hosts of collapsed
 * sections. `dragged` is the host being dragged: an ungrouped section it may drop into shows
 * its heading then, even when empty.
 */
export function sidebarRows(model: SidebarModel, collapsed: ReadonlySet<string>, dragged: HostRow | null): SidebarRow[] {
  const rows: SidebarRow[] = [];
  const hasTeams = model.scopes.length > 1;
  for (const scope of model.scopes) {
    const scopeKey = scope.teamId ?? '';
    if (scope.teamId === null) {
      if (hasTeams) rows.push({ kind: 'heading', key: 'heading' });
    } else rows.push({ kind: 'team', key: `team:${scopeKey}`, scope });
    for (const block of [scope.ungrouped, ...scope.groups]) {
      const groupId = block.group?.id ?? null;
      const hostRows = (): void => {
        for (const host of block.hosts) rows.push({ kind: 'host', key: host.id, scope, block, host });
      };
      if (!block.group) {
        const foreign = dragged !== null && (teamIdOf(dragged) !== scope.teamId || (dragged.group_id ?? null) !== groupId);
        if (foreign) rows.push({ kind: 'ungrouped', key: `ungrouped:${scopeKey}`, scope, block });
        hostRows();
        continue;
      }
      rows.push({ kind: 'group', key: `group:${block.dropId}`, scope, block });
      if (collapsed.has(block.dropId)) continue;
      hostRows();
      if (block.hosts.length === 0 && !model.filtering) rows.push({ kind: 'group-empty', key: `empty:${block.dropId}`, scope, block });
    }
    if (scope.teamId !== null && scope.hostCount === 0 && scope.groups.length === 0 && !model.filtering) {
      rows.push({ kind: 'team-empty', key: `team-empty:${scopeKey}`, scope });
    }
  }
  return rows;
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
