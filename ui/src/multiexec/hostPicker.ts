// The host picker of a run on several hosts without views: which hosts are offered, the
// search, the tag chips, the sections and how a set of hosts is ticked or unticked at once.
import type { GroupRow, HostRow } from '../api/records';
import { teamIdOf, type TeamInfo } from '../hosts/sections';
import { hostMatches, tagStats, type TagCount } from '../hosts/tags';

/** Only SSH hosts can run a command without a terminal. */
export function sshHosts(hosts: readonly HostRow[]): HostRow[] {
  return hosts.filter((h) => h.kind === 'ssh');
}

/** The preselected ids that name SSH hosts, in the given order, each once. */
export function initialSelection(hostIds: readonly string[], ssh: readonly HostRow[]): string[] {
  const known = new Set(ssh.map((h) => h.id));
  return [...new Set(hostIds)].filter((id) => known.has(id));
}

export function filterHosts(ssh: readonly HostRow[], search: string): HostRow[] {
  return ssh.filter((h) => hostMatches(h, search));
}

export interface TagChip extends TagCount {
  /** The SSH hosts bearing the tag. */
  ids: string[];
}

/** Every tag among all SSH hosts, most used first, then by name. */
export function tagChips(ssh: readonly HostRow[]): TagChip[] {
  return tagStats(ssh).map((s) => ({ ...s, ids: ssh.filter((h) => (h.tags ?? []).includes(s.tag)).map((h) => h.id) }));
}

// Sets, not list scans: "Вибрати всі" over thousands of hosts stays linear.
export const allSelected = (selection: readonly string[] | ReadonlySet<string>, ids: readonly string[]) => {
  const chosen = selection instanceof Set ? selection : new Set(selection as readonly string[]);
  return ids.length > 0 && ids.every((id) => chosen.has(id));
};

/** Unticks the set when all of it is ticked, otherwise ticks the rest of it (appended in order). */
export function toggleHosts(selection: readonly string[], ids: readonly string[]): string[] {
  const chosen = new Set(selection);
  if (allSelected(chosen, ids)) {
    const dropped = new Set(ids);
    return selection.filter((id) => !dropped.has(id));
  }
  return [...selection, ...ids.filter((id) => !chosen.has(id))];
}

export interface PickerSection {
  /** null for hosts without a known group. */
  group: GroupRow | null;
  title: string;
  hosts: HostRow[];
}

/** "Без групи" first, then the groups in list order; sections without shown hosts are left out.
 * `ungroupedTitle` is passed translated. */
export function pickerSections(
  shown: readonly HostRow[],
  groups: readonly GroupRow[],
  teams: readonly TeamInfo[],
  ungroupedTitle: string,
): PickerSection[] {
  const known = new Set(groups.map((g) => g.id));
  const sections: PickerSection[] = [
    { group: null, title: ungroupedTitle, hosts: shown.filter((h) => !h.group_id || !known.has(h.group_id)) },
  ];
  for (const g of groups) {
    const team = teams.find((t) => t.id === teamIdOf(g));
    sections.push({ group: g, title: team ? `${g.name} · ${team.name}` : g.name, hosts: shown.filter((h) => h.group_id === g.id) });
  }
  return sections.filter((s) => s.hosts.length > 0);
}

/** The name of the host's team, for team hosts the view knows. */
export function teamNameOf(host: HostRow, teams: readonly TeamInfo[]): string | null {
  const id = teamIdOf(host);
  return id ? (teams.find((t) => t.id === id)?.name ?? null) : null;
}
