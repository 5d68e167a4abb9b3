// The log viewer's list without its view: this computer's logs merged with the service's, their
// order, the host and person filters and their choices, which log is selected by itself, and who
// may delete a log.
import type { CloudLogList, CloudLogRow, LogRow } from '../api/records';
import type { TeamInfo } from '../hosts/sections';
import { UI_LOCALE } from '../i18n/tr';
import { personKey, personLabel } from './format';

export interface Choice {
  value: string;
  label: string;
}

/** A log of the viewer: a local one with the service's row of the same id, or one that is only
 * on the service (`cloudOnly`, its `cloud` "uploaded"), fetched when it is opened. */
export interface LogEntry extends LogRow {
  remote: CloudLogRow | null;
  cloudOnly: boolean;
}

/** The local logs with their service rows attached, then the service's logs this computer lacks,
 * newest first. */
export function mergeLogs(local: readonly LogRow[], cloud: CloudLogList | null): LogEntry[] {
  const remote = new Map((cloud?.logs ?? []).map((r) => [r.id, r]));
  const entries: LogEntry[] = local.map((r) => ({ ...r, remote: remote.get(r.id) ?? null, cloudOnly: false }));
  const localIds = new Set(local.map((r) => r.id));
  for (const r of remote.values()) {
    if (localIds.has(r.id)) continue;
    const { id, host, host_id, kind, started, ended, bytes, who, team_id } = r;
    entries.push({ id, host, host_id, kind, started, ended, bytes, who, team_id, cloud: 'uploaded', remote: r, cloudOnly: true });
  }
  return sortLogs(entries);
}

/** Newest start first; equal starts by id, the larger first. */
export function sortLogs<T extends Pick<LogRow, 'id' | 'started'>>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => b.started - a.started || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
}

const byLabel = (a: Choice, b: Choice) => a.label.localeCompare(b.label, UI_LOCALE);

/** Each host once, by the name its newest log gives it, sorted by name. The host the viewer
 * filters on stays a choice even without logs (named by `fallbackName`). */
export function hostChoices(rows: readonly LogRow[], current: string | null, fallbackName: (id: string) => string): Choice[] {
  const names = new Map<string, string>();
  for (const r of rows) if (!names.has(r.host_id)) names.set(r.host_id, r.host);
  if (current !== null && !names.has(current)) names.set(current, fallbackName(current));
  return [...names].map(([value, label]) => ({ value, label })).sort(byLabel);
}

/** Each person once with the label `missing` for logs that name nobody, sorted by label. */
export function personChoices(rows: readonly LogRow[], missing: string): Choice[] {
  const labels = new Map<string, string>();
  for (const r of rows) {
    const key = personKey(r.who);
    if (!labels.has(key)) labels.set(key, key === '' ? missing : personLabel(r.who));
  }
  return [...labels].map(([value, label]) => ({ value, label })).sort(byLabel);
}

export interface LogFilters {
  hostId: string | null;
  /** A person key; '' picks the logs that name nobody. */
  person: string | null;
}

export function filterLogs<T extends LogRow>(rows: readonly T[], f: LogFilters): T[] {
  return rows.filter((r) => (f.hostId === null || r.host_id === f.hostId) && (f.person === null || personKey(r.who) === f.person));
}

/** What is selected once nothing is and no search runs: the first log shown that is on this
 * computer (opening a cloud-only one downloads it). */
export function autoSelection(shown: readonly Pick<LogEntry, 'id' | 'cloudOnly'>[], selected: string | null, query: string): string | null {
  if (selected !== null || query !== '') return selected;
  return shown.find((e) => !e.cloudOnly)?.id ?? null;
}

/** A personal log always; a team's log as the service says when it lists it, else only for that
 * team's owners and admins. */
export function mayDelete(row: Pick<LogEntry, 'team_id'> & { remote?: Pick<CloudLogRow, 'can_delete'> | null }, teams: readonly TeamInfo[]): boolean {
  if (!row.team_id) return true;
  if (row.remote) return row.remote.can_delete;
  const role = teams.find((t) => t.id === row.team_id)?.role;
  return role === 'owner' || role === 'admin';
}
