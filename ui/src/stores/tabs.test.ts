import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { fakeBackEnd } from '../test/bridge';
import type { HostRow } from '../api/records';
import { catalogueActions, catalogueStore } from './catalogue';
import { dialogStore } from './dialogs';
import { tabActions, tabStore } from './tabStore';
import { nextAttachName, type Tab } from './tabs';
import { initialPageState, pageState, resetStores, seedStores } from '../test/stores';

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, ...extra,
});

// Tabs t1…tn in strip order; `active` and `split` are tab numbers.
function seed(n: number, active: number | null, split: number[] = [], broadcast = false) {
  seedStores({
    tabs: Array.from({ length: n }, (_, i) => tab(`t${i + 1}`)),
    activeTabId: active === null ? null : `t${active}`,
    split: split.map((k) => `t${k}`),
    broadcast,
  });
}

const ids = () => tabStore.getState().tabs.map((t) => t.id);
const view = () => {
  const s = pageState();
  return { active: s.activeTabId, split: s.split, broadcast: s.broadcast };
};

const host = (id: string, extra: Partial<HostRow> = {}) => ({ id, name: id, kind: 'ssh', ...extra }) as HostRow;

beforeAll(() => initLanguage('uk'));
beforeEach(() => resetStores());
afterEach(() => vi.useRealTimers());

describe('nextAttachName', () => {
  it('takes the first free name of the host, counting from 2', () => {
    expect(nextAttachName([], 'h')).toBe('zarn');
    expect(nextAttachName([tab('a', { attachName: 'zarn' })], 'h')).toBe('zarn-2');
    expect(nextAttachName([tab('a', { attachName: 'zarn' }), tab('b', { attachName: 'zarn-3' })], 'h')).toBe('zarn-2');
    expect(nextAttachName([tab('a', { attachName: 'zarn', hostId: 'other' })], 'h')).toBe('zarn');
    expect(nextAttachName([tab('a', { attachName: 'zarn-claude' })], 'h', 'zarn-claude')).toBe('zarn-claude-2');
  });
});

describe('openTab', () => {
  it('appends a connecting tab, makes it active, closes the palette and names its session', () => {
    seedStores({ hosts: [host('h')], paletteOpen: true });
    const first = tabActions.openTab('h');
    const second = tabActions.openTab('h');
    const s = pageState();
    expect(ids()).toEqual([first, second]);
    expect(s.activeTabId).toBe(second);
    expect(s.paletteOpen).toBe(false);
    expect(s.tabs[0]).toEqual({
      id: first, hostId: 'h', status: 'connecting', attempt: 0, sftpOpen: false, filesOnly: false, agent: false, attachName: 'zarn', suggest: true,
    });
    expect(s.tabs[1].attachName).toBe('zarn-2');
  });

  const cases: [string, Partial<HostRow>, Parameters<typeof tabActions.openTab>[1], Partial<Tab>][] = [
    ['an agent host opened with the agent', { ai: { agent: 'claude' } }, { agent: true }, { agent: true, attachName: 'zarn-claude' }],
    ['an agent host by default', { ai: { agent: 'codex' } }, {}, { agent: true, attachName: 'zarn-codex' }],
    ['an agent host that asks for a plain open', { ai: { agent: 'claude', plain_open: true } }, {}, { agent: false, attachName: 'zarn' }],
    ['an unknown agent', { ai: { agent: 'eliza' } }, { agent: true }, { agent: false, attachName: 'zarn' }],
    ['a files-only host', { sftp_only: true, ai: { agent: 'claude' } }, {}, { filesOnly: true, sftpOpen: true, agent: false }],
    ['a free attach name asked for', {}, { attachName: 'work' }, { attachName: 'work' }],
    ['an attach name already in use', {}, { attachName: 'busy' }, { attachName: 'zarn' }],
    ['a container', { sftp_only: true, ai: { agent: 'claude' } }, { container: { engine: 'docker', name: 'db' }, agent: true },
      { filesOnly: false, sftpOpen: false, agent: false, container: { engine: 'docker', name: 'db' } }],
  ];
  it.each(cases)('%s', (_, extra, options, expected) => {
    seedStores({ hosts: [host('h', extra)], tabs: [tab('old', { attachName: 'busy' })] });
    const id = tabActions.openTab('h', options);
    const opened = tabStore.getState().tabs.find((t) => t.id === id)!;
    expect(opened).toMatchObject(expected);
    // A container shell is not a multiplexer session.
    expect('attachName' in opened).toBe(!options?.container);
  });

  it('opens a local shell like a host without settings', () => {
    seedStores({ localHosts: [host('local:bash', { kind: 'local' })] });
    const id = tabActions.openLocal('bash');
    expect(tabStore.getState().tabs).toEqual([expect.objectContaining({ id, hostId: 'local:bash', agent: false, attachName: 'zarn' })]);
  });
});

