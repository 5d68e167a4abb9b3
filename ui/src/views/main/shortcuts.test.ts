// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LockStatus } from '../../api/records';
import { terminalRegistry, type TerminalHandle } from '../../terminal/registry';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { pageState, resetStores } from '../../test/stores';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { lockStore } from '../../stores/lock';
import { settingsStore } from '../../stores/settings';
import { installAppShortcuts, shortcutOf } from './shortcuts';
import type { Tab } from '../../stores/tabs';

const status = (over: Partial<LockStatus> = {}): LockStatus => ({
  enabled: true, kind: 'pin', auto_minutes: 1, owner_email: null, wait_seconds: 0, locked: false, ...over,
});
const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'web', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });

interface K {
  key: string;
  code: string;
  shift?: boolean;
  alt?: boolean;
  ctrl?: boolean;
}
const k = ({ key, code, shift = true, alt = false, ctrl = true }: K) => ({ key, code, ctrlKey: ctrl, shiftKey: shift, altKey: alt });

describe('shortcutOf', () => {
  it.each<[string, K, string | null]>([
    ['L by position', { key: 'Д', code: 'KeyL' }, 'lock'],
    ['L with Alt', { key: 'L', code: 'KeyL', alt: true }, null],
    ['Ctrl+Tab', { key: 'Tab', code: 'Tab', shift: false }, 'cycle+1'],
    ['Ctrl+Shift+Tab', { key: 'Tab', code: 'Tab' }, 'cycle-1'],
    ['Ctrl+Shift+Tab as WebKitGTK names it', { key: 'Unidentified', code: 'Tab' }, 'cycle-1'],
    ['Ctrl+Shift+PageUp', { key: 'PageUp', code: 'PageUp' }, 'shift-1'],
    ['Ctrl+Shift+PageDown', { key: 'PageDown', code: 'PageDown' }, 'shift+1'],
    ['Ctrl+PageDown alone', { key: 'PageDown', code: 'PageDown', shift: false }, null],
    ['Ctrl+,', { key: ',', code: 'Comma', shift: false }, 'settings'],
    ['Ctrl+Shift+, is not it', { key: '<', code: 'Comma' }, null],
    ['Ctrl+, on a Cyrillic layout is Б', { key: 'б', code: 'Comma', shift: false }, 'settings'],
    ['Ctrl+Shift+Б is not it', { key: 'Б', code: 'Comma' }, null],
    ['D on a Cyrillic layout', { key: 'В', code: 'KeyD' }, 'split'],
    ['G on a Cyrillic layout', { key: 'П', code: 'KeyG' }, 'agents'],
    ['1 on any layout', { key: '!', code: 'Digit1' }, 'tab0'],
    ['9', { key: '(', code: 'Digit9' }, 'tab8'],
    ['0 is no tab', { key: ')', code: 'Digit0' }, null],
    ['backquote', { key: '~', code: 'Backquote' }, 'local'],
    ['=', { key: '+', code: 'Equal' }, 'font+1'],
    ['-', { key: '_', code: 'Minus' }, 'font-1'],
    ['Space', { key: ' ', code: 'Space' }, 'snippets'],
    ['K by character', { key: 'K', code: 'KeyK' }, 'palette'],
    ['K on a Cyrillic layout is Л', { key: 'Л', code: 'KeyK' }, 'palette'],
    ['K on a Greek layout is Κ', { key: 'Κ', code: 'KeyK' }, 'palette'],
    ['K that WebKitGTK cannot name', { key: 'Unidentified', code: 'KeyK' }, 'palette'],
    ['K typed from another key follows the layout', { key: 'K', code: 'KeyV' }, 'palette'],
    ['T', { key: 'T', code: 'KeyT' }, 'palette'],
    ['T on a Cyrillic layout is Е, not the Latin E', { key: 'Е', code: 'KeyT' }, 'palette'],
    ['W', { key: 'W', code: 'KeyW' }, 'close'],
    ['W on a Cyrillic layout is Ц', { key: 'Ц', code: 'KeyW' }, 'close'],
    ['F', { key: 'F', code: 'KeyF' }, 'search'],
    ['f in lower case', { key: 'f', code: 'KeyF' }, 'search'],
    ['F with Alt', { key: 'F', code: 'KeyF', alt: true }, null],
    ['Ctrl+F without Shift', { key: 'f', code: 'KeyF', shift: false }, null],
    ['F on a Cyrillic layout is А', { key: 'А', code: 'KeyF' }, 'search'],
    ['a Latin letter at F follows the layout', { key: 'Ğ', code: 'KeyF' }, null],
    ['E', { key: 'E', code: 'KeyE' }, 'sftp'],
    ['e in lower case', { key: 'e', code: 'KeyE' }, 'sftp'],
    ['E with Alt', { key: 'E', code: 'KeyE', alt: true }, null],
    ['Ctrl+E without Shift', { key: 'e', code: 'KeyE', shift: false }, null],
    ['E on a Cyrillic layout is У', { key: 'У', code: 'KeyE' }, 'sftp'],
    ['E on a Cyrillic layout with Alt', { key: 'У', code: 'KeyE', alt: true }, null],
    ['N', { key: 'N', code: 'KeyN' }, 'newHost'],
    ['N on a Cyrillic layout is Т, not the Latin T', { key: 'Т', code: 'KeyN' }, 'newHost'],
    ['a Cyrillic letter on a key with no shortcut', { key: 'Я', code: 'KeyZ' }, null],
    ['Ctrl+K without Shift', { key: 'k', code: 'KeyK', shift: false }, null],
    ['Shift+K without Ctrl', { key: 'K', code: 'KeyK', ctrl: false }, null],
    ['Ctrl+Shift+Alt+D', { key: 'D', code: 'KeyD', alt: true }, null],
  ])('%s', (_, key, want) => {
    const s = shortcutOf(k(key));
    const name = s === null ? null : s.kind + ('delta' in s ? (s.delta > 0 ? '+1' : '-1') : '') + ('index' in s ? s.index : '');
    expect(name).toBe(want);
  });
});

