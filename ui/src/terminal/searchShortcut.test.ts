import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lockStore } from '../stores/lock';
import { resetStores } from '../test/stores';
import { terminalRegistry, type TerminalHandle } from './registry';
import { followSearchShortcut, isSearchShortcut } from './searchShortcut';

const k = (key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean } = {}, type = 'keydown') => ({
  type, key, ctrlKey: false, shiftKey: false, altKey: false, ...mods,
});

describe('isSearchShortcut', () => {
  it.each([
    [k('F', { ctrlKey: true, shiftKey: true }), true],
    [k('f', { ctrlKey: true, shiftKey: true }), true],
    [k('F', { ctrlKey: true, shiftKey: true, altKey: true }), false],
    [k('f', { ctrlKey: true }), false],
    [k('А', { ctrlKey: true, shiftKey: true }), false],
    [k('F', { ctrlKey: true, shiftKey: true }, 'keyup'), false],
  ])('%j → %s', (e, is) => {
    expect(isSearchShortcut(e)).toBe(is);
  });
});

describe('followSearchShortcut', () => {
  const openSearch = vi.fn();
  let stop = () => {};
  beforeEach(() => {
    openSearch.mockClear();
    terminalRegistry.set('t1', { openSearch } as unknown as TerminalHandle);
    stop = followSearchShortcut();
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
    resetStores({ activeTabId: null });
    expect(press()).toBe(false);
    resetStores({ activeTabId: 't1' });
    lockStore.setState({ locked: true });
    expect(press()).toBe(false);
    lockStore.setState({ locked: false });
    stop();
    expect(press()).toBe(false);
    expect(openSearch).not.toHaveBeenCalled();
  });
});
