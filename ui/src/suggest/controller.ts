// The command-line suggestions of one terminal widget: follows the prompt and the line being
// typed in the xterm.js buffer, asks its providers for folders, the working directory and the
// home folder, and publishes the rows and the ghost text. It types nothing until a row is
// accepted, and then only the keys that turn the typed line into the chosen one.
import type { IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { acceptKeys, chunkKeys, ghostText } from './accept';
import { SuggestionBook } from './book';
import { buildCandidates } from './candidates';
import { listingFor, listingPath, offerableName } from './files';
import { parseCommandLine } from './parse';
import type { FileEntry, HistoryEntry, Listing, ParsedLine, SnippetLike, Suggestion } from './types';

export type SuggestState = 'await' | 'active' | 'off';

export const TAB_CHECK_MS = 250;
export const LISTING_TTL_MS = 20_000;
export const LISTING_CAP = 2000;
const MAX_INPUT_ROWS = 20;
const ROWS_BELOW_CHECKED = 4;

/** What the terminal tab draws: the rows (empty while only the ghost shows) and the ghost text. */
export interface SuggestView {
  rows: readonly Suggestion[];
  /** The selected row, -1 for none. */
  selected: number;
  /** The rest of the first row's line, drawn after the cursor. */
  ghost: string | null;
  /** Rows and columns in the viewport. */
  anchor: { row: number; col: number };
  cursor: { row: number; col: number };
}

export interface SuggestProviders {
  /** Entries of a remote folder by its absolute path. */
  listDir(path: string): Promise<readonly FileEntry[]>;
  /** The shell's working directory, null when unknown. */
  cwd(): Promise<string | null>;
  /** The remote home folder, null when unknown. */
  home(): Promise<string | null>;
  snippets(): readonly SnippetLike[];
  /** The snippet's command with its variables filled in, null when the user cancelled. */
  resolveSnippet(snippet: SnippetLike): Promise<string | null>;
}

export interface SuggestOptions {
  /** Schedules a call for the next frame; tests pass their own. */
  frame?(callback: () => void): void;
  /** Whether the widget's text area has the focus. */
  hasFocus?(): boolean;
  /** Gives the focus back to the widget after an accept. */
  focus?(): void;
}

interface Anchor {
  marker: IMarker;
  col: number;
}

interface ReadLine {
  prompt: string;
  input: string;
  row: number;
  col: number;
}

interface Fetch<T> {
  state: 'none' | 'pending' | 'done';
  value: T | null;
}

interface CachedListing {
  entries: readonly FileEntry[] | null;
  at: number;
  pending: boolean;
}

interface TabCheck {
  timer: ReturnType<typeof setTimeout>;
  snapshot: string;
}

const noProviders: SuggestProviders = {
  listDir: () => Promise.resolve([]),
  cwd: () => Promise.resolve(null),
  home: () => Promise.resolve(null),
  snippets: () => [],
  resolveSnippet: () => Promise.resolve(null),
};

const UP = new Set(['\x1b[A', '\x1bOA', '\x10']);
const DOWN = new Set(['\x1b[B', '\x1bOB', '\x0e']);
const ARROWS = new Set(['\x1b[A', '\x1bOA', '\x1b[B', '\x1bOB']);

/** Prompts of continuation lines, questions and database clients get nothing. */
export function promptAllowsSuggestions(prompt: string): boolean {
  const p = prompt.trimEnd();
  if (p === '') return false;
  if (/[>:?\]]$/.test(p)) return false;
  return !p.endsWith('=#') && !p.endsWith('=>');
}

function printableStart(data: string): boolean {
  const c = data.charCodeAt(0);
  return data.length > 0 && c >= 0x20 && c !== 0x7f;
}

export class SuggestController {
  onView: (view: SuggestView | null) => void = () => undefined;
  onRun: (command: string, prompt: string) => void = () => undefined;
  providers: SuggestProviders = noProviders;