describe('the window listener', () => {
  let stop = () => {};
  beforeEach(() => {
    resetStores({ hosts: [hostRow('web'), hostRow('local:sh', { kind: 'local' })], tabs: [tab('a'), tab('b'), tab('c')], activeTabId: 'c' });
    lockStore.setState({ locked: false });
    settingsStore.getState().set({ fontSize: 15 });
    stop = installAppShortcuts();
  });
  afterEach(() => {
    stop();
    lockStore.setState({ locked: false });
  });
  const press = (key: K, repeat = false) => {
    const e = new KeyboardEvent('keydown', { ...k(key), repeat, cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const ctrlTab = { key: 'Tab', code: 'Tab', shift: false };

  it('steps through the tabs, moves them and picks one by number, which must exist', () => {
    expect(press(ctrlTab)).toBe(true);
    expect(pageState().activeTabId).toBe('a');
    press({ key: 'Tab', code: 'Tab' });
    expect(pageState().activeTabId).toBe('c');
    press({ key: 'PageUp', code: 'PageUp' });
    expect(pageState().tabs.map((t) => t.id)).toEqual(['a', 'c', 'b']);
    expect(press({ key: '@', code: 'Digit2' })).toBe(true);
    expect(pageState().activeTabId).toBe('c');
    expect(press({ key: '&', code: 'Digit7' })).toBe(false);
    expect(pageState().activeTabId).toBe('c');
  });

  it('toggles the palette, the split, the host list and the snippet picker, and closes the active tab', async () => {
    press({ key: 'T', code: 'KeyT' });
    expect(pageState().paletteOpen).toBe(true);
    press({ key: 'K', code: 'KeyK' });
    expect(pageState().paletteOpen).toBe(false);
    press({ key: 'B', code: 'KeyB' });
    expect(pageState().sidebarCollapsed).toBe(true);
    press({ key: 'В', code: 'KeyD' });
    expect(pageState().split.length).toBeGreaterThan(0);
    press({ key: ' ', code: 'Space' });
    expect(pageState().snippetPicker).toBe(true);
    press({ key: 'W', code: 'KeyW' });
    // The live session is asked about first.
    const prompt = dialogStore.getState().prompts[0] as { message: string; resolve: (v: boolean) => void };
    expect(prompt.message).toBe('Open connections (1) will be closed.');
    prompt.resolve(true);
    dialogActions.resolvePrompt();
    await Promise.resolve();
    expect(pageState().tabs.map((t) => t.id)).toEqual(['a', 'b']);
    // Held down, the key closes no more tabs.
    press({ key: 'W', code: 'KeyW' }, true);
    expect(pageState().tabs).toHaveLength(2);
    press({ key: 'N', code: 'KeyN' });
    expect(pageState().hostDialog).toMatchObject({ open: true, host: null });
  });

  it('keeps the font size between 10 and 24', () => {
    settingsStore.getState().set({ fontSize: 24 });
    press({ key: '+', code: 'Equal' });
    expect(settingsStore.getState().fontSize).toBe(24);
    press({ key: '_', code: 'Minus' });
    expect(settingsStore.getState().fontSize).toBe(23);
    settingsStore.getState().set({ fontSize: 10 });
    press({ key: '_', code: 'Minus' });
    expect(settingsStore.getState().fontSize).toBe(10);
  });

  it('opens the file panel only for an SSH tab with a session', () => {
    resetStores({ hosts: [hostRow('web'), hostRow('tn', { kind: 'telnet' })], tabs: [tab('a'), tab('t', { hostId: 'tn' })], activeTabId: 't' });
    press({ key: 'E', code: 'KeyE' });
    expect(pageState().tabs.find((t) => t.id === 't')?.sftpOpen).toBe(false);
    press(ctrlTab);
    press({ key: 'E', code: 'KeyE' });
    expect(pageState().tabs.find((t) => t.id === 'a')?.sftpOpen).toBe(true);
  });

  it('does nothing at all while locked', () => {
    lockStore.setState({ locked: true });
    const before = pageState();
    for (const key of [ctrlTab, { key: 'T', code: 'KeyT' }, { key: 'W', code: 'KeyW' }, { key: 'D', code: 'KeyD' }, { key: '!', code: 'Digit1' }]) expect(press(key)).toBe(false);
    expect(pageState()).toEqual(before);
  });
});

describe('Ctrl+Shift+L', () => {
  it('locks only with a lock set up, by the physical key and without Alt', async () => {
    const calls = fakeBackEnd({ lock_engage: () => null });
    const stop = installAppShortcuts();
    const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { ctrlKey: true, shiftKey: true, ...init }));
    lockStore.setState({ known: true, status: status({ enabled: false }), locked: false });
    key({ code: 'KeyL', key: 'L' });
    lockStore.setState({ status: status() });
    key({ code: 'KeyL', key: 'L', altKey: true });
    key({ code: 'KeyK', key: 'L' });
    await Promise.resolve();
    expect(lockStore.getState().locked).toBe(false);
    key({ code: 'KeyL', key: 'Д' });
    await vi.waitFor(() => expect(lockStore.getState().locked).toBe(true));
    expect(calls).toEqual(['lock_engage']);
    stop();
  });
});

describe('Ctrl+Shift+F', () => {
  const openSearch = vi.fn();
  let stop = () => {};
  beforeEach(() => {
    openSearch.mockClear();
    lockStore.setState({ locked: false });
    terminalRegistry.set('t1', { openSearch } as unknown as TerminalHandle);
    stop = installAppShortcuts();
  });
  afterEach(() => {
    stop();
    terminalRegistry.delete('t1');
    lockStore.setState({ locked: false });
  });
  const press = () => {
    const e = new KeyboardEvent('keydown', { key: 'F', ctrlKey: true, shiftKey: true, cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it('opens the search of the active tab', () => {
    resetStores({ activeTabId: 't1' });
    expect(press()).toBe(true);
    expect(openSearch).toHaveBeenCalledTimes(1);
  });

  it('does nothing without an active tab, while locked, or once stopped', () => {
    // Kept from the page's own handling even with nothing to search.
    resetStores({ activeTabId: null });
    expect(press()).toBe(true);
    resetStores({ activeTabId: 't1' });
    lockStore.setState({ locked: true });
    expect(press()).toBe(false);
    lockStore.setState({ locked: false });
    stop();
    expect(press()).toBe(false);
    expect(openSearch).not.toHaveBeenCalled();
  });
});
