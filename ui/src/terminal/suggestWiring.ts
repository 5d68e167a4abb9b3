// A terminal tab's command-line engine: the controller with its providers (folders over SFTP,
// the shell's working directory, the snippets), the per-tab switch, and the history and command
// list loaded for each session the tab connects. Every tab runs it, for the commands it sees
// entered; only SSH tabs get suggestions.
import type { Terminal } from '@xterm/xterm';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { SftpEntry } from '../api/records';
import { teamIdOf } from '../hosts/sections';
import { askFields } from './insertSnippet';
import { fillSnippet } from '../snippets/placeholders';
import { catalogueStore, hostById } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { SuggestController, type SuggestView } from '../suggest/controller';
import type { FileEntry, HistoryEntry, SnippetLike } from '../suggest/types';

/** Whether the tab's suggestions are on: its own switch, else the preference. */
export function suggestOn(tab: Tab | undefined): boolean {
  return tab?.suggest ?? settingsStore.getState().historySuggest;
}

export function setSuggest(tabId: string, on: boolean): void {
  tabActions.updateTab(tabId, { suggest: on });
}

function fileKind(kind: SftpEntry['kind']): FileEntry['kind'] {
  if (kind === 'dir') return 'dir';
  return kind === 'symlink' ? 'link' : 'file';
}

function historyEntries(reply: unknown): HistoryEntry[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(
    (e): e is HistoryEntry =>
      !!e && typeof e === 'object' && typeof e.cmd === 'string' && typeof e.count === 'number' && (e.ts === null || typeof e.ts === 'number'),
  );
}

function names(reply: unknown): string[] {
  return Array.isArray(reply) ? reply.filter((n): n is string => typeof n === 'string') : [];
}

export interface SuggestWiring {
  controller: SuggestController;
  view: ReturnType<typeof createSuggestViewStore>;
  stop(): void;
}

function createSuggestViewStore() {
  return createStore<{ view: SuggestView | null }>()(() => ({ view: null }));
}

export interface SuggestDeps {
  tabId: string;
  term: Terminal;
  /** The tab's own input path: keystrokes of an accepted row go the way typing goes. */
  write(data: string): void;
  onRun(command: string, prompt: string): void;
  /** Whether the tab may suggest at all: an SSH shell. */
  suggestable: boolean;
  /** Schedules its look at the screen for the widget's next frame. */
  frame?(callback: () => void): void;
}

export function attachSuggest({ tabId, term, write, onRun, suggestable, frame }: SuggestDeps): SuggestWiring {
  const tab = () => tabStore.getState().tabs.find((t) => t.id === tabId);
  const sessionId = () => tab()?.sessionId ?? null;
  const wanted = () => suggestable && suggestOn(tab());
  const view = createSuggestViewStore();
  const controller = new SuggestController(term, wanted(), write, (command) => api.historyAccept(command).then((ok) => ok === true), {
    focus: () => term.focus(),
    frame,
  });
  controller.onView = (v) => view.setState({ view: v });
  controller.onRun = onRun;
  controller.providers = {
    listDir: async (path) => {
      const sid = sessionId();
      if (!sid) return [];
      const entries = await api.sftpList(sid, path);
      return Array.isArray(entries) ? entries.map((e) => ({ name: e.name, kind: fileKind(e.kind) })) : [];
    },
    cwd: async () => {
      const sid = sessionId();
      const reported = tab()?.cwd ?? null;
      if (!sid) return reported;
      const cwd = await api.sessionCwd(sid).catch(() => null);
      return typeof cwd === 'string' && cwd !== '' ? cwd : reported;
    },
    home: async () => {
      const sid = sessionId();
      if (!sid) return null;
      const home = await api.sftpHome(sid);
      return typeof home === 'string' && home !== '' ? home : null;
    },
    snippets: () => catalogueStore.getState().snippets,
    resolveSnippet: (snippet: SnippetLike) => {
      const state = catalogueStore.getState();
      const row = state.snippets.find((s) => s.id === snippet.id);
      if (!row) return Promise.resolve(null);
      const host = hostById(state, tab()?.hostId ?? '');
      return fillSnippet(row, host ? teamIdOf(host) : null, state.variables, askFields);
    },
  };

  let enabled = wanted();
  let loadedFor: string | null = null;
  let seen = sessionId();
  // Each session gets its own history and command list, handed over only while it is current.
  const load = (sid: string) => {
    loadedFor = sid;
    const current = () => enabled && sessionId() === sid;
    api.sessionHistory(sid).then(
      (r) => current() && controller.setServerHistory(historyEntries(r)),
      () => undefined,
    );
    api.sessionCommands(sid).then(
      (r) => current() && controller.setCommands(names(r)),
      () => undefined,
    );
  };
  const forget = () => {
    controller.setServerHistory([]);
    controller.setCommands([]);
    controller.forgetServer();
  };
  const follow = () => {
    const on = wanted();
    const sid = sessionId();
    // A new session starts with no line typed: nothing of the old one's prompt carries over.
    if (sid !== seen) {
      seen = sid;
      controller.reset('await');
    }
    if (on !== enabled) {
      enabled = on;
      controller.setEnabled(on);
      if (!on) {
        forget();
        loadedFor = null;
      }
    }
    if (sid !== loadedFor) {
      if (loadedFor !== null || sid === null) forget();
      loadedFor = null;
      if (sid && enabled) load(sid);
    }
  };
  follow();
  const unsubscribe = tabStore.subscribe(follow);
  return {
    controller,
    view,
    stop: () => {
      unsubscribe();
      controller.dispose();
    },
  };
}
