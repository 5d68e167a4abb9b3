import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { rowOffsets, rowWindow, scrollToShow, type RowSize, type RowWindow } from './rowWindow';

// Without layout (jsdom, a hidden pane) the viewport counts as this tall, so a short list is
// drawn whole and a long one from its top.
const UNLAID_HEIGHT = 1200;

export interface RowWindowOptions {
  /** Rows more than the viewport holds, drawn on each side. */
  overscan?: number;
  /**
   * The element the rows sit in, when it is not the scrolling element itself (a table under a
   * header, a list under a toolbar): its distance from the scroller's top is measured.
   */
  listRef?: RefObject<HTMLElement | null>;
}

export interface RowWindowState extends RowWindow {
  /** Scrolls the viewport the least that shows row `index` whole. */
  reveal: (index: number) => void;
}

/**
 * The window of a long list that `scrollRef` scrolls: only rows start..end go in the DOM, with
 * `before` and `after` px of empty space (a spacer row or padding) keeping the scrollbar true.
 */
export function useRowWindow(scrollRef: RefObject<HTMLElement | null>, count: number, size: RowSize, options: RowWindowOptions = {}): RowWindowState {
  const overscan = options.overscan ?? 10;
  const listRef = options.listRef;
  const offsets = useMemo(() => rowOffsets(count, size), [count, size]);
  const [view, setView] = useState({ top: 0, height: 0 });
  const listTop = useRef(0);

  const measure = useCallback(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    const list = listRef?.current;
    listTop.current = list ? list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop : 0;
    const top = scroller.scrollTop - listTop.current;
    const height = scroller.clientHeight;
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  }, [scrollRef, listRef]);

  // The scroller may be drawn only once there are rows: it is looked for after every render.
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (scrollRef.current !== scroller) setScroller(scrollRef.current);
  });

  useLayoutEffect(() => {
    if (!scroller) return undefined;
    measure();
    scroller.addEventListener('scroll', measure, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', measure);
      resize?.disconnect();
    };
  }, [scroller, measure]);

  const height = view.height > 0 ? view.height : UNLAID_HEIGHT;
  const win = useMemo(() => rowWindow(offsets, view.top, height, overscan), [offsets, view.top, height, overscan]);
  const reveal = useCallback(
    (index: number) => {
      const scroller = scrollRef.current;
      if (!scroller) return;
      const next = scrollToShow(offsets, index, scroller.scrollTop, scroller.clientHeight || UNLAID_HEIGHT, listTop.current);
      if (next !== null) {
        scroller.scrollTop = next;
        measure();
      }
    },
    [scrollRef, offsets, measure],
  );
  return { ...win, reveal };
}
