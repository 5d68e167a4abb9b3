// A log's text as rows of plain text: only the rows in view and a margin around them are drawn,
// the search's matches marked, the focus line highlighted. Nothing of the log is read as markup.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ROW_HEIGHT, rowRange, scrollTarget } from '../../logs/rows';
import { highlightPieces } from '../../logs/search';

export interface LogTextViewProps {
  text: string;
  /** Counted from 1; null scrolls to the end. */
  focusLine: number | null;
  pattern: RegExp | null;
}

const Row = memo(function Row({ line, focus, pattern }: { line: string; focus: boolean; pattern: RegExp | null }) {
  return (
    <div className={focus ? 'lv-row lv-row-focus' : 'lv-row'}>
      {pattern === null
        ? line
        : highlightPieces(line, pattern).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </div>
  );
});

export function LogTextView({ text, focusLine, pattern }: LogTextViewProps) {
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
            <Row key={start + i} line={line} focus={start + i === focusRow} pattern={pattern} />
          ))}
        </div>
      </div>
    </div>
  );
}
