// Rows of a windowed list whose height is their content's (an opened detail): each drawn row
// tells its height, kept by the row's key, and the list sizes a row not drawn yet by a guess.
import { useCallback, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';

export interface RowHeights {
  /** Drawn heights by row key, px. */
  heights: ReadonlyMap<string, number>;
  onHeight: (key: string, px: number) => void;
  /** Forgets every height (a new list). */
  reset: () => void;
}

export function useRowHeights(): RowHeights {
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const onHeight = useCallback((key: string, px: number) => setHeights((m) => (m.get(key) === px ? m : new Map(m).set(key, px))), []);
  const reset = useCallback(() => setHeights(new Map()), []);
  return { heights, onHeight, reset };
}

export interface MeasuredRowProps extends HTMLAttributes<HTMLDivElement> {
  rowKey: string;
  onHeight: (key: string, px: number) => void;
  children: ReactNode;
}

/** A row's box, measured after every render; it holds its children's margins (flow-root). */
export function MeasuredRow({ rowKey, onHeight, children, style, ...rest }: MeasuredRowProps) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const px = box.current?.offsetHeight ?? 0;
    // Without layout (jsdom, a hidden pane) nothing is measured and the guess stands.
    if (px > 0) onHeight(rowKey, px);
  });
  return (
    <div ref={box} style={{ display: 'flow-root', ...style }} {...rest}>
      {children}
    </div>
  );
}
