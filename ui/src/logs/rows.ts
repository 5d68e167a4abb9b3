// The log text view's rows without the DOM: a log of several MiB is drawn as the rows in view
// and a margin around them, never whole.
export const ROW_HEIGHT = 18;
/** Rows drawn above and below the ones in view. */
export const OVERSCAN = 30;

export interface RowRange {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/** The rows to draw for a view `viewHeight` pixels high scrolled to `scrollTop`. */
export function rowRange(scrollTop: number, viewHeight: number, count: number): RowRange {
  const top = Math.max(0, scrollTop);
  const start = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / ROW_HEIGHT) + OVERSCAN);
  return { start: Math.min(start, end), end };
}

/** Where the view scrolls to: the end of the log, or with a focus line (counted from 1) so that
 * the line stands a third of the view below the top, never above the start. */
export function scrollTarget(count: number, viewHeight: number, focusLine: number | null): number {
  if (focusLine === null) return Math.max(0, count * ROW_HEIGHT - viewHeight);
  return Math.max(0, (focusLine - 1) * ROW_HEIGHT - Math.round(viewHeight / 3));
}
