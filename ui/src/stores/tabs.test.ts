import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { fakeBackEnd } from '../test/bridge';
import { initialMainState, mainActions, mainStore, nextAttachName, type HostRow, type Tab } from './main';

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, ...extra,
});

// Tabs t1…tn in strip order; `active` and `split` are tab numbers.
function seed(n: number, active: number | null, split: number[] = [], broadcast = false) {
  mainStore.setState({
    tabs: Array.from({ length: n }, (_, i) => tab(`t${i + 1}`)),
    activeTabId: active === null ? null : `t${active}`,
    split: split.map((k) => `t${k}`),
    broadcast,
  });
}

const ids = () => mainStore.getState().tabs.map((t) => t.id);
const view = () => {
  const s = mainStore.getState();
  return { active: s.activeTabId, split: s.split, broadcast: s.broadcast };
};

const host = (id: string, extra: Partial<HostRow> = {}) => ({ id, name: id, kind: 'ssh', ...extra }) as HostRow;

beforeAll(() => initLanguage('uk'));
beforeEach(() => mainStore.setState(initialMainState()));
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
    mainStore.setState({ hosts: [host('h')], paletteOpen: true });
    const first = mainActions.openTab('h');
    const second = mainActions.openTab('h');
    const s = mainStore.getState();
    expect(ids()).toEqual([first, second]);
    expect(s.activeTabId).toBe(second);
    expect(s.paletteOpen).toBe(false);
    expect(s.tabs[0]).toEqual({
      id: first, hostId: 'h', status: 'connecting', attempt: 0, sftpOpen: false, filesOnly: false, agent: false, attachName: 'zarn',
    });
    expect(s.tabs[1].attachName).toBe('zarn-2');
  });

  const cases: [string, Partial<HostRow>, Parameters<typeof mainActions.openTab>[1], Partial<Tab>][] = [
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
    mainStore.setState({ hosts: [host('h', extra)], tabs: [tab('old', { attachName: 'busy' })] });
    const id = mainActions.openTab('h', options);
    const opened = mainStore.getState().tabs.find((t) => t.id === id)!;
    expect(opened).toMatchObject(expected);
    // A container shell is not a multiplexer session.
    expect('attachName' in opened).toBe(!options?.container);
  });

  it('opens a local shell like a host without settings', () => {
    mainStore.setState({ localHosts: [host('local:bash', { kind: 'local' })] });
    const id = mainActions.openLocal('bash');
    expect(mainStore.getState().tabs).toEqual([expect.objectContaining({ id, hostId: 'local:bash', agent: false, attachName: 'zarn' })]);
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
    mainStore.setState({ sidebarCollapsed: true });
    mainActions.closeTab(`t${closed}`);
    expect(ids()).not.toContain(`t${closed}`);
    expect(ids()).toHaveLength(n - 1);
    expect(view()).toEqual({ active: nextActive, split: nextSplit, broadcast: nextBroadcast });
    expect(mainStore.getState().sidebarCollapsed).toBe(true);
  });

  it('closing the only tab empties the strip and brings the sidebar back', () => {
    seed(1, 1);
    mainStore.setState({ sidebarCollapsed: true });
    mainActions.closeTab('t1');
    expect(mainStore.getState()).toMatchObject({ tabs: [], activeTabId: null, sidebarCollapsed: false });
  });

  it('ends the session of its kind without waiting for it, and ignores an unknown id', async () => {
    const calls = fakeBackEnd({ telnet_close: () => { throw 'gone'; } });
    mainStore.setState({ tabs: [tab('a', { sessionId: 'telnet-1' }), tab('b')], activeTabId: 'a' });
    mainActions.closeTab('zzz');
    expect(ids()).toEqual(['a', 'b']);
    mainActions.closeTab('a');
    expect(ids()).toEqual(['b']);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(['telnet_close']);
  });
});

