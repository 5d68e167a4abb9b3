// Colours matching output on a terminal's screen with decorations over its cells: the text, the
// scrollback and the colours a program chose itself stay as they are. A pass after each parsed
// chunk rescans only the rows the cursor went through since the last one; the whole buffer is
// rescanned when the rules, the colours or the switch change. Full-screen programs are left alone.
import type { IDecoration, IMarker, Terminal } from '@xterm/xterm';
import { findHighlights, type ActiveRule, type HighlightColor } from './highlight';

export type HighlightPalette = Record<HighlightColor | 'bg', string>;

export class OutputHighlighter {
  private readonly rows = new Map<IMarker, IDecoration[]>();
  private visitedLow = Infinity;
  private lastCursorRow = 0;
  private readonly subs: { dispose(): void }[];
  private movedUp = false;

  constructor(
    private readonly term: Terminal,
    private enabled: boolean,
    private colors: HighlightPalette,
    private rules: readonly ActiveRule[],
  ) {
    this.subs = [
      term.onCursorMove(() => {
        this.visitedLow = Math.min(this.visitedLow, this.cursorRow());
      }),
      term.onWriteParsed(() => this.pass()),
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
  }

  private rescan(from: number, to: number): void {
    for (const [marker, decorations] of this.rows) {
      if (marker.line < from || marker.line > to) continue;
      for (const d of decorations) d.dispose();
      marker.dispose();
      this.rows.delete(marker);
    }
    for (let y = Math.max(0, from); y <= to; y++) this.scanRow(y);
  }

  private scanRow(y: number): void {
    const line = this.term.buffer.active.getLine(y);
    if (!line) return;
    let text = '';
    const cols: number[] = [];
    const widths: number[] = [];
    const plain: boolean[] = [];
    for (let x = 0; x < line.length; x++) {
      const cell = line.getCell(x);
      if (!cell || cell.getWidth() === 0) continue;
      const chars = cell.getChars() || ' ';
      for (let i = 0; i < chars.length; i++) {
        cols.push(x);
        widths.push(cell.getWidth());
        plain.push(cell.isFgDefault());
      }
      text += chars;
    }
    if (text.trim() === '') return;
    const found = findHighlights(text, this.rules).filter((m) => plain[m.start]);
    if (found.length === 0) return;
    const marker = this.term.registerMarker(y - this.cursorRow());
    if (!marker) return;
    const decorations: IDecoration[] = [];
    for (const m of found) {
      const x = cols[m.start];
      const width = cols[m.end - 1] + widths[m.end - 1] - x;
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
