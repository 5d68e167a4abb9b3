// The application's keyboard shortcuts: one key-down listener on the window, in the capture
// phase, so it sees a key before any view and before the focused terminal, whose key filter
// then keeps every one of these keys from the session. The first row that matches acts; none
// does while the application is locked.
import { stepFontSize } from '../../terminal/fonts';
import { characterOf, type KeyLike } from '../../terminal/keys';
import { terminalRegistry } from '../../terminal/registry';
import { shortcutTogglesPanel } from '../tabs/sftpPane';
import { closePanel } from '../terminal/aiPanel';
import { catalogueStore, hostById } from '../../stores/catalogue';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { engageLock, lockStore } from '../../stores/lock';
import { settingsStore } from '../../stores/settings';
import { tabActions, tabStore } from '../../stores/tabStore';

export type Shortcut =
  | { kind: 'lock' }
  | { kind: 'cycle'; delta: 1 | -1 }
  | { kind: 'shift'; delta: 1 | -1 }
  | { kind: 'settings' }
  | { kind: 'ai' }
  | { kind: 'local' }
  | { kind: 'agents' }
  | { kind: 'split' }
  | { kind: 'sidebar' }
  | { kind: 'snippets' }
  | { kind: 'font'; delta: 1 | -1 }
  | { kind: 'palette' }
  | { kind: 'close' }
  | { kind: 'search' }
  | { kind: 'sftp' }
  | { kind: 'newHost' }
  | { kind: 'tab'; index: number };

type Key = Pick<KeyLike, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey'>;

// Recognised by position, whatever the layout makes of the key.
const BY_CODE: Record<string, Shortcut> = {
  KeyL: { kind: 'lock' },
  KeyA: { kind: 'ai' },
  Backquote: { kind: 'local' },
  KeyG: { kind: 'agents' },
  KeyD: { kind: 'split' },
  KeyB: { kind: 'sidebar' },
  Space: { kind: 'snippets' },
  Equal: { kind: 'font', delta: 1 },
  Minus: { kind: 'font', delta: -1 },
};

// Recognised by the character typed, so they follow a Latin layout; a key whose letter is not
// Latin is taken by its position (see characterOf).
const BY_CHARACTER: Record<string, Shortcut> = {
  k: { kind: 'palette' },
  t: { kind: 'palette' },
  w: { kind: 'close' },
  f: { kind: 'search' },
  e: { kind: 'sftp' },
  n: { kind: 'newHost' },
};

/** The shortcut a key-down is, in the order the rows are tested; null for none. */
export function shortcutOf(e: Key): Shortcut | null {
  if (!e.ctrlKey) return null;
  const ctrlShift = e.shiftKey && !e.altKey;
  if (ctrlShift && e.code === 'KeyL') return { kind: 'lock' };
  // WebKitGTK names Shift+Tab "Unidentified"; its code is still Tab.
  if (e.key === 'Tab' || e.code === 'Tab') return { kind: 'cycle', delta: e.shiftKey ? -1 : 1 };
  if (ctrlShift && (e.key === 'PageUp' || e.key === 'PageDown'))
    return { kind: 'shift', delta: e.key === 'PageUp' ? -1 : 1 };
  if (!e.shiftKey && !e.altKey && characterOf(e) === ',') return { kind: 'settings' };
  if (!ctrlShift) return null;
  const physical = BY_CODE[e.code];
  if (physical) return physical;
  const typed = BY_CHARACTER[characterOf(e)];
  if (typed) return typed;
  const digit = /^Digit([1-9])$/.exec(e.code);
  return digit ? { kind: 'tab', index: Number(digit[1]) - 1 } : null;
}

function activeTab() {
  const { tabs, activeTabId } = tabStore.getState();
  return tabs.find((t) => t.id === activeTabId);
}

/** Runs a shortcut; answers whether the key's default is to be prevented. */
export function runShortcut(s: Shortcut, repeat = false): boolean {
  // Held down, only the stepping keys go on acting; a held Ctrl+Shift+W must not close tab after tab.
  if (repeat && s.kind !== 'cycle' && s.kind !== 'shift' && s.kind !== 'font') return true;
  switch (s.kind) {
    case 'lock':
      if (lockStore.getState().status?.enabled) void engageLock();
      return true;
    case 'cycle':
      tabActions.cycleTab(s.delta);
      return true;
    case 'shift':
      tabActions.shiftTab(s.delta);
      return true;
    case 'settings':
      settingsStore.getState().setOpen(true);
      return true;
    case 'ai': {
      const tab = activeTab();
      if (tab?.sessionId && hostById(catalogueStore.getState(), tab.hostId)?.kind === 'ssh') {
        if (tab.aiOpen) closePanel(tab.id);
        else tabActions.updateTab(tab.id, { aiOpen: true });
      }
      return true;
    }
    case 'local':
      tabActions.openLocal();
      return true;
    case 'agents':
      dialogActions.setAgentsOpen(!dialogStore.getState().agentsOpen);
      return true;
    case 'split':
      tabActions.toggleSplit();
      return true;
    case 'sidebar':
      tabActions.setSidebarCollapsed(!tabStore.getState().sidebarCollapsed);
      return true;
    case 'snippets':
      dialogActions.setSnippetPicker(!dialogStore.getState().snippetPicker);
      return true;
    case 'font': {
      const { fontSize, set } = settingsStore.getState();
      set({ fontSize: stepFontSize(fontSize, s.delta) });
      return true;
    }
    case 'palette':
      dialogActions.setPalette(!dialogStore.getState().paletteOpen);
      return true;
    case 'close': {
      const tab = activeTab();
      if (tab) void tabActions.closeTabsAsked([tab.id]);
      return true;
    }
    case 'search': {
      const { activeTabId } = tabStore.getState();
      if (activeTabId !== null) terminalRegistry.get(activeTabId)?.openSearch();
      return true;
    }
    case 'sftp': {
      const tab = activeTab();
      if (shortcutTogglesPanel(tab, tab ? hostById(catalogueStore.getState(), tab.hostId) : undefined))
        tabActions.updateTab(tab.id, { sftpOpen: !tab.sftpOpen });
      return true;
    }
    case 'newHost':
      dialogActions.openHostDialog(null);
      return true;
    case 'tab': {
      const tab = tabStore.getState().tabs[s.index];
      if (!tab) return false;
      tabActions.setActive(tab.id);
      return true;
    }
  }
}

/** Listens for the shortcuts on the window; answers the stop. The key travels on as it would. */
export function installAppShortcuts(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (lockStore.getState().locked) return;
    const s = shortcutOf(e);
    if (s && runShortcut(s, e.repeat)) e.preventDefault();
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}
