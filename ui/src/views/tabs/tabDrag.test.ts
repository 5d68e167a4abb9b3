import { describe, expect, it } from 'vitest';
import { clampDragLeft, dragTargetIndex, type Slot } from './tabDrag';

// Three tabs of 150 px with 2 px between them: centres at 75, 227 and 379.
const slots: Slot[] = [0, 152, 304].map((left) => ({ left, width: 150 }));

describe('dragTargetIndex', () => {
  it.each([
    ['the first tab moved 10 px stays', 0, 10, 0],
    ['its right edge just short of the next centre', 0, 76, 0],
    ['its right edge past the next centre', 0, 78, 1],
    ['past both centres', 0, 230, 2],
    ['the last tab with its left edge still right of the middle centre', 2, 228, 2],
    ['its left edge left of the middle centre', 2, 226, 1],
    ['the middle tab back left of the first centre', 1, 74, 0],
  ])('%s', (_, current, left, want) => {
    expect(dragTargetIndex(slots, current, left)).toBe(want);
  });
});

describe('clampDragLeft', () => {
  it('keeps the tab between the first left edge and the last right edge', () => {
    expect(clampDragLeft(slots, 1, -40)).toBe(0);
    expect(clampDragLeft(slots, 1, 999)).toBe(304);
    expect(clampDragLeft(slots, 1, 100)).toBe(100);
  });
});
