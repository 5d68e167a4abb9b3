import { describe, expect, it } from 'vitest';
import { rowRange, scrollTarget } from './rows';

describe('virtual rows', () => {
  it.each<[string, number, number, number, [number, number]]>([
    ['the top of a long log', 0, 360, 200000, [0, 50]],
    ['scrolled into the middle', 18 * 1000, 360, 200000, [970, 1050]],
    ['between two rows', 18 * 1000 + 9, 360, 200000, [970, 1051]],
    ['the end', 18 * 199980, 360, 200000, [199950, 200000]],
    ['a short log', 0, 360, 5, [0, 5]],
    ['an empty log', 0, 360, 0, [0, 0]],
    ['a view not laid out yet', 0, 0, 1000, [0, 30]],
    ['scrolled past the end (an old offset after a shorter text)', 18 * 5000, 360, 100, [100, 100]],
    ['an elastic overscroll above the top', -40, 360, 1000, [0, 50]],
  ])('%s', (_, top, height, count, [start, end]) => {
    expect(rowRange(top, height, count)).toEqual({ start, end });
  });

  it.each<[string, number, number, number | null, number]>([
    ['to the end', 1000, 360, null, 18 * 1000 - 360],
    ['a log shorter than the view stays at the top', 5, 360, null, 0],
    ['the focus line a third of the view below the top', 1000, 360, 501, 18 * 500 - 120],
    ['line 1 at the top', 1000, 360, 1, 0],
    ['a line near the start never above it', 1000, 360, 3, 0],
  ])('scrolls %s', (_, count, height, line, top) => {
    expect(scrollTarget(count, height, line)).toBe(top);
  });
});
