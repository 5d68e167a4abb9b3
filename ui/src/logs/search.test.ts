import { beforeAll, describe, expect, it } from 'vitest';
import type { LogSearchHit } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { groupHits, highlightPieces, hitSummary, MAX_PIECES, type Mark } from './search';

beforeAll(() => initLanguage('uk'));

// The pieces as text, the marked ones in brackets.
const marked = (line: string, marks: unknown) =>
  highlightPieces(line, marks as Mark[])
    .map((p) => (p.mark ? `[${p.text}]` : p.text))
    .join('');

describe('highlighting', () => {
  it.each<[string, string, unknown, string]>([
    ['the given ranges', 'a.b axb a.b', [[0, 3], [8, 11]], '[a.b] axb [a.b]'],
    ['ranges next to each other', 'abc', [[0, 1], [1, 3]], '[a][bc]'],
    ['UTF-16 units, as the line counts them', '😀x😀', [[2, 3]], '😀[x]😀'],
    ['markup stays text', '<b>bold</b>', [[0, 3]], '[<b>]bold</b>'],
    ['no marks', 'abc', [], 'abc'],
    ['marks missing', 'abc', undefined, 'abc'],
    ['an empty range', 'abc', [[1, 1]], 'abc'],
    ['a range past the end', 'abc', [[2, 9]], 'abc'],
    ['a range back over an earlier one', 'abcdef', [[2, 4], [3, 5], [4, 6]], 'ab[cd][ef]'],
    ['ranges that are no ranges', 'abc', [[0.5, 2], ['0', '1'], null, [-1, 1], [0]], 'abc'],
  ])('%s', (_, line, marks, expected) => {
    expect(marked(line, marks)).toBe(expected);
  });

  it.each<[string, string, (i: number) => Mark]>([
    ['marks next to each other', 'a'.repeat(500), (i) => [i, i + 1]],
    ['marks with text between', 'ab'.repeat(500), (i) => [2 * i, 2 * i + 1]],
    ['marks with text between, from the other side', 'ba'.repeat(500), (i) => [2 * i + 1, 2 * i + 2]],
  ])('stops marking at the piece limit: %s', (_, line, nth) => {
    const pieces = highlightPieces(line, Array.from({ length: 400 }, (_, i) => nth(i)));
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
