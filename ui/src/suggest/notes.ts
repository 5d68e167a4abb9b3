// The note of a history row: whether this tab ran it, how often it was run and how long ago.
import { tr } from '../i18n/tr';
import type { Suggestion } from './types';

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Calendar days in local time from `then` to `now`; rounded, since a day across a clock change
 * is not 24 hours long. */
function daysBetween(then: Date, now: Date): number {
  return Math.round((startOfDay(now) - startOfDay(then)) / 86_400_000);
}

export function historyNote(row: Suggestion, now: Date, language: string): string {
  const parts: string[] = [];
  if (row.fresh) parts.push(tr('щойно'));
  if (row.count !== undefined && row.count > 1) parts.push(`${row.count}×`);
  if (!row.fresh && row.ts !== undefined && row.ts !== null) {
    const then = new Date(row.ts * 1000);
    const days = daysBetween(then, now);
    if (days <= 0) parts.push(tr('сьогодні'));
    else if (days === 1) parts.push(tr('вчора'));
    else if (days < 60) parts.push(tr('{0} дн. тому', days));
    else parts.push(then.toLocaleDateString(language, { day: 'numeric', month: 'short', year: 'numeric' }));
  }
  return parts.join(' · ');
}
