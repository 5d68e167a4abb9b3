// Two small page stores of the host list: the active tag filter, shared by the filter bar and
// the rows' tag buttons, and the state of a host being dragged. Neither survives a reload.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import type { HostRow } from '../api/records';

export interface TagFilterState {
  active: string[];
  toggle: (tag: string) => void;
  clear: () => void;
}

export const tagFilterStore = createStore<TagFilterState>()((set, get) => ({
  active: [],
  toggle: (tag) => {
    const active = get().active;
    set({ active: active.includes(tag) ? active.filter((t) => t !== tag) : [...active, tag] });
  },
  clear: () => set({ active: [] }),
}));

export function useTagFilter<T>(selector: (s: TagFilterState) => T): T {
  return useStore(tagFilterStore, selector);
}

export interface DragState {
  host: HostRow | null;
  x: number;
  y: number;
  /** The drop-group id under the pointer. */
  over: string | null;
  overHost: { id: string; after: boolean } | null;
}

export const dragStore = createStore<DragState>()(() => ({ host: null, x: 0, y: 0, over: null, overHost: null }));

export function useDrag<T>(selector: (s: DragState) => T): T {
  return useStore(dragStore, selector);
}

let justEnded = false;

export function markDragEnded(): void {
  justEnded = true;
  // A release off the row produces no click there; the flag must not eat a later one.
  setTimeout(() => (justEnded = false), 0);
}

/** Whether a drag has just ended; reading it clears it, so only the release's own click is eaten. */
export function takeDragEnded(): boolean {
  const was = justEnded;
  justEnded = false;
  return was;
}
