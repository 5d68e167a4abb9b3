// What the user sees of the command-line suggestions: the ghost continuation after the cursor
// and the list above or below the input line, placed on the widget's character grid.
import type { Terminal } from '@xterm/xterm';
import type { ReactNode } from 'react';
import { useStore, type StoreApi } from 'zustand';
import { tr, UI_LANG } from '../i18n/tr';
import type { SuggestView } from './controller';
import { historyNote } from './notes';
import type { Suggestion, SuggestionKind } from './types';
import './suggest.css';

export const ROW_PX = 24;
export const FOOTER_PX = 24;
export const LIST_MAX_PX = 560;

export interface Grid {
  /** The character grid's box inside the overlay's box. */
  left: number;
  top: number;
  width: number;
  height: number;
  cellW: number;
  cellH: number;
  /** The overlay's own box. */
  areaW: number;
  areaH: number;
}

export interface ListPlace {
  left: number;
  width: number;
  /** Exactly one of the two is set. */
  top?: number;
  bottom?: number;
}

/** Above the anchor when the rows there have room or the rows below have none, else below. */
export function listPlace(view: SuggestView, grid: Grid): ListPlace {
  const height = view.rows.length * ROW_PX + FOOTER_PX;
  const width = Math.min(LIST_MAX_PX, grid.areaW - 16);
  const anchorTop = grid.top + view.anchor.row * grid.cellH;
  const cursorBottom = grid.top + (view.cursor.row + 1) * grid.cellH;
  const above = anchorTop >= height || grid.areaH - cursorBottom < height;
  const wanted = grid.left + view.anchor.col * grid.cellW - 30;
  const left = Math.max(8, Math.min(wanted, grid.areaW - width - 8));
  return above ? { left, width, bottom: grid.areaH - anchorTop } : { left, width, top: cursorBottom };
}

/** The grid of an opened widget inside `area`, null before it has been measured. */
export function measureGrid(term: Terminal, area: HTMLElement): Grid | null {
  const screen = term.element?.querySelector('.xterm-screen');
  if (!screen || term.cols === 0 || term.rows === 0) return null;
  const s = screen.getBoundingClientRect();
  const a = area.getBoundingClientRect();
  if (s.width === 0 || s.height === 0) return null;
  return {
    left: s.left - a.left,
    top: s.top - a.top,
    width: s.width,
    height: s.height,
    cellW: s.width / term.cols,
    cellH: s.height / term.rows,
    areaW: a.width,
    areaH: a.height,
  };
}

const ICONS: Record<SuggestionKind, string> = {
  history: 'M8 3a5 5 0 1 1-4.6 3M3 2.5v3.5h3.5M8 5.5V8l2 1.5',
  snippet: 'M5 3 2 8l3 5M11 3l3 5-3 5',
  cmd: 'M2.5 4.5 6 8l-3.5 3.5M8 12h5.5',
  dir: 'M1.5 4h5l1.5 1.5h6.5v7.5h-13z',
  file: 'M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3',
  link: 'M6.5 9.5l3-3M7 4.5l1.5-1.5a2.5 2.5 0 0 1 3.5 3.5L10.5 8M9 11.5 7.5 13A2.5 2.5 0 0 1 4 9.5L5.5 8',
  spec: 'M3 4h10M3 8h10M3 12h6',
};

