// One terminal widget: creates the xterm.js terminal with its add-ons, follows the theme and
// font preferences, guards input and pastes, handles the escape sequences the program sends and
// fits the widget to its pane. The session behind it (open, output and its acknowledgement,
// events, reconnect) is a TerminalSession, which knows the widget only as its screen.
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon, type ISearchResultChangeEvent } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import type { HostRow } from '../api/records';
import { catalogueStore, hostById, LOCAL_CHANGE_EVENT } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { settingsStore } from '../stores/settings';
import { broadcastTargets } from './broadcast';
import { writeClipboardText, readClipboardText } from './clipboard';
import { COPY_DEBOUNCE_MS, debounce, FIT_DEBOUNCE_MS } from './debounce';
import { ensureFontLoaded, FONT_READY_EVENT, fontFamilyStack } from './fonts';
import { acceptsFileDrops } from './fileDrop';
import { agentAttachTool, attachMissingLine } from './attachTool';
import { askDangers, guardedHostNames, hasControlChars, screenshotName, shellQuoteList } from './guards';
import { TerminalInput } from './input';
import { attachSuggest, setSuggest, type SuggestWiring } from './suggestWiring';
import { TerminalPasswordChip } from './passwordChip';
import { terminalKeyAction } from './keys';
import { attachSequenceHandlers } from './sequences';
import { terminalRegistry, type TerminalHandle } from './registry';
import { notifyCommand } from './commandNotice';
import { CommandTracker } from './commandTracker';
import { initialSearchText, isValidRegex, SEARCH_HIGHLIGHT_LIMIT, searchMarks } from './search';
import { sessionWrites, TerminalSession } from './session';
import { sourceForTab } from './sources';
import { cursorLogicalLine, infoLine, recentOutput } from './statusLines';
import { buildHighlightRules } from './highlight';
import { OutputHighlighter } from './outputHighlighter';
import { highlightColors, themeForHost, type Theme } from './themes';
import { capDrawing, nextTask, PacedWriter } from './paced';


// The overview ruler's edge would be drawn in the widget's default white: it takes the background.
function widgetTheme(colors: Record<string, string>): ITheme {
  return { ...(colors as ITheme), overviewRulerBorder: colors.background };
}

export { FONT_READY_EVENT };
const SCROLLBACK = 10_000;

export interface TerminalViewState {
  search: { open: boolean; seed: string; focusToken: number };
  /** The "Ctrl + click" tooltip while the pointer is over a link. */
  linkTip: { x: number; y: number } | null;
  /** When the running reconnect wait ends (ms since the epoch). */
  countdownUntil: number | null;
  renderer: 'webgl' | 'dom';
}

/** What browser tests read of a live terminal. */
export interface TerminalProbe {
  cols: number;
  rows: number;
  fontFamily: string;
  background: string;
  cursorStyle: string;
  renderer: 'webgl' | 'dom';
  sessionId: string | null;
  received: number;
  parsed: number;
  text: string;
  /** The logical line under the cursor: its row with the rows that wrap into it, trimmed. */
  line: string;
  /** The first buffer row on screen: 0 when scrolled back to the top. */
  viewportY: number;
}

export const liveTerminals = new Map<string, TerminalController>();

const noop = () => undefined;
const ignore = (p: Promise<unknown>) => void p.catch(noop);

function hostThemeId(host: HostRow | undefined): string | undefined {
  return typeof host?.theme_id === 'string' ? host.theme_id : undefined;
}

export class TerminalController {
  readonly term: Terminal;
  readonly view = createStore<TerminalViewState>()(() => ({
    search: { open: false, seed: '', focusToken: 0 },
    linkTip: null,
    countdownUntil: null,
    renderer: 'dom',
  }));

