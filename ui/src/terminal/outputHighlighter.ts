// Colours matching output on a terminal's screen with decorations over its cells: the text, the
// scrollback and the colours a program chose itself stay as they are. A pass after each parsed
// chunk rescans only the rows the cursor went through since the last one; the whole buffer is
// rescanned when the rules, the colours or the switch change. Full-screen programs are left alone.
//
// Rows are painted when they can be seen: a changed row that is off screen (a flood scrolls
// most rows past between two passes) waits in a pending range and is painted once the view
// reaches it. Painting every row as it passed cost five times the parsing itself.
import type { IBufferCell, IBufferLine, IDecoration, IMarker, Terminal } from '@xterm/xterm';
import { findHighlights, type ActiveRule, type HighlightColor } from './highlight';

export type HighlightPalette = Record<HighlightColor | 'bg', string>;

/** Rows from `from` to `to`, held by markers so that they follow the buffer as it trims. */
interface Pending {
  from: IMarker;
  to: IMarker;
}

// More pending ranges than this are joined into one, so that a long run of scattered changes
// costs a bounded amount of bookkeeping.
const MAX_PENDING = 32;

// Characters that take one cell each and one UTF-16 unit: a row of only these maps a text index
// to its column directly (Latin, Greek and Cyrillic without combining marks).
const ONE_CELL_EACH = /^[\u0020-\u02ff\u0370-\u0482\u048a-\u052f]*$/;

export class OutputHighlighter {
  private readonly rows = new Map<IMarker, IDecoration[]>();
  private pending: Pending[] = [];
  private visitedLow = Infinity;
  private lastCursorRow = 0;
  private readonly subs: { dispose(): void }[];
  private movedUp = false;
  private following = true;
  private cell: IBufferCell | undefined;

  constructor(
    private readonly term: Terminal,
    private enabled: boolean,
    private colors: HighlightPalette,
    private rules: readonly ActiveRule[],
    // When a pass over the new output runs: at once, or with the widget's next frame.
    private readonly soon: (pass: () => void) => void = (pass) => pass(),
  ) {
    this.subs = [
      term.onCursorMove(() => {
        this.visitedLow = Math.min(this.visitedLow, this.cursorRow());
      }),
      term.onWriteParsed(() => this.soon(() => this.pass())),
      // The view moved (the user scrolled back): paint what it now shows.
      term.onScroll(() => this.paintPendingInView()),
      // The widget reports only where the cursor ended a write: a move up inside one (a clear
      // screen, a redrawn line) is caught by the sequences themselves, and the pass then starts
      // at the top of the screen.
      ...['A', 'F', 'H', 'f', 'd', 'J'].map((final) => term.parser.registerCsiHandler({ final }, () => this.markMovedUp())),
      term.parser.registerEscHandler({ final: 'M' }, () => this.markMovedUp()),
    ];
    this.lastCursorRow = this.cursorRow();
    if (enabled) this.rescanAll();
  }

  setEnabled(on: boolean): void {
    if (on === this.enabled) return;
    this.enabled = on;
    if (on) this.rescanAll();
    else this.clear();
  }

  setColors(colors: HighlightPalette): void {
    this.colors = colors;
    if (this.enabled) this.rescanAll();
  }

  setRules(rules: readonly ActiveRule[]): void {
    this.rules = rules;
    if (this.enabled) this.rescanAll();
  }

  dispose(): void {
    for (const s of this.subs) s.dispose();
    this.clear();
  }

  private cursorRow(): number {
    const b = this.term.buffer.active;
    return b.baseY + b.cursorY;
  }

  private onNormalScreen(): boolean {
    return this.term.buffer.active.type === 'normal';
  }

  // Seen, not handled: the widget still acts on the sequence.
  private markMovedUp(): boolean {
    this.movedUp = true;
    return false;
  }

  private pass(): void {
    const low = this.movedUp ? this.term.buffer.active.baseY : this.visitedLow;
    this.visitedLow = Infinity;
    this.movedUp = false;
    if (!this.enabled || !this.onNormalScreen()) return;
    const now = this.cursorRow();
    this.rescan(Math.min(low, this.lastCursorRow, now), now);
    this.lastCursorRow = now;
    this.releaseFar();
  }

  private rescanAll(): void {
    this.clear();
    if (!this.onNormalScreen()) return;
    this.rescan(0, this.term.buffer.active.length - 1);
    this.lastCursorRow = this.cursorRow();
  }

  private clear(): void {
    for (const [marker, decorations] of this.rows) {
      for (const d of decorations) d.dispose();
      marker.dispose();
    }
    this.rows.clear();
    this.dropPending();
  }

  private dropPending(): void {
    for (const p of this.pending) {
      p.from.dispose();
      p.to.dispose();
    }
    this.pending = [];
  }

  private view(): [number, number] {
    const top = this.term.buffer.active.viewportY;
    return [top, top + this.term.rows - 1];
  }

  // Rows from..to changed: their old paint goes, the part on screen is painted now and the
  // rest waits until it is seen.
  private rescan(from: number, to: number): void {
    from = Math.max(0, from);
    if (to < from) return;
    this.unpaint(from, to);
    const [top, bottom] = this.view();
    if (from < top) this.addPending(from, Math.min(to, top - 1));
    if (to > bottom) this.addPending(Math.max(from, bottom + 1), to);
    for (let y = Math.max(from, top); y <= Math.min(to, bottom); y++) this.scanRow(y);
  }

  private unpaint(from: number, to: number): void {
    for (const [marker, decorations] of this.rows) {
      if (marker.line < from || marker.line > to) continue;
      for (const d of decorations) d.dispose();
      marker.dispose();
      this.rows.delete(marker);
    }
  }

