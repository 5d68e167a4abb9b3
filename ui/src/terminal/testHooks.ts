// What browser tests of the real window use to drive terminals: open echo test tabs, change
// preferences and read a terminal's state. The page's own scripts can do all of this anyway;
// without the test build's echo commands an echo tab only fails to open.
import { mainActions, mainStore } from '../stores/main';
import { settingsStore, type Settings } from '../stores/settings';
import { liveTerminals, type TerminalProbe } from './controller';
import { terminalRegistry } from './registry';
import { ECHO_TEST_HOST_ID } from './sources';

export interface ZarnTestHooks {
  openEchoTab(): string;
  setSettings(patch: Partial<Settings>): void;
  terminal(tabId: string): TerminalProbe | null;
  tabs(): { id: string; status: string; sessionId: string | null; message: string | null }[];
  toasts(): string[];
  setActive(tabId: string): void;
  toggleSplit(): void;
  setBroadcast(on: boolean): void;
  openSearch(tabId: string): void;
}

export function installTestHooks(target: Window = window): () => void {
  const hooks: ZarnTestHooks = {
    openEchoTab: () => mainActions.openTab(ECHO_TEST_HOST_ID),
    setSettings: (patch) => settingsStore.getState().set(patch),
    terminal: (tabId) => liveTerminals.get(tabId)?.probe() ?? null,
    tabs: () =>
      mainStore.getState().tabs.map((t) => ({ id: t.id, status: t.status, sessionId: t.sessionId ?? null, message: t.message ?? null })),
    toasts: () => mainStore.getState().toasts.map((t) => t.text),
    setActive: (tabId) => mainActions.setActive(tabId),
    toggleSplit: () => mainActions.toggleSplit(),
    setBroadcast: (on) => mainActions.setBroadcast(on),
    openSearch: (tabId) => terminalRegistry.get(tabId)?.openSearch(),
  };
  const w = target as unknown as { __zarnTest?: ZarnTestHooks };
  w.__zarnTest = hooks;
  return () => {
    if (w.__zarnTest === hooks) delete w.__zarnTest;
  };
}
