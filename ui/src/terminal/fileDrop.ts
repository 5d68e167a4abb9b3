// Files dragged from the desktop onto the window: the shell's drag-and-drop events, which box a
// drop lands in, and which terminal tabs take dropped files at all.
import { listen } from '../api/ipc';
import type { HostRow } from '../api/records';
import type { Tab } from '../stores/tabs';

export const DRAG_DROP_EVENT = 'zarn://drag-drop';

export interface Point {
  x: number;
  y: number;
}

export interface DragDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  /** In the page's CSS pixels from its top-left corner. */
  position: Point;
}

const TYPES = new Set(['enter', 'over', 'drop', 'leave']);

/** The event's payload when it has the expected shape; paths that are no text are dropped. */
export function parseDragDrop(raw: unknown): DragDrop | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.type !== 'string' || !TYPES.has(r.type)) return null;
  const paths = Array.isArray(r.paths) ? r.paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  const pos = r.position as Record<string, unknown> | null | undefined;
  const x = Number(pos?.x);
  const y = Number(pos?.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { type: r.type as DragDrop['type'], paths, position: { x, y } };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Whether the point lies in a box of non-zero size (a hidden pane's box has none). */
export function boxHolds(box: Box, p: Point): boolean {
  if (box.width <= 0 || box.height <= 0) return false;
  return p.x >= box.left && p.x < box.left + box.width && p.y >= box.top && p.y < box.top + box.height;
}

/**
 * Whether a drop at `p` lands in this element: it is shown, the point is inside its box, and
 * nothing drawn over it (a dialog) is what lies under the pointer.
 */
export function elementTakesDrop(el: HTMLElement | null, p: Point): boolean {
  if (!el || !el.isConnected) return false;
  // The shell hands over GTK's logical coordinates, which are already the page's CSS pixels:
  // no division by the device pixel ratio.
  if (!boxHolds(el.getBoundingClientRect(), p)) return false;
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  const top = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(p.x, p.y) : null;
  return top === null || el.contains(top);
}

/** Only plain SSH terminals take dropped files: no container tab, no files-only tab. */
export function acceptsFileDrops(tab: Pick<Tab, 'container' | 'filesOnly'>, host: Pick<HostRow, 'kind'> | undefined): boolean {
  return host?.kind === 'ssh' && !tab.container && !tab.filesOnly;
}

export interface DropTarget {
  /** The element a drop must land in, or null while there is none. */
  box(): HTMLElement | null;
  /** Whether drops are taken at this moment. */
  accepts(): boolean;
  /** Files are being dragged over the box (true) or no longer (false). */
  hover?(over: boolean): void;
  /** Files were dropped inside the box; at least one path. */
  drop(paths: string[]): void;
}

/** Follows the window's drag-and-drop events for one target; answers the stop. */
export function followWindowDrops(target: DropTarget): () => void {
  let over = false;
  const hover = (now: boolean) => {
    if (now === over) return;
    over = now;
    target.hover?.(now);
  };
  const stop = listen(DRAG_DROP_EVENT, (raw) => {
    const e = parseDragDrop(raw);
    if (!e) return;
    if (e.type === 'leave') return hover(false);
    const inside = target.accepts() && elementTakesDrop(target.box(), e.position);
    if (e.type !== 'drop') return hover(inside);
    hover(false);
    if (inside && e.paths.length > 0) target.drop(e.paths);
  });
  return () => {
    stop();
    hover(false);
  };
}
