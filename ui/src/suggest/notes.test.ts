import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { historyNote } from './notes';
import type { Suggestion } from './types';

const now = new Date(2026, 11, 18, 9, 30);
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime() / 1000;
const row = (count: number, ts: number | null, fresh: boolean): Suggestion => ({
  kind: 'history', text: 'x', hits: [], line: 'x', note: '', score: 0, count, ts, fresh,
});

describe('historyNote', () => {
  beforeEach(() => initLanguage('uk'));
  afterEach(() => initLanguage('uk'));

  it.each([
    ['fresh, run once', row(1, null, true), 'щойно'],
    ['fresh with a count; its time is not shown', row(3, at(2026, 11, 1), true), 'щойно · 3×'],
    ['run once, no time', row(1, null, false), ''],
    ['earlier today', row(2, at(2026, 11, 18, 0), false), '2× · сьогодні'],
    ['a time just after now counts as today', row(1, at(2026, 11, 18, 23), false), 'сьогодні'],
    ['late yesterday', row(1, at(2026, 11, 17, 23), false), 'вчора'],
    ['days ago', row(5, at(2026, 11, 10), false), '5× · 8 дн. тому'],
    ['59 days', row(1, at(2026, 9, 20), false), '59 дн. тому'],
  ])('%s', (_, r, note) => {
    expect(historyNote(r, now, 'uk')).toBe(note);
  });

  it('speaks the interface language', () => {
    initLanguage('en');
    expect(historyNote(row(5, at(2026, 11, 10), false), now, 'en')).toBe('5× · 8 d ago');
    expect(historyNote(row(2, at(2026, 11, 17), false), now, 'en')).toBe('2× · yesterday');
    expect(historyNote(row(1, null, true), now, 'en')).toBe('just now');
  });

  it('gives a date in the interface language from 60 days on', () => {
    const ts = at(2026, 2, 5);
    expect(historyNote(row(1, ts, false), now, 'en')).toBe(
      new Date(ts * 1000).toLocaleDateString('en', { day: 'numeric', month: 'short', year: 'numeric' }),
    );
    expect(historyNote(row(1, ts, false), now, 'en')).toMatch(/5 Mar 2026|Mar 5, 2026/);
  });
});