describe('closeTab', () => {
  const cases: [string, number, number | null, number[], boolean, number, string | null, string[], boolean][] = [
    // name, tabs, active, split, broadcast, closed → active, split, broadcast
    ['the active middle one of five: the one that slid in', 5, 3, [], false, 3, 't4', [], false],
    ['the active last one: the new last', 5, 5, [], false, 5, 't4', [], false],
    ['a tab that is not active', 5, 3, [], false, 1, 't3', [], false],
    ['the active one of a three-pane split', 5, 4, [2, 4, 5], true, 4, 't2', ['t2', 't5'], true],
    ['one tab of a two-pane split', 5, 2, [2, 4], true, 4, 't2', [], false],
    ['the active tab outside a hidden split', 5, 1, [2, 4, 5], true, 1, 't2', ['t2', 't4', 't5'], true],
  ];
  it.each(cases)('%s', (_, n, active, split, broadcast, closed, nextActive, nextSplit, nextBroadcast) => {
    seed(n, active, split, broadcast);
    seedStores({ sidebarCollapsed: true });
    tabActions.closeTab(`t${closed}`);
    expect(ids()).not.toContain(`t${closed}`);
    expect(ids()).toHaveLength(n - 1);
    expect(view()).toEqual({ active: nextActive, split: nextSplit, broadcast: nextBroadcast });
    expect(tabStore.getState().sidebarCollapsed).toBe(true);
  });

  it('closing the only tab empties the strip and brings the sidebar back', () => {
    seed(1, 1);
    seedStores({ sidebarCollapsed: true });
    tabActions.closeTab('t1');
    expect(pageState()).toMatchObject({ tabs: [], activeTabId: null, sidebarCollapsed: false });
  });

  it('ends the session of its kind without waiting for it, and ignores an unknown id', async () => {
    const calls = fakeBackEnd({ telnet_close: () => { throw 'gone'; } });
    seedStores({ tabs: [tab('a', { sessionId: 'telnet-1' }), tab('b')], activeTabId: 'a' });
    tabActions.closeTab('zzz');
    expect(ids()).toEqual(['a', 'b']);
    tabActions.closeTab('a');
    expect(ids()).toEqual(['b']);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(['telnet_close']);
  });
});

describe('moving and cycling', () => {
  const cases: [string, number, () => void, string[], string][] = [
    // name, active tab number, action → order, active
    ['moveTab beyond the end', 2, () => tabActions.moveTab('t2', 99), ['t1', 't3', 't4', 't2'], 't2'],
    ['moveTab before the start', 3, () => tabActions.moveTab('t3', -5), ['t3', 't1', 't2', 't4'], 't3'],
    ['moveTab of an unknown id', 1, () => tabActions.moveTab('x', 0), ['t1', 't2', 't3', 't4'], 't1'],
    ['shiftTab right of the last', 4, () => tabActions.shiftTab(1), ['t1', 't2', 't3', 't4'], 't4'],
    ['shiftTab left of the first', 1, () => tabActions.shiftTab(-1), ['t1', 't2', 't3', 't4'], 't1'],
    ['shiftTab one right', 2, () => tabActions.shiftTab(1), ['t1', 't3', 't2', 't4'], 't2'],
    ['cycleTab back from the first', 1, () => tabActions.cycleTab(-1), ['t1', 't2', 't3', 't4'], 't4'],
    ['cycleTab on from the last', 4, () => tabActions.cycleTab(1), ['t1', 't2', 't3', 't4'], 't1'],
  ];
  it.each(cases)('%s', (_, active, act, order, nextActive) => {
    seed(4, active);
    act();
    expect(ids()).toEqual(order);
    expect(tabStore.getState().activeTabId).toBe(nextActive);
  });

  it('cycleTab with no tabs does nothing', () => {
    tabActions.cycleTab(1);
    expect(pageState()).toEqual(initialPageState());
  });
});

