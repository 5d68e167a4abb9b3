import { beforeAll, describe, expect, it } from 'vitest';
import type { LogSearchHit } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { groupHits, highlightPattern, highlightPieces, hitSummary, MAX_PIECES } from './search';

beforeAll(() => initLanguage('uk'));

// The pieces as text, the marked ones in brackets.
const marked = (line: string, query: string, regex = false, caseSensitive = false) =>
  highlightPieces(line, highlightPattern(query, regex, caseSensitive))
    .map((p) => (p.mark ? `[${p.text}]` : p.text))
    .join('');

describe('highlighting', () => {
  it.each<[string, string, string, boolean, boolean, string]>([
    ['plain text matches literally', 'a.b axb a.b', 'a.b', false, false, '[a.b] axb [a.b]'],
    ['a regular expression', 'a.b axb', 'a.b', true, false, '[a.b] [axb]'],
    ['a bracket as plain text', 'f(x) (', '(', false, false, 'f[(]x) [(]'],
    ['every special character as plain text', 'x.*+?^${}()|[]\\y', '.*+?^${}()|[]\\', false, false, 'x[.*+?^${}()|[]\\]y'],
    ['case ignored', 'Error error ERROR', 'error', false, false, '[Error] [error] [ERROR]'],
    ['case ignored in Cyrillic', 'Помилка ПОМИЛКА', 'помилка', false, false, '[Помилка] [ПОМИЛКА]'],
    ['case kept with Aa', 'Error error', 'error', false, true, 'Error [error]'],
    ['empty matches skipped', 'abc', 'x*', true, false, 'abc'],
    ['empty matches around real ones', 'axxb', 'x*', true, false, 'a[xx]b'],
    ['a pattern the browser refuses marks nothing', 'a(b', '(', true, false, 'a(b'],
    ['no query marks nothing', 'abc', '', false, false, 'abc'],
    ['empty matches step over a character outside the first plane whole', '😀x😀', 'x*', true, false, '😀[x]😀'],
    ['markup stays text', '<b>bold</b>', '<b>', false, false, '[<b>]bold</b>'],
  ])('%s', (_, line, query, regex, caseSensitive, expected) => {
    expect(marked(line, query, regex, caseSensitive)).toBe(expected);
  });

  it.each<[string, string, string]>([
    ['matches next to each other', 'a'.repeat(500), 'a'],
    ['matches with text between', 'ab'.repeat(500), 'a'],
    ['matches with text between, from the other side', 'ba'.repeat(500), 'a'],
  ])('stops marking at the piece limit: %s', (_, line, query) => {
    const pieces = highlightPieces(line, highlightPattern(query, false, true));
    expect(pieces.length).toBeLessThanOrEqual(MAX_PIECES);
    expect(pieces.length).toBeGreaterThanOrEqual(MAX_PIECES - 1);
    expect(pieces.map((p) => p.text).join('')).toBe(line);
    expect(pieces[pieces.length - 1].mark).toBe(false);
    expect(pieces[pieces.length - 1].text.length).toBeGreaterThan(1);
  });
});

describe('hits', () => {
  const hit = (id: string, line: number): LogSearchHit => ({ id, host: `host-${id}`, started: Number(id), line, text: `line ${line}` });

  it('groups by log in the order the logs first appear, at most 50 each', () => {
    const hits = [hit('2', 1), hit('1', 4), hit('2', 9), ...Array.from({ length: 60 }, (_, i) => hit('3', i + 1))];
    const groups = groupHits(hits, null);
    expect(groups.map((g) => [g.id, g.host, g.hits.map((h) => h.line).slice(0, 3), g.hits.length])).toEqual([
      ['2', 'host-2', [1, 9], 2],
      ['1', 'host-1', [4], 1],
      ['3', 'host-3', [1, 2, 3], 50],
    ]);
    expect(groupHits(hits, new Set(['1'])).map((g) => g.id)).toEqual(['1']);
  });

  it.each<[number, string]>([
    [0, 'Нічого не знайдено'],
    [1, 'Збігів: 1'],
    [499, 'Збігів: 499'],
    [500, 'Понад 500 збігів — уточніть запит'],
  ])('%i hits: %s', (count, text) => {
    expect(hitSummary(count)).toBe(text);
  });
});
