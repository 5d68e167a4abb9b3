// Closing a small panel that hangs off a chip: a mouse press outside the chip, or Escape.
import { useEffect, type RefObject } from 'react';

/** Calls `close` on a press outside the parent of `box`'s element, and on Escape. */
export function useDismissOutsideChip(box: RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      const chip = box.current?.parentElement;
      if (chip && !chip.contains(e.target as Node)) close();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('mousedown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [box, close]);
}
