// Debian's default fonts have no glyph for these, so the page draws its own icons instead.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['../../**/*.{ts,tsx,css}', '!../../**/*.test.*'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

describe('the page', () => {
  it.each([
    ['squared key', '\u26bf'],
    ['circled i', '\u24d8'],
    ['wastebasket', '\u{1f5d1}'],
    ['busts in silhouette', '\u{1f465}'],
    ['two joined squares', '\u29c9'],
  ])('shows no %s glyph', (_, glyph) => {
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    expect(Object.entries(sources).filter(([, text]) => text.includes(glyph)).map(([path]) => path)).toEqual([]);
  });
});