  // Painted rows far from the view give their paint back and wait again: every marker costs
  // a little on each line the buffer trims, and a flood trims one per line.
  private releaseFar(): void {
    const [top, bottom] = this.view();
    const margin = this.term.rows * 2;
    for (const [marker, decorations] of this.rows) {
      const line = marker.line;
      if (line >= top - margin && line <= bottom + margin) continue;
      for (const d of decorations) d.dispose();
      marker.dispose();
      this.rows.delete(marker);
      if (line >= 0) this.addPending(line, line);
    }
  }

  private marker(row: number): IMarker | undefined {
    return this.term.registerMarker(row - this.cursorRow());
  }

  private addPending(from: number, to: number): void {
    // A range that touches or overlaps a pending one joins it.
    for (const p of this.pending) {
      const [a, b] = [p.from.line, p.to.line];
      if (a < 0 || b < 0 || from > b + 1 || to < a - 1) continue;
      this.replacePending(p, Math.min(a, from), Math.max(b, to));
      return;
    }
    const fromMarker = this.marker(from);
    const toMarker = this.marker(to);
    if (!fromMarker || !toMarker) {
      fromMarker?.dispose();
      toMarker?.dispose();
      return;
    }
    this.pending.push({ from: fromMarker, to: toMarker });
    if (this.pending.length > MAX_PENDING) {
      const lows = this.pending.map((p) => p.from.line).filter((l) => l >= 0);
      const highs = this.pending.map((p) => p.to.line).filter((l) => l >= 0);
      this.dropPending();
      if (lows.length && highs.length) this.addPending(Math.min(...lows), Math.max(...highs));
    }
  }

  private replacePending(p: Pending, from: number, to: number): void {
    const i = this.pending.indexOf(p);
    const fromMarker = p.from.line === from ? p.from : this.marker(from);
    const toMarker = p.to.line === to ? p.to : this.marker(to);
    if (fromMarker !== p.from) p.from.dispose();
    if (toMarker !== p.to) p.to.dispose();
    if (!fromMarker || !toMarker) {
      fromMarker?.dispose();
      toMarker?.dispose();
      this.pending.splice(i, 1);
      return;
    }
    this.pending[i] = { from: fromMarker, to: toMarker };
  }

  private paintPendingInView(): void {
    // A view that keeps following the output only ever shows rows the passes paint.
    const b = this.term.buffer.active;
    const following = b.viewportY === b.baseY;
    const wasFollowing = this.following;
    this.following = following;
    if (following && wasFollowing) return;
    if (!this.enabled || this.pending.length === 0 || !this.onNormalScreen()) return;
    const [top, bottom] = this.view();
    // The view follows a flood line by line: only a range it reaches is touched.
    const span = (p: Pending): [number, number] => [p.from.isDisposed ? 0 : p.from.line, p.to.isDisposed ? -1 : p.to.line];
    const reached = this.pending.filter((p) => {
      const [from, to] = span(p);
      return to >= top && from <= bottom;
    });
    if (reached.length === 0) return;
    this.pending = this.pending.filter((p) => !reached.includes(p) && !p.to.isDisposed);
    for (const p of reached) {
      const [from, to] = span(p);
      p.from.dispose();
      p.to.dispose();
      if (from < top) this.addPending(from, top - 1);
      if (to > bottom) this.addPending(bottom + 1, to);
      // Joined ranges may cover rows that are painted already.
      const [a, b] = [Math.max(from, top), Math.min(to, bottom)];
      this.unpaint(a, b);
      for (let y = a; y <= b; y++) this.scanRow(y);
    }
  }

  // The row's text, and for each of its UTF-16 units the column of the cell it came from.
  private rowText(line: IBufferLine): { text: string; cols: number[] | null } {
    const quick = line.translateToString(true);
    if (ONE_CELL_EACH.test(quick)) return { text: quick, cols: null };
    let text = '';
    const cols: number[] = [];
    for (let x = 0; x < line.length; x++) {
      const cell = (this.cell = line.getCell(x, this.cell));
      if (!cell || cell.getWidth() === 0) continue;
      const chars = cell.getChars() || ' ';
      for (let i = 0; i < chars.length; i++) cols.push(x);
      text += chars;
    }
    return { text, cols };
  }

  private scanRow(y: number): void {
    const line = this.term.buffer.active.getLine(y);
    if (!line) return;
    const { text, cols } = this.rowText(line);
    if (text.trim() === '') return;
    const col = (i: number) => (cols ? cols[i] : i);
    const endCol = (i: number) => {
      const x = col(i);
      this.cell = line.getCell(x, this.cell);
      return x + Math.max(1, this.cell?.getWidth() ?? 1);
    };
    // Text the program coloured itself keeps its colour.
    const found = findHighlights(text, this.rules).filter((m) => {
      this.cell = line.getCell(col(m.start), this.cell);
      return this.cell?.isFgDefault() ?? false;
    });
    if (found.length === 0) return;
    const marker = this.marker(y);
    if (!marker) return;
    const decorations: IDecoration[] = [];
    for (const m of found) {
      const x = col(m.start);
      const width = endCol(m.end - 1) - x;
      const color = this.colors[m.rule.color];
      const d = this.term.registerDecoration({
        marker,
        x,
        width,
        layer: 'top',
        ...(m.rule.background ? { backgroundColor: color, foregroundColor: this.colors.bg } : { foregroundColor: color }),
      });
      if (d) decorations.push(d);
    }
    this.rows.set(marker, decorations);
    marker.onDispose(() => this.rows.delete(marker));
  }
}
