import { describe, expect, it } from 'vitest';
import { rowAt, rowOffsets, rowWindow, scrollToShow } from './rowWindow';

describe('rowWindow', () => {
  it('draws the rows in view and the margin, with the rest as space', () => {
    const offsets = rowOffsets(100_000, 24);
    const cases: [number, number, number, [number, number, number, number]][] = [
      // scrollTop, height, overscan -> start, end, before, after
      [0, 240, 0, [0, 11, 0, (100_000 - 11) * 24]],
      [0, 240, 5, [0, 16, 0, (100_000 - 16) * 24]],
      [24 * 500 + 10, 240, 5, [495, 516, 495 * 24, (100_000 - 516) * 24]],
      [24 * 99_990, 240, 5, [99_985, 100_000, 99_985 * 24, 0]],
      [24 * 200_000, 240, 5, [99_994, 100_000, 99_994 * 24, 0]],
      // The list starts 50 px down the viewport: 190 px of it show.
      [-50, 240, 0, [0, 8, 0, (100_000 - 8) * 24]],
    ];
    for (const [top, height, overscan, [start, end, before, after]] of cases) {
      expect(rowWindow(offsets, top, height, overscan), `top ${top}`).toEqual({ start, end, before, after });
    }
  });

  it('keeps the total height whatever is drawn, with rows of their own heights', () => {
    const size = (i: number) => (i % 10 === 0 ? 30 : 22);
    const offsets = rowOffsets(1000, size);
    const total = offsets[1000];
    for (const top of [0, 333, 9000, total - 100]) {
      const w = rowWindow(offsets, top, 400, 3);
      let drawn = 0;
      for (let i = w.start; i < w.end; i++) drawn += size(i);
      expect(w.before + drawn + w.after).toBe(total);
      expect(offsets[w.start]).toBeLessThanOrEqual(Math.max(0, top));
    }
    expect(rowAt(offsets, 30)).toBe(1);
    expect(rowAt(offsets, 29.9)).toBe(0);
  });

  it('is empty for no rows', () => {
    expect(rowWindow(rowOffsets(0, 24), 100, 500, 10)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it('scrolls the least that shows a row whole', () => {
    const offsets = rowOffsets(100, 20);
    expect(scrollToShow(offsets, 5, 0, 200)).toBeNull();
    expect(scrollToShow(offsets, 10, 0, 200)).toBe(20);
    expect(scrollToShow(offsets, 2, 100, 200)).toBe(40);
    expect(scrollToShow(offsets, 2, 100, 200, 30)).toBe(70);
    expect(scrollToShow(offsets, 100, 0, 200)).toBeNull();
  });
});
