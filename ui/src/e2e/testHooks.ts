// What browser tests of the real window use to drive terminals: open echo test tabs and host
// tabs, change preferences, read a terminal's state, type into it and answer the prompt on
// screen. The page's own scripts can do all of this anyway; without the test build's echo
// commands an echo tab only fails to open.
import { __openChannels } from '../api/ipc';
import { errorText } from '../api/errors';
import { catalogueActions } from '../stores/catalogue';
import { notifySystem } from '../stores/attention';
import { dialogActions, dialogStore, type PromptRecord } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import { teamsReload } from '../teams/teamsStore';
import { moveClock } from '../timers/idleLock';
import { settingsStore, type Settings } from '../stores/settings';
import { liveTerminals, type TerminalProbe } from '../terminal/controller';
import { terminalRegistry } from '../terminal/registry';
import { ECHO_TEST_HOST_ID } from './echoSource';

/** What a test may read of a queued prompt: its type and the options it was asked with. */
export type PromptSummary = Omit<PromptRecord, 'resolve'>;

export interface ZarnTestHooks {
  openEchoTab(): string;
  /** The catalogue read again, after a test saved hosts through the bridge. */
  reloadHosts(): Promise<void>;
  /** The teams view read again, as the window does once an account is signed in. */
  reloadTeams(): Promise<void>;
  openHostTab(hostId: string): string;
  /** Closes a tab as its close button does (no question asked). */
  closeTab(tabId: string): void;
  /** Input as if typed into the tab's terminal. */
  type(tabId: string, text: string): boolean;
  /** The queued prompts, the one on screen first. */
  prompts(): PromptSummary[];
  /** Answers the prompt on screen as its dialog would; false when there is none. */
  answerPrompt(answer: unknown): boolean;
  setSettings(patch: Partial<Settings>): void;
  terminal(tabId: string): TerminalProbe | null;
  /** Selects the `n` lines just above the cursor's line, as a drag over them would. */
  selectAbove(tabId: string, n: number): boolean;
  tabs(): { id: string; hostId: string; status: string; sessionId: string | null; message: string | null }[];
  toasts(): string[];
  /** What the page says of a rejected call, in its running language. */
  errorText(error: unknown): string;
  /** The active tab, the tabs on the split screen and whether the palette is open. */
  layout(): { active: string | null; split: readonly string[]; palette: boolean };
  /** A system notification, as a finished command in a tab out of sight gives one. */
  notify(title: string, body: string): Promise<void>;
  setActive(tabId: string): void;
  toggleSplit(): void;
  setBroadcast(on: boolean): void;
  openSearch(tabId: string): void;
  /**
   * Types `text` into the tab and answers the milliseconds until the widget has parsed output
   * that meets `until`: `grow` more bytes received and all parsed, or `match` (a regular
   * expression's source) on the screen's last lines.
   */
  measure(tabId: string, text: string, until: { grow?: number; match?: string }): Promise<number>;
  /** Moves the page's clock on by `ms` for every job and runs the idle-lock check, instead of waiting. */
  moveClock(ms: number): Promise<void>;
  /**
   * What the page still holds of its terminals: the live ones, the widgets made since the hooks
   * were installed that the garbage collector has not taken yet, and the open bridge channels.
   */
  retained(): { live: number; widgets: number; channels: number };
}

export function installTestHooks(target: Window = window): () => void {
  // Every terminal widget is noted once it is live; the count drops as each is collected.
  const noted = new WeakSet<object>();
  let widgets = 0;
  const collected = new FinalizationRegistry<null>(() => void widgets--);
  const note = () => {
    for (const c of liveTerminals.values()) {
      if (noted.has(c.term)) continue;
      noted.add(c.term);
      widgets++;
      collected.register(c.term, null);
    }
  };
  const unNote = tabStore.subscribe(note);
  const hooks: ZarnTestHooks = {
    openEchoTab: () => tabActions.openTab(ECHO_TEST_HOST_ID),
    reloadHosts: () => catalogueActions.load(),
    reloadTeams: () => teamsReload(),
    openHostTab: (hostId) => tabActions.openHostTab(hostId),
    closeTab: (tabId) => tabActions.closeTab(tabId),
    type: (tabId, text) => {
      const c = liveTerminals.get(tabId);
      c?.term.input(text, true);
      return !!c;
    },
    prompts: () => dialogStore.getState().prompts.map(({ resolve: _resolve, ...rest }) => rest as PromptSummary),
    answerPrompt: (answer) => {
      const first = dialogStore.getState().prompts[0];
      if (!first) return false;
      (first.resolve as (a: unknown) => void)(answer);
      dialogActions.resolvePrompt();
      return true;
    },
    setSettings: (patch) => settingsStore.getState().set(patch),
    terminal: (tabId) => liveTerminals.get(tabId)?.probe() ?? null,
    selectAbove: (tabId, n) => {
      const term = liveTerminals.get(tabId)?.term;
      if (!term) return false;
      const row = term.buffer.active.baseY + term.buffer.active.cursorY;
      term.selectLines(row - n, row - 1);
      return true;
    },
    tabs: () =>
      tabStore.getState().tabs.map((t) => ({ id: t.id, hostId: t.hostId, status: t.status, sessionId: t.sessionId ?? null, message: t.message ?? null })),
    toasts: () => dialogStore.getState().toasts.map((t) => t.text),
    errorText,
    notify: (title, body) => notifySystem(title, body),
    layout: () => ({ active: tabStore.getState().activeTabId, split: tabStore.getState().split, palette: dialogStore.getState().paletteOpen }),
    setActive: (tabId) => tabActions.setActive(tabId),
    toggleSplit: () => tabActions.toggleSplit(),
    setBroadcast: (on) => tabActions.setBroadcast(on),
    openSearch: (tabId) => terminalRegistry.get(tabId)?.openSearch(),
    measure: (tabId, text, until) =>
      new Promise((resolve, reject) => {
        const c = liveTerminals.get(tabId);
        if (!c) return reject(new Error('no terminal ' + tabId));
        const from = c.probe().received;
        const re = until.match ? new RegExp(until.match) : null;
        const met = () => {
          const p = c.probe();
          if (p.parsed !== p.received) return false;
          if (until.grow !== undefined && p.received - from < until.grow) return false;
          return !re || re.test(p.text);
        };
        const t0 = performance.now();
        const sub = c.term.onWriteParsed(() => {
          if (!met()) return;
          sub.dispose();
          resolve(performance.now() - t0);
        });
        c.term.input(text, true);
      }),
    moveClock,
    retained: () => {
      note();
      return { live: liveTerminals.size, widgets, channels: __openChannels() };
    },
  };
  const w = target as unknown as { __zarnTest?: ZarnTestHooks };
  w.__zarnTest = hooks;
  return () => {
    unNote();
    if (w.__zarnTest === hooks) delete w.__zarnTest;
  };
}
