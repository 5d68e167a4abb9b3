import { describe, expect, it } from 'vitest';
import { PLACEHOLDER_ROWS } from './placeholderRows';
import { PLAIN_ROWS } from './plainRows';
import { TEXT_PATTERNS, TEXT_TABLE } from './textTable';

const placeholders = (text: string) => [...text.matchAll(/\{(\d)\}/g)].map((m) => Number(m[1]));
const firstSeen = (numbers: number[]) => [...new Set(numbers)];

describe('text table', () => {
  it('has unique trimmed keys, and every placeholder row numbered in order on both sides', () => {
    const rows = [...PLAIN_ROWS, ...PLACEHOLDER_ROWS];
    expect(TEXT_TABLE.size).toBe(rows.length);
    expect(PLACEHOLDER_ROWS).toHaveLength(501);
    expect(TEXT_PATTERNS).toHaveLength(501);
    const problems: string[] = [];
    for (const [key, english] of rows) {
      if (key !== key.trim() || key === '') problems.push(`untrimmed key: ${JSON.stringify(key)}`);
      const uk = placeholders(key);
      const en = placeholders(english);
      const ordered = firstSeen(uk).every((n, i) => n === i);
      if (!ordered) problems.push(`placeholders out of order: ${key}`);
      if (firstSeen(en).join() !== firstSeen(uk).join()) problems.push(`placeholders differ: ${key} → ${english}`);
      if ((uk.length > 0) !== PLACEHOLDER_ROWS.some(([k]) => k === key)) problems.push(`row in the wrong list: ${key}`);
    }
    expect(problems).toEqual([]);
  });

  it('tries patterns longest fixed text first, equal lengths in table order', () => {
    const order = new Map(PLACEHOLDER_ROWS.map(([key], i) => [key, i]));
    for (let i = 1; i < TEXT_PATTERNS.length; i++) {
      const [a, b] = [TEXT_PATTERNS[i - 1], TEXT_PATTERNS[i]];
      expect(a.fixedLength >= b.fixedLength).toBe(true);
      if (a.fixedLength === b.fixedLength) expect(order.get(a.key)! < order.get(b.key)!).toBe(true);
    }
    expect(TEXT_PATTERNS.slice(-2).map((p) => p.key)).toEqual(['{0} с', '«{0}»']);
  });
});
