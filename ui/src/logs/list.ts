// The log viewer's list without its view: the order of the logs, the host and person filters
// and their choices, which log is selected by itself, and who may delete a log.
import type { LogRow } from '../api/records';
import type { TeamInfo } from '../hosts/sections';
import { UI_LOCALE } from '../i18n/tr';
import { personKey, personLabel } from './format';

export interface Choice {
  value: string;
  label: string;
}

/** Newest start first; equal starts by id, the larger first. */
export function sortLogs(rows: readonly LogRow[]): LogRow[] {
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

export function filterLogs(rows: readonly LogRow[], f: LogFilters): LogRow[] {
  return rows.filter((r) => (f.hostId === null || r.host_id === f.hostId) && (f.person === null || personKey(r.who) === f.person));
}

/** What is selected once nothing is and no search runs: the first log shown. */
export function autoSelection(shown: readonly LogRow[], selected: string | null, query: string): string | null {
  if (selected !== null || query !== '') return selected;
  return shown[0]?.id ?? null;
}

/** A personal log always; a team's log only for that team's owners and admins. */
export function mayDelete(row: Pick<LogRow, 'team_id'>, teams: readonly TeamInfo[]): boolean {
  if (!row.team_id) return true;
  const role = teams.find((t) => t.id === row.team_id)?.role;
  return role === 'owner' || role === 'admin';
}