  private readonly fit = new FitAddon();
  private readonly search = new SearchAddon({ highlightLimit: SEARCH_HIGHLIGHT_LIMIT });
  private readonly session: TerminalSession | null;
  private readonly input: TerminalInput;
  /** The command-line engine: suggestions in SSH shells, the commands entered in every tab. */
  readonly suggest: SuggestWiring | null;
  readonly passwordChip: TerminalPasswordChip;
  private readonly selectionListeners = new Set<() => void>();
  private readonly commandRunListeners = new Set<(command: string, prompt: string) => void>();
  private readonly runs: CommandTracker;
  private readonly stops: (() => void)[] = [];
  private readonly fitSoon = debounce(() => this.fitNow(), FIT_DEBOUNCE_MS);
  private disposed = false;
  private hostTheme: string | undefined;
  private readonly highlighter: OutputHighlighter;
  /** Every write into the widget, in order, a piece at a time. */
  private readonly paced: PacedWriter;

  constructor(
    readonly tabId: string,
    private readonly container: HTMLElement,
  ) {
    const tab = this.tab();
    const source = tab ? sourceForTab(tab, this.host()) : null;
    this.hostTheme = hostThemeId(this.host());
    const prefs = settingsStore.getState();
    const theme = this.theme();
    const term = new Terminal({
      fontFamily: fontFamilyStack(prefs.fontId),
      fontSize: prefs.fontSize,
      lineHeight: prefs.lineHeight,
      cursorBlink: true,
      cursorStyle: theme.cursorStyle ?? 'bar',
      scrollback: SCROLLBACK,
      theme: widgetTheme(theme.term),
      allowProposedApi: true,
      macOptionIsMeta: true,
      overviewRuler: { width: 10 },
    });
    this.term = term;
    term.loadAddon(this.fit);
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.loadAddon(this.search);
    term.loadAddon(
      new WebLinksAddon(
        (event, uri) => {
          if (!(event.ctrlKey || event.metaKey)) return;
          api.openUrl(uri).catch((e) => dialogActions.toast(errorText(e), 'error'));
        },
        {
          hover: (e) => this.view.setState({ linkTip: { x: e.clientX + 12, y: e.clientY + 16 } }),
          leave: () => this.view.setState({ linkTip: null }),
        },
      ),
    );
    term.open(container);
    this.loadWebgl();
    const cap = capDrawing(term);
    this.paced = new PacedWriter((data, parsed) => term.write(data, parsed), nextTask(), (behind) => cap?.set(behind));
    this.stops.push(() => this.paced.dispose(), () => cap?.dispose());
    this.runs = new CommandTracker(term, (event) => notifyCommand(tabId, event));
    this.stops.push(this.onCommandRun((command, prompt) => this.runs.start(command, prompt)), () => this.runs.dispose());
    this.session = source
      ? new TerminalSession(
          tabId,
          source,
          {
            write: (data, parsed) => this.paced.put(data, parsed),
            parseMs: () => this.paced.parseMs,
            cols: () => term.cols,
            rows: () => term.rows,
            alternate: () => this.alternate(),
            fit: () => this.fitNow(),
            focus: () => term.focus(),
          },
          {
            countdown: (until) => this.view.setState({ countdownUntil: until }),
            localChanged: () => window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT)),
          },
        )
      : null;

    this.input = new TerminalInput({
      sessionId: () => this.sessionId,
      targets: () => broadcastTargets(tabStore.getState(), this.tabId),
      guardedNames: () => this.guardedNames(),
      bracketedPaste: () => term.modes.bracketedPasteMode,
      commandLine: () => cursorLogicalLine(term.buffer.active),
      dangers: (text) => askDangers((c) => api.commandDangers(c), text),
      confirm: (options) => dialogActions.ask('confirm', options),
      write: (sessionId, data) => sessionWrites.write(sessionId, data),
      pasteIntoWidget: (text) => term.paste(text),
      focus: () => term.focus(),
    });

    this.suggest = tab?.filesOnly
      ? null
      : attachSuggest({
          tabId,
          term,
          write: (d) => this.input.handle(d),
          onRun: (c, p) => this.commandRunListeners.forEach((l) => l(c, p)),
          suggestable: this.host()?.kind === 'ssh',
          // A flooded widget draws a few frames a second: the suggestions follow its frames.
          frame: (run) => (cap ? cap.later('suggest', () => requestAnimationFrame(run)) : requestAnimationFrame(run)),
        });
    if (this.suggest) this.stops.push(this.suggest.stop);
    this.passwordChip = new TerminalPasswordChip(tabId, term);
    this.stops.push(() => this.passwordChip.dispose());
    this.highlighter = new OutputHighlighter(
      term,
      this.highlightOn(),
      highlightColors(theme),
      buildHighlightRules(prefs.hlRules, prefs.hlOff),
      // Painting what is in view can wait for the view to be drawn.
      (pass) => (cap ? cap.later('highlight', pass) : pass()),
    );
    this.stops.push(() => this.highlighter.dispose());
    this.attachKeys();
    this.attachPointerAndClipboard();
    this.attachInput();
    this.attachSequences();
    this.attachSizing();
    this.followPreferences();

    terminalRegistry.set(this.tabId, this.handle());
    liveTerminals.set(this.tabId, this);
    this.fitNextFrame();
  }

  // ---- Lookups -------------------------------------------------------------------------------

  private tab(): Tab | undefined {
    return tabStore.getState().tabs.find((t) => t.id === this.tabId);
  }

  private host(): HostRow | undefined {
    const tab = this.tab();
    return tab ? hostById(catalogueStore.getState(), tab.hostId) : undefined;
  }

  /** The host's own theme when it names one that exists, else the preference's. */
  private theme(): Theme {
    return themeForHost(this.hostTheme, settingsStore.getState().customThemes);
  }

  private guardedNames(): string[] {
    const tab = this.tab();
    if (!tab) return [];
    const ids = [tab.hostId, ...broadcastTargets(tabStore.getState(), this.tabId).map((t) => t.hostId)];
    return guardedHostNames(ids, catalogueStore.getState().hosts);
  }

  private get sessionId(): string | null {
    return this.session?.sessionId ?? null;
  }

  private alternate(): boolean {
    return this.term.buffer.active.type === 'alternate';
  }

  // ---- Set-up --------------------------------------------------------------------------------

  private loadWebgl(): void {
    // The window draws in software (no GPU): emulated WebGL would cost more than the plain
    // renderer on every frame.
    if ((window as unknown as { __zarnSoftwareDrawing?: boolean }).__zarnSoftwareDrawing === true) {
      this.view.setState({ renderer: 'dom' });
      return;
    }
    try {
      // Without a preserved drawing buffer WebKitGTK shows each frame one tick late.
      const gl = new WebglAddon(true);
      gl.onContextLoss(() => {
        gl.dispose();
        this.view.setState({ renderer: 'dom' });
      });
      this.term.loadAddon(gl);
      this.view.setState({ renderer: 'webgl' });
    } catch {
      // no WebGL2: the default renderer stays
      this.view.setState({ renderer: 'dom' });
    }
  }

  private attachKeys(): void {
    this.term.attachCustomKeyEventHandler((e) => {
      if (e.type === 'keydown' && this.suggest?.controller.handleKey(e)) {
        e.preventDefault();
        return false;
      }
      if (this.passwordChip.key(e)) {
        e.preventDefault();
        return false;
      }
      switch (terminalKeyAction(e, this.term.hasSelection())) {
        case 'send':
          return true;
        case 'copy':
          e.preventDefault();
          this.copySelection();
          return false;
        case 'copy-clear':
          e.preventDefault();
          this.copySelection();
          this.term.clearSelection();
          return false;
        case 'paste':
          // Keeps the web view from pasting on its own, past the guard.
          e.preventDefault();
          void this.pasteFromClipboard();
          return false;
        case 'withhold':
          return false;
      }
    });
  }

  private attachPointerAndClipboard(): void {
    const { container, term } = this;
    const listen = <K extends keyof HTMLElementEventMap>(
      type: K,
      fn: (e: HTMLElementEventMap[K]) => void,
      capture = false,
    ) => {
      container.addEventListener(type, fn, capture);
      this.stops.push(() => container.removeEventListener(type, fn, capture));
    };
    // Every paste, however the web view starts it, goes through the guard.
    listen(
      'paste',
      (e) => {
        e.preventDefault();
        e.stopPropagation();
        const text = e.clipboardData?.getData('text/plain') ?? '';
        if (text) void this.input.paste(text);
      },
      true,
    );
    listen('contextmenu', (e) => {
      e.preventDefault();
      if (settingsStore.getState().rightClickPaste) void this.pasteFromClipboard();
    });
    listen('mousemove', (e) => {
      if (this.view.getState().linkTip) this.view.setState({ linkTip: { x: e.clientX + 12, y: e.clientY + 16 } });
    });
    const copySoon = debounce(() => this.copySelection(), COPY_DEBOUNCE_MS);
    this.stops.push(() => copySoon.cancel());
    const sub = term.onSelectionChange(() => {
      this.selectionListeners.forEach((l) => l());
      if (settingsStore.getState().copyOnSelect && !this.view.getState().search.open) copySoon();
    });
    this.stops.push(() => sub.dispose());
  }

  private attachInput(): void {
    const data = this.term.onData((d) => {
      this.suggest?.controller.onInput(d);
      this.input.handle(d);
    });
    // Binary data is only ever a mouse report: this session's alone.
    const binary = this.term.onBinary((d) => {
      if (this.sessionId) void sessionWrites.write(this.sessionId, d);
    });
    this.stops.push(() => data.dispose(), () => binary.dispose());
  }

  private attachSequences(): void {
    const subs = attachSequenceHandlers(this.term, {
      osc52: {
        enabled: () => settingsStore.getState().osc52,
        writeClipboard: writeClipboardText,
        toast: (text) => dialogActions.toast(text),
      },
      setCwd: (cwd) => tabActions.updateTab(this.tabId, { cwd }),
      attachMissing: () => this.attachMissing(),
    });
    this.stops.push(() => subs.forEach((s) => s.dispose()));
  }

  private attachMissing(): void {
    // The script only runs with a tool: the host's, or tmux for an agent.
    this.paced.put(infoLine(attachMissingLine(agentAttachTool(this.host()), !!this.tab()?.agent)));
    tabActions.updateTab(this.tabId, { attachMissing: true });
  }

  private attachSizing(): void {
    const observer = new ResizeObserver(() => this.fitSoon());
    observer.observe(this.container);
    const resized = this.term.onResize(({ cols, rows }) => {
      if (this.sessionId && this.session) ignore(this.session.source.resize(this.sessionId, cols, rows));
    });
    this.stops.push(() => observer.disconnect(), () => resized.dispose(), () => this.fitSoon.cancel());
  }

  private followPreferences(): void {
    const { term } = this;
    const unSettings = settingsStore.subscribe((s, prev) => {
      if (s.themeId !== prev.themeId || s.customThemes !== prev.customThemes) this.applyTheme();
      if (s.highlight !== prev.highlight) this.highlighter.setEnabled(this.highlightOn());
      if (s.hlRules !== prev.hlRules || s.hlOff !== prev.hlOff) this.highlighter.setRules(buildHighlightRules(s.hlRules, s.hlOff));
      if (s.fontId !== prev.fontId) {
        void ensureFontLoaded(s.fontId).then(() => {
          if (this.disposed) return;
          term.options.fontFamily = fontFamilyStack(settingsStore.getState().fontId);
          this.fitNextFrame();
        });
      }
      if (s.fontSize !== prev.fontSize) {
        term.options.fontSize = s.fontSize;
        this.fitNextFrame();
      }
      if (s.lineHeight !== prev.lineHeight) {
        term.options.lineHeight = s.lineHeight;
        this.fitNextFrame();
      }
    });
    const unTab = tabStore.subscribe(() => this.highlighter.setEnabled(this.highlightOn()));
    const unHosts = catalogueStore.subscribe(() => {
      const now = hostThemeId(this.host());
      if (now !== this.hostTheme) {
        this.hostTheme = now;
        this.applyTheme();
      }
    });
    const onFontReady = () => {
      term.options.fontFamily = fontFamilyStack(settingsStore.getState().fontId);
      this.fitNextFrame();
    };
    window.addEventListener(FONT_READY_EVENT, onFontReady);
    this.stops.push(unSettings, unTab, unHosts, () => window.removeEventListener(FONT_READY_EVENT, onFontReady));
  }

  // The preference, unless this tab has it off.
  private highlightOn(): boolean {
    return settingsStore.getState().highlight && this.tab()?.noHighlight !== true;
  }

  private applyTheme(): void {
    const theme = this.theme();
    this.term.options.theme = widgetTheme(theme.term);
    this.highlighter.setColors(highlightColors(theme));
    this.term.options.cursorStyle = theme.cursorStyle ?? 'bar';
  }

  private handle(): TerminalHandle {
    const { term, input, selectionListeners } = this;
    const guarded = () => this.guardedNames().length > 0;
    return {
      paste: (text) => input.paste(text),
      get selection() {
        return term.getSelection();
      },
      get safePaste() {
        return term.modes.bracketedPasteMode;
      },
      get guarded() {
        return guarded();
      },
      recentOutput: (n) => recentOutput(term.buffer.active, n),
      lastRun: () => this.suggest?.controller.lastRunText() ?? '',
      onSelection: (listener) => {
        selectionListeners.add(listener);
        return () => void selectionListeners.delete(listener);
      },
      focus: () => term.focus(),
      openSearch: () => this.openSearch(),
    };
  }

  // ---- Fitting -------------------------------------------------------------------------------

  /** Fits the widget to its pane; a hidden pane (no width) keeps its size. */
  fitNow(): void {
    if (this.disposed || this.container.clientWidth === 0) return;
    try {
      this.fit.fit();
    } catch {
      // a renderer without measurements yet; the next change fits again
    }
  }

  fitNextFrame(focus = false): void {
    requestAnimationFrame(() => {
      if (this.disposed) return;
      this.fitNow();
      if (focus) this.term.focus();
    });
  }

  // ---- Clipboard -----------------------------------------------------------------------------

  private copySelection(): void {
    const text = this.term.getSelection();
    if (/\S/.test(text)) writeClipboardText(text).catch(noop);
  }

  async pasteFromClipboard(): Promise<void> {
    const text = await readClipboardText().catch(() => null);
    if (text) {
      await this.input.paste(text);
      return;
    }
    await this.pasteImage();
    if (!this.disposed) this.term.focus();
  }

  // Without text on the clipboard an SSH tab may take an image, saved on the server.
  private async pasteImage(): Promise<void> {
    const tab = this.tab();
    const sessionId = this.sessionId;
    if (!tab || !sessionId || tab.container || this.host()?.kind !== 'ssh') return;
    try {
      const path = await api.pasteClipboardImage(sessionId, screenshotName(new Date()));
      if (typeof path !== 'string' || path === '') return;
      if (await this.typeRemotePaths(sessionId, [path])) dialogActions.toast(tr('Картинку збережено на сервері: {0}', path));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  }

  // ---- Dropped files -------------------------------------------------------------------------

  /** Whether files dropped on this terminal go to its server: a live session of a plain SSH tab. */
  acceptsDrops(): boolean {
    const tab = this.tab();
    return !!tab && !!this.sessionId && acceptsFileDrops(tab, this.host());
  }

  /** Uploads dropped local files into the host's paste folder and types their remote paths. */
  async pasteDroppedFiles(paths: readonly string[]): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId || paths.length === 0 || !this.acceptsDrops()) return;
    dialogActions.toast(paths.length === 1 ? tr('Вивантажую на сервер…') : tr('Вивантажую на сервер файли: {0}…', paths.length));
    try {
      const remote = await api.pasteFiles(sessionId, [...paths], crypto.randomUUID(), noop);
      const list = Array.isArray(remote) ? remote.filter((p): p is string => typeof p === 'string' && p !== '') : [];
      if (list.length > 0) await this.typeRemotePaths(sessionId, list);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
    if (!this.disposed) this.term.focus();
  }

  // Remote paths go in as a paste (bracketed when the shell asked for it), never with Enter,
  // and only while the tab still shows the session they were made on.
  private async typeRemotePaths(sessionId: string, paths: readonly string[]): Promise<boolean> {
    if (this.disposed || this.sessionId !== sessionId) return false;
    if (paths.some(hasControlChars)) {
      dialogActions.toast(tr('Шлях на сервері містить керівні символи — його не вставлено в рядок'), 'error');
      return false;
    }
    return this.input.paste(shellQuoteList(paths));
  }

  // ---- Search --------------------------------------------------------------------------------

  openSearch(): void {
    const s = this.view.getState().search;
    if (s.open) this.view.setState({ search: { ...s, focusToken: s.focusToken + 1 } });
    // Without a selection the text of the last search comes back.
    else this.view.setState({ search: { open: true, seed: initialSearchText(this.term.getSelection()) || s.seed, focusToken: s.focusToken + 1 } });
  }

  /** `fresh` clears the marks and searches back from the end of the output. */
  find(text: string, options: { caseSensitive: boolean; regex: boolean }, direction: 'fresh' | 'previous' | 'next'): void {
    const searchOptions = { ...options, decorations: searchMarks(this.theme()) };
    if (direction === 'fresh') {
      this.search.clearDecorations();
      this.term.clearSelection();
    }
    if (text === '' || (options.regex && !isValidRegex(text))) return;
    if (direction === 'next') this.search.findNext(text, searchOptions);
    else this.search.findPrevious(text, searchOptions);
  }

  onSearchResults(listener: (e: ISearchResultChangeEvent) => void): () => void {
    const sub = this.search.onDidChangeResults(listener);
    return () => sub.dispose();
  }

  /** `text`: what the bar held, offered again when it next opens without a selection. */
  closeSearch(text?: string): void {
    this.search.clearDecorations();
    this.term.clearSelection();
    const s = this.view.getState().search;
    this.view.setState({ search: { ...s, open: false, seed: text ?? s.seed } });
    this.term.focus();
  }

  // ---- Session -------------------------------------------------------------------------------

  get hasSource(): boolean {
    return this.session !== null;
  }

  /** Opens the tab's session; runs once at first and again at every change of the tab's attempt. */
  connect(): Promise<void> {
    // A run of the session before is no news of the new one.
    this.runs.reset();
    return (this.session?.connect() ?? Promise.resolve()).finally(() => this.runs.reset());
  }

  /** The list's "Вимкнути": this tab's suggestions off. */
  turnOffSuggest(): void {
    setSuggest(this.tabId, false);
    this.term.focus();
  }

  /** Listens for commands the user ran at a prompt (Enter on the command line). */
  onCommandRun(listener: (command: string, prompt: string) => void): () => void {
    this.commandRunListeners.add(listener);
    return () => void this.commandRunListeners.delete(listener);
  }

  /** "Скасувати" of the closed bar: no more waiting, the tab stays closed. */
  cancelReconnect(): void {
    this.session?.cancelReconnect();
  }

  /** "Перепідключити" / "Відкрити знову": opens at once. */
  reopen(): void {
    this.session?.reopen();
  }

  // ---- Tests ---------------------------------------------------------------------------------

  probe(): TerminalProbe {
    const o = this.term.options;
    return {
      cols: this.term.cols,
      rows: this.term.rows,
      fontFamily: o.fontFamily ?? '',
      background: o.theme?.background ?? '',
      cursorStyle: o.cursorStyle ?? '',
      renderer: this.view.getState().renderer,
      sessionId: this.sessionId,
      received: this.session?.received ?? 0,
      parsed: this.session?.parsed ?? 0,
      text: recentOutput(this.term.buffer.active, this.term.rows),
      line: cursorLogicalLine(this.term.buffer.active),
      viewportY: this.term.buffer.active.viewportY,
    };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.session?.dispose();
    this.stops.forEach((stop) => stop());
    if (terminalRegistry.get(this.tabId)) terminalRegistry.delete(this.tabId);
    if (liveTerminals.get(this.tabId) === this) liveTerminals.delete(this.tabId);
    this.term.dispose();
  }
}
