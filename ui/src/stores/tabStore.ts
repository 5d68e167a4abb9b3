// The tab store: the open tabs, the split screen and broadcast, whether the host list is folded
// away, and the AI-agent states the tabs' sessions report. In memory only; it applies the pure
// rules of `tabs.ts`.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import type { AgentState, HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { catalogueStore, localShellFor } from './catalogue';
import { dialogActions } from './dialogs';
import { closeSession } from './liveSessions';
import { settingsStore } from './settings';
import {
  clearSeenNotices,
  closeTabIn,
  cycleTabIn,
  moveTabIn,
  newTab,
  patchTab,
  shiftTabIn,
  toggleInSplitIn,
  toggleSplitIn,
  type OpenTabOptions,
  type TabFields,
  type TabPatch,
} from './tabs';

export interface TabState extends TabFields {
  sidebarCollapsed: boolean;
  agents: Record<string, { states: Record<string, AgentState>; sessions?: string[] }>;
}

export function initialTabState(): TabState {
  return { tabs: [], activeTabId: null, split: [], broadcast: false, sidebarCollapsed: false, agents: {} };
}

export const tabStore = createStore<TabState>()(() => initialTabState());

// A notice badge is for a tab the user is not looking at; once the tab is on screen it goes.
tabStore.subscribe((s) => {
  const tabs = clearSeenNotices(s);
  if (tabs) tabStore.setState({ tabs });
});

export function useTabs<T>(selector: (s: TabState) => T): T {
  return useStore(tabStore, selector);
}

const set = (patch: Partial<TabState>) => tabStore.setState(patch);

// Applies a pure tab rule to the current state in one update.
function applyTabs(rule: (s: TabFields) => Partial<TabFields> | null): void {
  const patch = rule(tabStore.getState());
  if (patch) set(patch);
}

export const tabActions = {
  // The local shell to open: the given one, else the preferred one, else the first.
  localShellToOpen(shellId?: string): HostRow | null {
    const chosen = localShellFor(catalogueStore.getState().localHosts, shellId ?? settingsStore.getState().localShell);
    if (!chosen) {
      dialogActions.toast(tr("На цьому комп'ютері не знайдено оболонок (оболонка входу, bash, sh)"), 'error');
      return null;
    }
    return chosen;
  },
  // Opens the chosen local shell in a new tab; answers the tab's id, or null with none to open.
  openLocal(shellId?: string): string | null {
    const shell = tabActions.localShellToOpen(shellId);
    return shell ? tabActions.openTab(shell.id) : null;
  },
  openTab(hostId: string, options: OpenTabOptions = {}): string {
    const { tabs } = tabStore.getState();
    const host = catalogueStore.getState().hosts.find((h) => h.id === hostId);
    // Suggestions start from the preference; the tab's switch changes only this tab.
    const tab = { ...newTab(crypto.randomUUID(), tabs, host, hostId, options), suggest: settingsStore.getState().historySuggest };
    set({ tabs: [...tabs, tab], activeTabId: tab.id });
    dialogActions.setPalette(false);
    return tab.id;
  },
  /** Opens a tab for a saved host (or a local shell) the way the host list and the palette do. */
  openHostTab(hostId: string, options: OpenTabOptions = {}): string {
    return tabActions.openTab(hostId, options);
  },
  closeTab(tabId: string) {
    const s = tabStore.getState();
    const change = closeTabIn(s, tabId);
    if (!change) return;
    const sessionId = s.tabs.find((t) => t.id === tabId)?.sessionId;
    // The session ends on its own side; the tab does not wait for it.
    if (sessionId) closeSession(sessionId).catch(() => undefined);
    const { emptied, ...patch } = change;
    set(emptied ? { ...patch, sidebarCollapsed: false } : patch);
  },
  /** Closes the tabs the user asked to close; live sessions among them are asked about first. */
  closeTabsAsked(tabIds: readonly string[]): Promise<void> | void {
    const live = tabStore.getState().tabs.filter((t) => tabIds.includes(t.id) && (t.status === 'connected' || t.status === 'connecting')).length;
    const close = () => {
      for (const id of tabIds) tabActions.closeTab(id);
    };
    if (live === 0) return close();
    return dialogActions
      .ask('confirm', {
        title: tabIds.length === 1 ? tr('Закрити вкладку?') : tr('Закрити вкладки?'),
        message: tr('Відкриті підключення ({0}) буде закрито.', live),
        confirmLabel: tr('Закрити'),
        danger: true,
      })
      .then((yes) => {
        if (yes) close();
      });
  },
  updateTab(tabId: string, patch: TabPatch) {
    applyTabs((s) => patchTab(s, tabId, patch));
  },
  setActive(tabId: string) {
    set({ activeTabId: tabId });
  },
  moveTab(tabId: string, index: number) {
    applyTabs((s) => moveTabIn(s, tabId, index));
  },
  shiftTab(delta: number) {
    applyTabs((s) => shiftTabIn(s, delta));
  },
  cycleTab(delta: number) {
    applyTabs((s) => cycleTabIn(s, delta));
  },
  toggleSplit() {
    applyTabs(toggleSplitIn);
  },
  toggleInSplit(tabId: string) {
    const change = toggleInSplitIn(tabStore.getState(), tabId);
    if (change === 'full') dialogActions.toast(tr('На екрані вміщається до 4 терміналів'), 'error');
    else if (change) set(change);
  },
  setBroadcast(v: boolean) {
    set({ broadcast: v });
  },
  setSidebarCollapsed(v: boolean) {
    set({ sidebarCollapsed: v });
  },
  // Returns what was stored under the state's name before; stores only a real change.
  setAgentState(hostId: string, state: AgentState): AgentState | undefined {
    const agents = tabStore.getState().agents;
    const entry = agents[hostId] ?? { states: {} };
    const before = entry.states[state.name];
    if (before && before.at === state.at && before.state === state.state) return before;
    set({ agents: { ...agents, [hostId]: { ...entry, states: { ...entry.states, [state.name]: state } } } });
    return before;
  },
  setAgentSessions(hostId: string, names: string[]) {
    const agents = tabStore.getState().agents;
    const entry = agents[hostId] ?? { states: {} };
    if (entry.sessions && entry.sessions.join(',') === names.join(',')) return;
    set({ agents: { ...agents, [hostId]: { ...entry, sessions: names } } });
  },
};