function Icon({ kind }: { kind: SuggestionKind }) {
  return (
    <svg className="suggest-icon" width="12" height="12" viewBox="0 0 16 16" aria-hidden="true">
      <path d={ICONS[kind]} fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** The row's text with its matched characters marked. */
function marked(text: string, hits: readonly number[]): ReactNode[] {
  const set = new Set(hits);
  const parts: ReactNode[] = [];
  let i = 0;
  while (i < text.length) {
    const hit = set.has(i);
    let j = i + 1;
    while (j < text.length && set.has(j) === hit) j++;
    const piece = text.slice(i, j);
    parts.push(hit ? <b key={i}>{piece}</b> : piece);
    i = j;
  }
  return parts;
}

/** What the right side of a row reads. */
export function rowNote(row: Suggestion, now: Date): string {
  if (row.kind === 'history') return historyNote(row, now, UI_LANG);
  if (row.kind === 'snippet') return row.note;
  // "команда" already reads "team" in the shared table; here it names a program.
  if (row.kind === 'cmd' && row.note === 'команда') return UI_LANG === 'uk' ? row.note : 'command';
  return row.note === '' ? '' : tr(row.note);
}

export interface SuggestListProps {
  view: SuggestView;
  term: Terminal;
  /** The box the overlay fills; the grid is measured inside it. */
  area: HTMLElement;
  accept(row: Suggestion): void;
  turnOff(): void;
}

export function SuggestList({ view, term, area, accept, turnOff }: SuggestListProps) {
  const grid = measureGrid(term, area);
  if (!grid) return null;
  const now = new Date();
  const cols = term.cols;
  const ghost = view.ghost;
  return (
    <>
      {ghost !== null && ghost !== '' && (
        <div
          className="suggest-ghost"
          data-suggest-ghost={ghost}
          style={{
            left: grid.left + view.cursor.col * grid.cellW,
            top: grid.top + view.cursor.row * grid.cellH,
            width: Math.max(0, (cols - view.cursor.col) * grid.cellW),
            height: grid.cellH,
            lineHeight: `${grid.cellH}px`,
            fontFamily: term.options.fontFamily,
            fontSize: term.options.fontSize,
            color: term.options.theme?.foreground,
          }}
        >
          {ghost}
        </div>
      )}
      {view.rows.length > 0 && <Rows view={view} grid={grid} font={term.options.fontFamily} now={now} accept={accept} turnOff={turnOff} />}
    </>
  );
}

interface RowsProps {
  view: SuggestView;
  grid: Grid;
  font: string | undefined;
  now: Date;
  accept(row: Suggestion): void;
  turnOff(): void;
}

function Rows({ view, grid, font, now, accept, turnOff }: RowsProps) {
  const place = listPlace(view, grid);
  const selected = view.selected;
  return (
    <div
      className="suggest-list"
      data-suggest-list
      data-place={place.top !== undefined ? 'below' : 'above'}
      style={place}
      role="listbox"
      // The terminal keeps the keyboard while the list is clicked.
      onMouseDown={(e) => e.preventDefault()}
    >
      {view.rows.map((row, i) => (
        <div
          key={`${row.kind}:${row.line}`}
          className={i === selected ? 'suggest-row suggest-selected' : 'suggest-row'}
          role="option"
          aria-selected={i === selected}
          data-suggest-row={row.line}
          data-kind={row.kind}
          onClick={() => accept(row)}
        >
          <Icon kind={row.kind} />
          <span className="suggest-text" style={{ fontFamily: font }}>{marked(row.text, row.hits)}</span>
          <span className="suggest-note">{rowNote(row, now)}</span>
        </div>
      ))}
      <div className="suggest-footer">
        <span className="suggest-keys">
          {selected >= 0 ? tr('↑↓ вибір · Tab — до розділювача · Enter вставити · Esc назад') : tr('↓ вибрати · → перша · Esc сховати · Tab — shell')}
        </span>
        <button
          type="button"
          className="suggest-off"
          data-suggest-off
          title={tr('Вимкнути підказки в цій вкладці (увімкнути — «Підказки» під терміналом)')}
          onClick={turnOff}
        >
          {tr('Вимкнути')}
        </button>
      </div>
    </div>
  );
}

export interface SuggestOverlayProps {
  store: StoreApi<{ view: SuggestView | null }>;
  term: Terminal;
  accept(row: Suggestion): void;
  turnOff(): void;
}

/** The list and the ghost of a widget, over the terminal view that holds it. */
export function SuggestOverlay({ store, term, accept, turnOff }: SuggestOverlayProps) {
  const view = useStore(store, (s) => s.view);
  const area = term.element?.closest<HTMLElement>('.terminal-view');
  if (!view || !area) return null;
  return <SuggestList view={view} term={term} area={area} accept={accept} turnOff={turnOff} />;
}