describe('moving and cycling', () => {
  const cases: [string, number, () => void, string[], string][] = [
    // name, active tab number, action → order, active
    ['moveTab beyond the end', 2, () => mainActions.moveTab('t2', 99), ['t1', 't3', 't4', 't2'], 't2'],
    ['moveTab before the start', 3, () => mainActions.moveTab('t3', -5), ['t3', 't1', 't2', 't4'], 't3'],
    ['moveTab of an unknown id', 1, () => mainActions.moveTab('x', 0), ['t1', 't2', 't3', 't4'], 't1'],
    ['shiftTab right of the last', 4, () => mainActions.shiftTab(1), ['t1', 't2', 't3', 't4'], 't4'],
    ['shiftTab left of the first', 1, () => mainActions.shiftTab(-1), ['t1', 't2', 't3', 't4'], 't1'],
    ['shiftTab one right', 2, () => mainActions.shiftTab(1), ['t1', 't3', 't2', 't4'], 't2'],
    ['cycleTab back from the first', 1, () => mainActions.cycleTab(-1), ['t1', 't2', 't3', 't4'], 't4'],
    ['cycleTab on from the last', 4, () => mainActions.cycleTab(1), ['t1', 't2', 't3', 't4'], 't1'],
  ];
  it.each(cases)('%s', (_, active, act, order, nextActive) => {
    seed(4, active);
    act();
    expect(ids()).toEqual(order);
    expect(mainStore.getState().activeTabId).toBe(nextActive);
  });

  it('cycleTab with no tabs does nothing', () => {
    mainActions.cycleTab(1);
    expect(mainStore.getState()).toEqual(initialMainState());
  });
});

describe('split', () => {
  it('toggleSplit takes up to four tabs from the active one, wrapping, and toggles back', () => {
    seed(6, 5, [], true);
    mainActions.toggleSplit();
    expect(view()).toEqual({ active: 't5', split: ['t5', 't6', 't1', 't2'], broadcast: false });
    mainActions.setBroadcast(true);
    mainActions.toggleSplit();
    expect(view()).toEqual({ active: 't5', split: [], broadcast: false });
  });

  it('toggleSplit needs an active tab and a second tab', () => {
    seed(1, 1);
    mainActions.toggleSplit();
    seed(3, null);
    mainActions.toggleSplit();
    expect(mainStore.getState().split).toEqual([]);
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
    mainActions.toggleInSplit(`t${clicked}`);
    expect(view()).toEqual({ active: nextActive, split: nextSplit, broadcast: nextBroadcast });
  });

  it('a fifth pane does not fit: an error toast and nothing else', () => {
    seed(6, 1, [1, 2, 3, 4]);
    const before = mainStore.getState();
    mainActions.toggleInSplit('t5');
    const after = mainStore.getState();
    expect(after.toasts).toEqual([expect.objectContaining({ text: 'На екрані вміщається до 4 терміналів', tone: 'error' })]);
    expect({ ...after, toasts: [] }).toEqual({ ...before, toasts: [] });
  });
});

describe('updateTab', () => {
  it('merges the patch, drops fields set to nothing, and reaching connected ends a reconnect', () => {
    mainStore.setState({ tabs: [tab('a', { status: 'closed', reconnecting: true, sessionId: 's' })], activeTabId: 'a' });
    mainActions.updateTab('a', { sessionId: undefined, message: 'lost' });
    expect(mainStore.getState().tabs[0]).toEqual(tab('a', { status: 'closed', reconnecting: true, message: 'lost' }));
    mainActions.updateTab('a', { status: 'connected', sessionId: 's2' });
    expect(mainStore.getState().tabs[0]).toMatchObject({ status: 'connected', reconnecting: false, sessionId: 's2' });
  });
});

describe('notices', () => {
  const notice = { kind: 'done' as const, text: 'Готово' };
  const noticeOf = (id: string) => mainStore.getState().tabs.find((t) => t.id === id)?.notice;

  it('stay on tabs off screen and go once the tab is on screen', () => {
    seed(4, 1, [2, 3]);
    for (const id of ['t1', 't2', 't4']) mainActions.updateTab(id, { notice });
    // The active tab is on screen; the split is hidden while it lacks the active tab.
    expect([noticeOf('t1'), noticeOf('t2'), noticeOf('t4')]).toEqual([undefined, notice, notice]);
    mainActions.setActive('t3');
    expect([noticeOf('t2'), noticeOf('t4')]).toEqual([undefined, notice]);
    expect('notice' in mainStore.getState().tabs[1]).toBe(false);
    mainActions.cycleTab(1);
    expect(noticeOf('t4')).toBeUndefined();
  });
});