describe('split', () => {
  it('toggleSplit takes up to four tabs from the active one, wrapping, and toggles back', () => {
    seed(6, 5, [], true);
    tabActions.toggleSplit();
    expect(view()).toEqual({ active: 't5', split: ['t5', 't6', 't1', 't2'], broadcast: false });
    tabActions.setBroadcast(true);
    tabActions.toggleSplit();
    expect(view()).toEqual({ active: 't5', split: [], broadcast: false });
  });

  it('toggleSplit needs an active tab and a second tab', () => {
    seed(1, 1);
    tabActions.toggleSplit();
    seed(3, null);
    tabActions.toggleSplit();
    expect(tabStore.getState().split).toEqual([]);
  });

  const cases: [string, number | null, number[], boolean, number, string | null, string[], boolean][] = [
    // name, active, split, broadcast, Ctrl+clicked → active, split, broadcast
    ['no split: the active and the clicked, clicked active', 1, [], false, 3, 't3', ['t1', 't3'], false],
    ['no split, clicking the active tab', 1, [], false, 1, 't1', [], false],
    ['no split and no active tab', null, [], false, 2, null, [], false],
    ['a third pane', 1, [1, 2], true, 4, 't4', ['t1', 't2', 't4'], true],
    ['out of a three-pane split, the active one', 2, [1, 2, 4], true, 2, 't1', ['t1', 't4'], true],
    ['out of a three-pane split, another one', 2, [1, 2, 4], true, 4, 't2', ['t1', 't2'], true],
    ['out of a two-pane split', 2, [1, 2], true, 2, 't2', [], false],
  ];
  it.each(cases)('toggleInSplit: %s', (_, active, split, broadcast, clicked, nextActive, nextSplit, nextBroadcast) => {
    seed(5, active, split, broadcast);
    tabActions.toggleInSplit(`t${clicked}`);
    expect(view()).toEqual({ active: nextActive, split: nextSplit, broadcast: nextBroadcast });
  });

  it('a fifth pane does not fit: an error toast and nothing else', () => {
    seed(6, 1, [1, 2, 3, 4]);
    const before = pageState();
    tabActions.toggleInSplit('t5');
    const after = pageState();
    expect(after.toasts).toEqual([expect.objectContaining({ text: 'На екрані вміщається до 4 терміналів', tone: 'error' })]);
    expect({ ...after, toasts: [] }).toEqual({ ...before, toasts: [] });
  });
});

describe('updateTab', () => {
  it('merges the patch, drops fields set to nothing, and reaching connected ends a reconnect', () => {
    seedStores({ tabs: [tab('a', { status: 'closed', reconnecting: true, sessionId: 's' })], activeTabId: 'a' });
    tabActions.updateTab('a', { sessionId: undefined, message: 'lost' });
    expect(tabStore.getState().tabs[0]).toEqual(tab('a', { status: 'closed', reconnecting: true, message: 'lost' }));
    tabActions.updateTab('a', { status: 'connected', sessionId: 's2' });
    expect(tabStore.getState().tabs[0]).toMatchObject({ status: 'connected', reconnecting: false, sessionId: 's2' });
  });
});

describe('notices', () => {
  const notice = { kind: 'done' as const, text: 'Готово' };
  const noticeOf = (id: string) => tabStore.getState().tabs.find((t) => t.id === id)?.notice;

  it('stay on tabs off screen and go once the tab is on screen', () => {
    seed(4, 1, [2, 3]);
    for (const id of ['t1', 't2', 't4']) tabActions.updateTab(id, { notice });
    // The active tab is on screen; the split is hidden while it lacks the active tab.
    expect([noticeOf('t1'), noticeOf('t2'), noticeOf('t4')]).toEqual([undefined, notice, notice]);
    tabActions.setActive('t3');
    expect([noticeOf('t2'), noticeOf('t4')]).toEqual([undefined, notice]);
    expect('notice' in tabStore.getState().tabs[1]).toBe(false);
    tabActions.cycleTab(1);
    expect(noticeOf('t4')).toBeUndefined();
  });
});

describe('local shells and agents', () => {
  it('opens the preferred shell, else the first, else says there is none', async () => {
    fakeBackEnd({ local_shells: () => [{ id: 'bash', name: 'bash' }, { id: 'zsh', name: 'zsh' }] });
    await catalogueActions.loadLocalShells();
    expect(catalogueStore.getState().localHosts.map((h) => h.id)).toEqual(['local:bash', 'local:zsh']);
    expect(tabActions.localShellToOpen('zsh')?.id).toBe('local:zsh');
    expect(tabActions.localShellToOpen('gone')?.id).toBe('local:bash');
    seedStores({ localHosts: [] });
    expect(tabActions.localShellToOpen()).toBeNull();
    expect(dialogStore.getState().toasts.at(-1)?.tone).toBe('error');
  });

  it('stores an agent state only when it changed', () => {
    const a = { name: 's', state: 'working', at: 1 };
    expect(tabActions.setAgentState('h', a)).toBeUndefined();
    const before = tabStore.getState().agents;
    expect(tabActions.setAgentState('h', { ...a })).toEqual(a);
    expect(tabStore.getState().agents).toBe(before);
    tabActions.setAgentSessions('h', ['a', 'b']);
    const withSessions = tabStore.getState().agents;
    tabActions.setAgentSessions('h', ['a', 'b']);
    expect(tabStore.getState().agents).toBe(withSessions);
  });
});