  private readonly book = new SuggestionBook();
  private commands: readonly string[] = [];
  private state: SuggestState = 'await';
  private anchor: Anchor | null = null;
  private lastRunMarker: IMarker | null = null;
  /** The prompt of the last line read with some input, and the column it ended at. */
  private lastPrompt: { text: string; col: number } | null = null;
  private dismissed: string | null = null;
  private depth = 0;
  private selected = -1;
  private rows: Suggestion[] = [];
  private ghost: string | null = null;
  private line: { input: string; parsed: ParsedLine } | null = null;
  private viewKey = '';
  private framePending = false;
  private tabCheck: TabCheck | null = null;
  private cwd: Fetch<string> = { state: 'none', value: null };
  private home: Fetch<string> = { state: 'none', value: null };
  private listings = new Map<string, CachedListing>();
  private generation = 0;
  private readonly subs: IDisposable[] = [];
  private readonly stopFocus: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly term: Terminal,
    private enabled: boolean,
    private readonly write: (data: string) => void,
    private readonly accept: (command: string) => Promise<boolean>,
    private readonly options: SuggestOptions = {},
  ) {
    const soon = () => this.schedule();
    this.subs.push(
      term.onWriteParsed(soon),
      term.onCursorMove(soon),
      term.onScroll(soon),
      term.onResize(() => {
        if (this.state === 'active') this.reset('off');
      }),
    );
    const area = term.textarea;
    if (area) {
      const blur = () => this.hide();
      area.addEventListener('focus', soon);
      area.addEventListener('blur', blur);
      this.stopFocus = () => {
        area.removeEventListener('focus', soon);
        area.removeEventListener('blur', blur);
      };
    }
  }

  // ---- Feeding -------------------------------------------------------------------------------

  setEnabled(flag: boolean): void {
    this.enabled = flag;
    if (flag) this.schedule();
    else this.hide();
  }

  setServerHistory(list: readonly HistoryEntry[]): void {
    if (list.length === 0) this.book.clearServer();
    else this.book.setServer(list);
    this.schedule();
  }

  setCommands(names: readonly string[]): void {
    this.commands = names;
    this.schedule();
  }

  /** Drops what belongs to the session: listings, working directory and home. */
  forgetServer(): void {
    this.dropListings();
    this.home = { state: 'none', value: null };
    this.schedule();
  }

  reset(state: 'await' | 'off'): void {
    this.state = state;
    if (this.anchor && this.anchor.marker !== this.lastRunMarker) this.anchor.marker.dispose();
    this.anchor = null;
    this.dismissed = null;
    this.depth = 0;
    this.cancelTabCheck();
    this.hide();
  }

  dispose(): void {
    if (this.disposed) return;
    this.reset('off');
    this.disposed = true;
    this.subs.forEach((s) => s.dispose());
    this.stopFocus?.();
    this.lastRunMarker?.dispose();
  }

  get inputState(): SuggestState {
    return this.state;
  }

  // ---- Input ---------------------------------------------------------------------------------

  /** Every chunk the widget produces, before it goes to the session. */
  onInput(data: string): void {
    if (this.disposed) return;
    this.cancelTabCheck();
    if (this.alternate()) {
      this.hide();
      return;
    }
    this.selected = -1;
    if (data.includes('\t')) this.armTabCheck();
    if (data.includes('\r')) this.entered();
    if (data.includes('\x03') || data.includes('\x04')) this.reset('await');
    if (['\x0c', '\x12', '\x13'].some((c) => data.includes(c))) this.reset('off');
    if (UP.has(data)) this.depth++;
    if (DOWN.has(data)) this.depth = Math.max(0, this.depth - 1);
    if (this.state === 'await' && (printableStart(data) || ARROWS.has(data))) this.setAnchor();
    this.schedule();
  }

  private entered(): void {
    if (this.state === 'active') {
      const read = this.readLine();
      if (read && promptAllowsSuggestions(read.prompt)) {
        const command = read.input.trim();
        if (this.lastRunMarker !== this.anchor?.marker) this.lastRunMarker?.dispose();
        this.lastRunMarker = this.anchor?.marker ?? null;
        if (this.enabled && command.length >= 2) {
          this.accept(command).then(
            (ok) => {
              if (ok) this.book.learn(command);
            },
            () => undefined,
          );
        }
        this.onRun(command, read.prompt);
      }
    }
    this.dropListings();
    this.reset('await');
  }

  private setAnchor(): void {
    const buf = this.term.buffer.active;
    const marker = this.term.registerMarker(0);
    if (!marker) return;
    this.anchor = { marker, col: buf.cursorX };
    this.state = 'active';
  }

  // ---- Reading the buffer --------------------------------------------------------------------

  private alternate(): boolean {
    return this.term.buffer.active.type === 'alternate';
  }

  private lineText(y: number, start = 0, end?: number): string {
    return this.term.buffer.active.getLine(y)?.translateToString(false, start, end) ?? '';
  }

  private wrapped(y: number): boolean {
    return this.term.buffer.active.getLine(y)?.isWrapped ?? false;
  }

  /** The prompt and the typed text from the anchor to the cursor, or null when unreadable. */
  private readLine(reanchor = true): ReadLine | null {
    const anchor = this.anchor;
    if (!anchor || anchor.marker.isDisposed || anchor.marker.line < 0) return null;
    const buf = this.term.buffer.active;
    const cols = this.term.cols;
    const y = buf.baseY + buf.cursorY;
    const x = buf.cursorX;
    if (x >= cols) return null;
    const top = anchor.marker.line;
    let broken = y < top || (y === top && x < anchor.col) || y - top > MAX_INPUT_ROWS;
    for (let i = top + 1; !broken && i <= y; i++) if (!this.wrapped(i)) broken = true;
    if (broken) return reanchor && this.reanchor(y) ? this.readLine(false) : null;
    if (this.lineText(y, x).trim() !== '' || this.wrapped(y + 1)) return null;
    let input = '';
    for (let i = top; i <= y; i++) input += this.lineText(i, i === top ? anchor.col : 0, i === y ? x : cols);
    return { prompt: this.lineText(top, 0, anchor.col), input, row: y - buf.viewportY, col: x };
  }

  // The shell redrew its prompt somewhere else (a clear, a long completion list): the start of
  // the cursor's logical line takes the anchor when it begins with the last prompt seen.
  private reanchor(y: number): boolean {
    const prompt = this.lastPrompt;
    if (prompt === null || !this.anchor) return false;
    let start = y;
    while (start > 0 && this.wrapped(start)) start--;
    const col = prompt.col;
    if (this.lineText(start, 0, col) !== prompt.text) return false;
    const buf = this.term.buffer.active;
    const marker = this.term.registerMarker(start - (buf.baseY + buf.cursorY));
    if (!marker) return false;
    if (this.anchor.marker !== this.lastRunMarker) this.anchor.marker.dispose();
    this.anchor = { marker, col };
    return true;
  }

  /** The input, the cursor and the rows below it: what a Tab the shell answered would change. */
  private screenSnapshot(): string {
    const buf = this.term.buffer.active;
    const y = buf.baseY + buf.cursorY;
    const below: string[] = [];
    for (let i = 1; i <= ROWS_BELOW_CHECKED; i++) below.push(this.lineText(y + i).trimEnd());
    return JSON.stringify([this.readLine(false)?.input ?? null, y, buf.cursorX, below]);
  }

  // ---- Updating ------------------------------------------------------------------------------

  private schedule(): void {
    if (this.framePending || this.disposed) return;
    this.framePending = true;
    const run = () => {
      this.framePending = false;
      if (!this.disposed) this.update();
    };
    if (this.options.frame) this.options.frame(run);
    else requestAnimationFrame(run);
  }

  private focused(): boolean {
    if (this.options.hasFocus) return this.options.hasFocus();
    const area = this.term.textarea;
    return !!area && document.activeElement === area;
  }

  private update(): void {
    const buf = this.term.buffer.active;
    const hidden =
      !this.enabled ||
      this.state !== 'active' ||
      this.alternate() ||
      !this.focused() ||
      this.depth > 0 ||
      buf.viewportY !== buf.baseY;
    const read = hidden ? null : this.readLine();
    if (!read || !promptAllowsSuggestions(read.prompt)) {
      this.hide();
      return;
    }
    if (this.dismissed !== null) {
      if (read.input === this.dismissed) {
        this.hide();
        return;
      }
      this.dismissed = null;
    }
    if (read.input !== '' && this.anchor) this.lastPrompt = { text: read.prompt, col: this.anchor.col };
    const parsed = parseCommandLine(read.input);
    const listing = this.listingFor(parsed);
    if (listing === 'waiting') {
      this.hide();
      return;
    }
    this.rows = buildCandidates(read.input, parsed, {
      book: this.book.merged(),
      snippets: this.providers.snippets(),
      commands: this.commands,
      listing,
    });
    this.line = { input: read.input, parsed };
    if (this.selected >= this.rows.length) this.selected = this.rows.length - 1;
    this.ghost = this.rows.length > 0 ? ghostText(read.input, this.rows[0]) : null;
    const listShown = this.rows.length > 0 && (read.input.length >= 2 || read.input.includes(' '));
    const anchorRow = (this.anchor?.marker.line ?? 0) - buf.viewportY;
    this.publish(
      listShown || this.ghost
        ? {
            rows: listShown ? this.rows : [],
            selected: listShown ? this.selected : -1,
            ghost: this.ghost,
            anchor: { row: anchorRow, col: this.anchor?.col ?? 0 },
            cursor: { row: read.row, col: read.col },
          }
        : null,
    );
  }

  private publish(view: SuggestView | null): void {
    const key = view
      ? JSON.stringify([view.selected, view.ghost, view.anchor, view.cursor, view.rows.map((r) => [r.kind, r.text, r.hits, r.note, r.line])])
      : '';
    if (key === this.viewKey) return;
    this.viewKey = key;
    this.onView(view);
  }

  private hide(): void {
    this.rows = [];
    this.ghost = null;
    this.line = null;
    this.selected = -1;
    this.publish(null);
  }

  /** The rows on offer now (tests and the view). */
  get shown(): readonly Suggestion[] {
    return this.viewKey === '' ? [] : this.rows;
  }

  /** Hides everything until the input changes. */
  dismiss(): void {
    if (this.line) this.dismissed = this.line.input;
    this.hide();
  }

  // ---- Listings ------------------------------------------------------------------------------

  // 'waiting' while the working directory or the home folder is being asked for.
  private listingFor(parsed: ParsedLine): Listing | null | 'waiting' {
    const request = listingFor(parsed);
    if (!request) return null;
    const needsHome = request.root === 'home';
    const needsCwd = request.root === 'cwd';
    if (needsHome && this.need(this.home, () => this.fetchHome())) return 'waiting';
    if (needsCwd && this.need(this.cwd, () => this.fetchCwd())) return 'waiting';
    const path = listingPath(request, this.home.value, this.cwd.value);
    if (path === null) return null;
    const cached = this.listings.get(path);
    const now = Date.now();
    if (!cached || (!cached.pending && now - cached.at >= LISTING_TTL_MS)) this.fetchListing(path, cached);
    const entries = this.listings.get(path)?.entries;
    return entries ? { request, entries } : null;
  }

  private need<T>(f: Fetch<T>, start: () => void): boolean {
    if (f.state === 'none') start();
    return f.state === 'pending';
  }

  private fetchHome(): Promise<string | null> {
    const gen = this.generation;
    this.home = { state: 'pending', value: null };
    const done = (value: string | null) => {
      if (gen !== this.generation) return value;
      this.home = { state: 'done', value };
      this.schedule();
      return value;
    };
    return this.providers.home().then(done, () => done(null));
  }

  private fetchCwd(): void {
    const gen = this.generation;
    this.cwd = { state: 'pending', value: null };
    const done = (value: string | null) => {
      if (gen !== this.generation) return;
      this.cwd = { state: 'done', value };
      this.schedule();
    };
    void this.providers
      .cwd()
      .then(async (cwd) => {
        if (cwd === null || !cwd.startsWith('~')) return cwd;
        const home = this.home.state === 'done' ? this.home.value : await this.fetchHome();
        return home === null ? null : home.replace(/\/+$/, '') + cwd.slice(1);
      })
      .then(done, () => done(null));
  }

  private fetchListing(path: string, old: CachedListing | undefined): void {
    const gen = this.generation;
    this.listings.set(path, { entries: old?.entries ?? null, at: old?.at ?? 0, pending: true });
    const done = (entries: readonly FileEntry[] | null) => {
      if (gen !== this.generation) return;
      const kept = entries ? entries.filter((e) => offerableName(e.name)).slice(0, LISTING_CAP) : (old?.entries ?? null);
      this.listings.set(path, { entries: kept, at: Date.now(), pending: false });
      this.schedule();
    };
    this.providers.listDir(path).then(done, () => done(null));
  }

  // Enter moves on to another command line: its folder may have changed.
  private dropListings(): void {
    this.generation++;
    this.listings = new Map();
    this.cwd = { state: 'none', value: null };
    if (this.home.state === 'pending') this.home = { state: 'none', value: null };
  }

  // ---- Tab -----------------------------------------------------------------------------------

  // The shell gets Tab first; when it neither completed nor listed anything, the list takes it.
  private armTabCheck(): void {
    if (this.state !== 'active') return;
    const snapshot = this.screenSnapshot();
    const timer = setTimeout(() => {
      this.tabCheck = null;
      if (this.disposed || this.screenSnapshot() !== snapshot || this.selected !== -1) return;
      this.update();
      const listShown = this.viewKey !== '' && this.rows.length > 0 && !!this.line && (this.line.input.length >= 2 || this.line.input.includes(' '));
      if (!listShown) return;
      this.selected = 0;
      this.update();
    }, TAB_CHECK_MS);
    this.tabCheck = { timer, snapshot };
  }

  private cancelTabCheck(): void {
    if (this.tabCheck) clearTimeout(this.tabCheck.timer);
    this.tabCheck = null;
  }

  // ---- Keys ----------------------------------------------------------------------------------

  /** A key-down event of the widget; true when the engine took it. */
  handleKey(e: KeyboardEvent): boolean {
    if (e.altKey || e.metaKey || this.shown.length === 0 || !this.line) return false;
    const listShown = this.viewKey !== '' && (this.line.input.length >= 2 || this.line.input.includes(' '));
    const plain = !e.ctrlKey && !e.shiftKey;
    if (this.selected >= 0) {
      const row = this.rows[this.selected];
      if (plain && e.key === 'Tab') this.acceptChunk(row);
      else if (plain && e.key === 'ArrowDown') this.select(Math.min(this.selected + 1, this.rows.length - 1));
      else if (plain && e.key === 'ArrowUp') this.select(this.selected - 1);
      else if (plain && (e.key === 'Enter' || e.key === 'ArrowRight')) this.acceptRow(row);
      else if (plain && e.key === 'Escape') this.select(-1);
      else {
        if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) this.select(-1);
        return false;
      }
      return true;
    }
    const first = this.rows[0];
    if (this.ghost !== null && e.ctrlKey && !e.shiftKey && e.key === 'ArrowRight') {
      const chunk = chunkKeys(this.line.input, first);
      if (chunk === null) this.acceptRow(first);
      else this.write(chunk);
      return true;
    }
    if (listShown && plain && e.key === 'ArrowDown') {
      this.select(0);
      return true;
    }
    if (plain && e.key === 'ArrowRight') {
      this.acceptRow(first);
      return true;
    }
    if (plain && e.key === 'Escape') {
      this.dismiss();
      return true;
    }
    return false;
  }

  private select(index: number): void {
    this.selected = index;
    this.update();
  }

  /** A row chosen with the keys or the mouse. */
  acceptRow(row: Suggestion): void {
    const line = this.line;
    this.hide();
    if (line) {
      if (row.kind === 'snippet' && row.snippet && row.line.includes('{{')) {
        const snippet = row.snippet;
        void this.providers.resolveSnippet(snippet).then(
          (text) => {
            if (text !== null && !this.disposed) this.write('\x15' + text);
            this.options.focus?.();
          },
          () => this.options.focus?.(),
        );
        return;
      }
      this.write(acceptKeys(line.input, line.parsed, row));
    }
    this.options.focus?.();
  }

  private acceptChunk(row: Suggestion): void {
    const line = this.line;
    const chunk = line ? chunkKeys(line.input, row) : null;
    if (chunk === null) {
      this.acceptRow(row);
      return;
    }
    this.write(chunk);
  }

  // ---- The last command's output -------------------------------------------------------------

  /** The last command's line and its output up to the current prompt, or null. */
  lastRunText(lines = 80): string | null {
    const marker = this.lastRunMarker;
    if (!marker || marker.isDisposed || marker.line < 0) return null;
    const buf = this.term.buffer.active;
    let end = buf.baseY + buf.cursorY;
    while (end > 0 && this.wrapped(end)) end--;
    const logical: string[] = [];
    for (let y = marker.line; y < Math.max(end, marker.line + 1); y++) {
      const text = this.lineText(y);
      if (y > marker.line && this.wrapped(y)) logical[logical.length - 1] += text;
      else logical.push(text);
    }
    const trimmed = logical.map((l) => l.trimEnd());
    const kept = trimmed.length > lines ? [trimmed[0], '…', ...trimmed.slice(trimmed.length - (lines - 2))] : trimmed;
    const text = kept.join('\n').trimEnd();
    return text === '' ? null : text;
  }
}
