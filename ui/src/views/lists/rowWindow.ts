// Which rows of a long list are in the DOM: those in view plus a margin. Rows have one height,
// or a height per row (a host list's group headers), kept as running offsets so a scroll finds
// its first row by bisection.

export interface RowWindow {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
  /** Space above the first drawn row, px. */
  before: number;
  /** Space below the last drawn row, px. */
  after: number;
}

export type RowSize = number | ((index: number) => number);

/** Offsets of every row's top, plus the total height last: n + 1 numbers. */
export function rowOffsets(count: number, size: RowSize): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + (typeof size === 'number' ? size : size(i));
  return offsets;
}

/** The last row whose top is at or above `y`. */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0 || y <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The rows to draw when the list's own top is `scrollTop` px above the viewport's top and the
 * viewport is `height` px tall, with `overscan` rows more on each side.
 */
export function rowWindow(offsets: Float64Array, scrollTop: number, height: number, overscan: number): RowWindow {
  const count = offsets.length - 1;
  const total = offsets[count] ?? 0;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const start = Math.max(0, rowAt(offsets, scrollTop) - overscan);
  const end = Math.min(count, rowAt(offsets, scrollTop + Math.max(height, 0)) + 1 + overscan);
  return { start, end, before: offsets[start], after: total - offsets[end] };
}

/** The scrollTop that brings row `index` fully into a viewport of `height` px, or null when it is. */
export function scrollToShow(offsets: Float64Array, index: number, scrollTop: number, height: number, listTop = 0): number | null {
  const count = offsets.length - 1;
  if (index < 0 || index >= count) return null;
  const top = listTop + offsets[index];
  const bottom = listTop + offsets[index + 1];
  if (top < scrollTop) return top;
  if (bottom > scrollTop + height) return bottom - height;
  return null;
}
