// The file panel's own rules: its display order, its transfer rows and the time a save is shown with.
import type { SftpEntry } from '../../api/records';

export type SortKey = 'name' | 'size' | 'mtime';

export interface SortOrder {
  key: SortKey;
  descending: boolean;
}

export const FIRST_SORT: SortOrder = { key: 'name', descending: false };

const names = new Intl.Collator('uk', { numeric: true });

function compareBy(key: SortKey, a: SftpEntry, b: SftpEntry): number {
  if (key === 'size') return a.size - b.size;
  if (key === 'mtime') return (a.mtime ?? 0) - (b.mtime ?? 0);
  return names.compare(a.name, b.name);
}

/** Folders first, then by the chosen column; entries that compare equal keep the listing order. */
export function sortForDisplay(entries: readonly SftpEntry[], order: SortOrder): SftpEntry[] {
  const group = (e: SftpEntry) => (e.kind === 'dir' ? 0 : 1);
  const sign = order.descending ? -1 : 1;
  return [...entries].sort((a, b) => group(a) - group(b) || sign * compareBy(order.key, a, b));
}

/**
 * `sortForDisplay` of a listing that grew by `added`, from the order of what it held before:
 * only the added entries are sorted, then merged in, an earlier entry first where two compare
 * equal, so the result is the same as sorting the whole.
 */
export function sortGrown(before: readonly SftpEntry[], added: readonly SftpEntry[], order: SortOrder): SftpEntry[] {
  const more = sortForDisplay(added, order);
  const group = (e: SftpEntry) => (e.kind === 'dir' ? 0 : 1);
  const sign = order.descending ? -1 : 1;
  const out: SftpEntry[] = new Array(before.length + more.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < before.length && j < more.length) {
    const a = before[i];
    const b = more[j];
    out[k++] = (group(b) - group(a) || sign * compareBy(order.key, b, a)) < 0 ? more[j++] : before[i++];
  }
  while (i < before.length) out[k++] = before[i++];
  while (j < more.length) out[k++] = more[j++];
  return out;
}

/** Pages of a listing that came within this long of each other are shown together. */
export const PAGE_SHOW_MS = 200;

/** A click on a column's header: the same column turns round, another starts ascending. */
export function nextSort(order: SortOrder, key: SortKey): SortOrder {
  return order.key === key ? { key, descending: !order.descending } : { key, descending: false };
}

/** A finished row leaves the list after this long. */
export const DONE_ROW_MS = 4000;

/** A progress report of a transfer's channel, or null when it is none. */
export function progressOf(message: unknown): { done: number; total: number } | null {
  if (!message || typeof message !== 'object') return null;
  const { done, total } = message as Record<string, unknown>;
  return typeof done === 'number' && typeof total === 'number' ? { done, total } : null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Hours and minutes of a moment (ms since the epoch) on this computer's clock, as HH:MM. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
