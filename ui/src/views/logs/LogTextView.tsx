// A log's text as rows of plain text: only the rows in view and a margin around them are drawn,
// the search's matches marked, the focus line highlighted. Nothing of the log is read as markup.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ROW_HEIGHT, rowRange, scrollTarget } from '../../logs/rows';
import { highlightPieces, type Mark } from '../../logs/search';

export interface LogTextViewProps {
  text: string;
  /** Counted from 1; null scrolls to the end. */
  focusLine: number | null;
  /** The search's matches by line number (counted from 1), or null. */
  marks: ReadonlyMap<number, readonly Mark[]> | null;
}

const Row = memo(function Row({ line, focus, marks }: { line: string; focus: boolean; marks: readonly Mark[] | undefined }) {
  return (
    <div className={focus ? 'lv-row lv-row-focus' : 'lv-row'}>
      {marks === undefined
        ? line
        : highlightPieces(line, marks).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </div>
  );
});

export function LogTextView({ text, focusLine, marks }: LogTextViewProps) {
  const rows = useMemo(() => text.split('\n'), [text]);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });

  useLayoutEffect(() => {
    const el = box.current!;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = box.current!;
    el.scrollTop = scrollTarget(rows.length, el.clientHeight, focusLine);
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [rows, focusLine]);

  const { start, end } = rowRange(view.top, view.height, rows.length);
  const focusRow = focusLine === null ? -1 : focusLine - 1;
  return (
    <div
      ref={box}
      className="lv-text selectable"
      data-log-text
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
    >
      <div className="lv-text-inner" style={{ height: rows.length * ROW_HEIGHT }}>
        <div className="lv-text-rows" style={{ transform: `translateY(${start * ROW_HEIGHT}px)` }}>
          {rows.slice(start, end).map((line, i) => (
            <Row key={start + i} line={line} focus={start + i === focusRow} marks={marks?.get(start + i + 1)} />
          ))}
        </div>
      </div>
    </div>
  );
}
