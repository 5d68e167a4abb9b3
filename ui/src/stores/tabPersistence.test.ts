// The restore and the saving of the open tabs against the page's stores. Each test is a page
// load of its own: the modules are loaded afresh, so the once-per-load restore starts unused.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../api/records';
import { hostRow } from '../test/hosts';
import type { Tab } from './tabs';

const KEY = 'zarn-session';

async function pageLoad() {
  vi.resetModules();
  const [catalogue, tabStore, settings, lock, signin, restore] = await Promise.all([
    import('./catalogue'),
    import('./tabStore'),
    import('./settings'),
    import('./lock'),
    import('./signin'),
    import('./sessionRestore'),
  ]);
  const s = {
    catalogue: catalogue.catalogueStore,
    tabs: tabStore.tabStore,
    tabActions: tabStore.tabActions,
    settings: settings.settingsStore,
    lock: lock.lockStore,
    signIn: signin.signInStore,
    ...restore,
  };
  // Everything of the restore condition but the lock state.
  s.catalogue.setState({ hosts: [hostRow('a'), hostRow('b'), hostRow('ai', { ai: { agent: 'claude' } } as Partial<HostRow>)], hostsLoaded: true, localShellsLoaded: true });
  s.signIn.setState({ ready: true, configured: false });
  return s;
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const snapshot = (hosts: (string | Record<string, unknown>)[], active = 0, split: number[] = []) =>
  JSON.stringify({ v: 1, tabs: hosts.map((h) => (typeof h === 'string' ? { hostId: h } : h)), active, split });
const openTab = (id: string, hostId: string, extra: Partial<Tab> = {}): Tab => ({ id, hostId, status: 'connected', attempt: 0, sftpOpen: false, ...extra });

beforeEach(() => localStorage.clear());

describe('the restore', () => {
  it('appends the saved tabs after the open ones, keeps an existing split and takes the saved front tab', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    localStorage.setItem(KEY, snapshot(['a', { hostId: 'gone' }, 'b'], 2, [0, 2]));
    p.tabs.setState({ tabs: [openTab('o1', 'a', { attachName: 'zarn' }), openTab('o2', 'b')], activeTabId: 'o1', split: ['o1', 'o2'], broadcast: true });
    const stop = p.startTabPersistence();
    const s = p.tabs.getState();
    expect(s.tabs.map((t) => [t.hostId, t.status, t.attachName ?? null])).toEqual([
      ['a', 'connected', 'zarn'],
      ['b', 'connected', null],
      ['a', 'connecting', 'zarn-2'],
      ['b', 'connecting', 'zarn'],
    ]);
    expect(s.activeTabId).toBe(s.tabs[3].id);
    expect([s.split, s.broadcast]).toEqual([['o1', 'o2'], false]);
    stop();
  });

  it('takes the saved split when none is open, and drops an agent the host lost', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    p.catalogue.setState({ hosts: [hostRow('a'), hostRow('ai')] });
    localStorage.setItem(KEY, snapshot([{ hostId: 'ai', agent: true }, 'a'], 0, [1, 0]));
    const stop = p.startTabPersistence();
    const { tabs, split, activeTabId } = p.tabs.getState();
    expect(tabs.map((t) => [t.hostId, t.agent ?? false, t.attachName])).toEqual([
      ['ai', false, 'zarn'],
      ['a', false, 'zarn'],
    ]);
    expect([split, activeTabId]).toEqual([[tabs[1].id, tabs[0].id], tabs[0].id]);
    stop();
  });

  it('keeps the agent of a host that still runs one', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    localStorage.setItem(KEY, snapshot([{ hostId: 'ai', agent: true }]));
    p.startTabPersistence()();
    expect(p.tabs.getState().tabs.map((t) => [t.agent, t.attachName])).toEqual([[true, 'zarn-claude']]);
  });

  it('restores nothing with the preference off, and removes the record', async () => {
    const p = await pageLoad();
    localStorage.setItem(KEY, snapshot(['a']));
    const stop = p.startTabPersistence();
    expect(p.tabs.getState().tabs).toEqual([]);
    expect(localStorage.getItem(KEY)).toBeNull();
    stop();
  });

  it('runs once per page load: a second start after a lock and unlock restores nothing more', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    localStorage.setItem(KEY, snapshot(['a', 'b']));
    p.lock.setState({ known: true, locked: false });
    const stop = p.followTabPersistence();
    expect(p.tabs.getState().tabs).toHaveLength(2);
    p.lock.setState({ locked: true });
    p.lock.setState({ locked: false });
    expect(p.tabs.getState().tabs).toHaveLength(2);
    stop();
  });
});

describe('the saving', () => {
  it('follows the tabs, the front tab and the split, and forgets the tabs once all are closed', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    const stop = p.startTabPersistence();
    expect(localStorage.getItem(KEY)).toBeNull();
    const first = p.tabActions.openTab('a');
    const second = p.tabActions.openTab('b');
    expect(stored()).toEqual({ v: 1, tabs: [{ hostId: 'a', suggest: true }, { hostId: 'b', suggest: true }], active: 1, split: [] });
    p.tabActions.toggleSplit();
    p.tabActions.setActive(first);
    expect(stored()).toMatchObject({ active: 0, split: [1, 0] });
    // A status change alone writes nothing new.
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    p.tabActions.updateTab(second, { status: 'connected', sessionId: 'ssh-x' });
    expect(setItem).not.toHaveBeenCalled();
    setItem.mockRestore();
    p.tabActions.closeTab(first);
    p.tabActions.closeTab(second);
    expect(localStorage.getItem(KEY)).toBeNull();
    stop();
  });

  it('removes the record when the preference goes off and writes the tabs when it comes back', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    const stop = p.startTabPersistence();
    p.tabActions.openTab('a');
    expect(stored()?.tabs).toHaveLength(1);
    p.settings.getState().set({ restoreTabs: false });
    expect(localStorage.getItem(KEY)).toBeNull();
    p.tabActions.openTab('b');
    expect(localStorage.getItem(KEY)).toBeNull();
    p.settings.getState().set({ restoreTabs: true });
    expect(stored()?.tabs).toHaveLength(2);
    stop();
  });

  it('stops while the program is locked and keeps the tabs as they were before', async () => {
    const p = await pageLoad();
    p.settings.setState({ restoreTabs: true });
    const stop = p.followTabPersistence();
    // The lock state is not known yet: nothing is saved.
    p.tabActions.openTab('a');
    expect(localStorage.getItem(KEY)).toBeNull();
    p.lock.setState({ known: true, locked: false });
    expect(stored()?.tabs).toHaveLength(1);
    p.lock.setState({ locked: true });
    p.tabActions.openTab('b');
    expect(stored()?.tabs).toHaveLength(1);
    p.lock.setState({ locked: false });
    expect(stored()?.tabs).toHaveLength(2);
    // Back at the sign-in screen of a build that signs in.
    p.signIn.setState({ configured: true, account: null, guest: false });
    p.tabActions.openTab('a');
    expect(stored()?.tabs).toHaveLength(2);
    stop();
    p.signIn.setState({ configured: false });
    p.tabActions.openTab('b');
    expect(stored()?.tabs).toHaveLength(2);
  });
});
