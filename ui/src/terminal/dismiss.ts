// Closing a small panel that hangs off a button or chip: a mouse press outside it, or Escape.
import { useEffect, useRef, type RefObject } from 'react';

export interface DismissOptions {
  /** What a press must fall outside of to close; looked up at each press. */
  inside: () => Node | null | undefined;
  close: () => void;
  /** Escape closes as well. */
  escape?: boolean;
  /**
   * Listen before the page's own handlers: a press on the terminal, which keeps its events to
   * itself, then closes too. Escape is then taken on the window, where the escape stack takes it.
   */
  capture?: boolean;
}

/** While `active`, calls `close` on a press outside `inside()` and, with `escape`, on Escape. */
export function useDismissOutside(active: boolean, { inside, close, escape = false, capture = false }: DismissOptions): void {
  // The latest callbacks, so a new render's closures do not re-register the listeners.
  const latest = useRef({ inside, close });
  latest.current = { inside, close };
  useEffect(() => {
    if (!active) return;
    const press = (e: MouseEvent) => {
      const box = latest.current.inside();
      if (!box?.contains(e.target as Node)) latest.current.close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current.close();
    };
    const keys: EventTarget = capture ? window : document;
    document.addEventListener('mousedown', press, capture);
    if (escape) keys.addEventListener('keydown', key as EventListener, capture);
    return () => {
      document.removeEventListener('mousedown', press, capture);
      if (escape) keys.removeEventListener('keydown', key as EventListener, capture);
    };
  }, [active, escape, capture]);
}

/** Calls `close` on a press outside the parent of `box`'s element, and on Escape. */
export function useDismissOutsideChip(box: RefObject<HTMLElement | null>, close: () => void): void {
  useDismissOutside(true, { inside: () => box.current?.parentElement, close, escape: true });
}
