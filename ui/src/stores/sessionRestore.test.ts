import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../api/records';
import { hostRow } from '../test/hosts';
import {
  prepareOpenedTabs,
  readSessionSnapshot,
  SESSION_STORAGE_KEY,
  snapshotTabs,
  tabsFromSnapshot,
  writeSessionSnapshot,
  type StoredTabs,
} from './sessionRestore';
import type { Tab } from './tabs';

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({ id, hostId: `h-${id}`, status: 'connected', attempt: 0, sftpOpen: false, ...extra });
const tabs = (n: number) => Array.from({ length: n }, (_, i) => tab(`t${i + 1}`));
const counter = () => {
  let n = 0;
  return () => `new${++n}`;
};

beforeEach(() => localStorage.clear());

describe('snapshotTabs', () => {
  it.each<[string, Tab[], string | null, string[], { count: number; active: number; split: number[] } | null]>([
    ['no tabs', [], null, [], null],
    ['25 tabs with the 22nd active and split tabs past the 20th', tabs(25), 't22', ['t3', 't21', 't5', 't24'], { count: 20, active: 0, split: [2, 4] }],
    ['a split left with one saved tab', tabs(25), 't2', ['t2', 't21'], { count: 20, active: 1, split: [] }],
    ['no active tab', tabs(3), null, ['t3', 't1'], { count: 3, active: 0, split: [2, 0] }],
  ])('%s', (_name, open, active, split, expected) => {
    const s = snapshotTabs(open, active, split);
    expect(s && { count: s.tabs.length, active: s.active, split: s.split }).toEqual(expected);
    if (s) expect(s.v).toBe(1);
  });

  it('keeps of each tab only the host, the SFTP panel, its own suggestions, the container and the agent', () => {
    const container = { engine: 'docker' as const, name: 'db', container: null };
    const s = snapshotTabs(
      [
        tab('a', { sftpOpen: true, suggest: false, sessionId: 'SESSION', message: 'MESSAGE', attachName: 'ATTACH', cwd: '/CWD', typeOnConnect: 'TYPED' }),
        tab('b', { container, agent: false }),
        tab('c', { agent: true, suggest: true, notice: { kind: 'ok', text: 'done' } }),
      ],
      'c',
      [],
    );
    expect(s?.tabs).toEqual([{ hostId: 'h-a', sftp: true, suggest: false }, { hostId: 'h-b', container }, { hostId: 'h-c', suggest: true, agent: true }]);
    expect(JSON.stringify(s)).not.toMatch(/SESSION|MESSAGE|ATTACH|CWD|TYPED/);
  });
});

describe('tabsFromSnapshot', () => {
  const existing = new Set(['a', 'b', 'c', 'd', 'local:bash']);
  const entries = (...ids: string[]) => ids.map((hostId) => ({ hostId }));
  const restore = (stored: StoredTabs) => {
    const r = tabsFromSnapshot(stored, existing, counter());
    return r && { hosts: r.tabs.map((t) => t.hostId), active: r.tabs.find((t) => t.id === r.active)?.hostId, split: r.split.map((id) => r.tabs.find((t) => t.id === id)?.hostId) };
  };

  it.each<[string, StoredTabs, ReturnType<typeof restore>]>([
    ['the active entry kept', { tabs: entries('a', 'b', 'c'), active: 1, split: [] }, { hosts: ['a', 'b', 'c'], active: 'b', split: [] }],
    ['a deleted active host: the next survivor after it', { tabs: entries('a', 'gone', 'x', 'c'), active: 1, split: [] }, { hosts: ['a', 'c'], active: 'c', split: [] }],
    ['a deleted active host with none after it: the last survivor', { tabs: entries('a', 'b', 'gone'), active: 2, split: [] }, { hosts: ['a', 'b'], active: 'b', split: [] }],
    ['a split of tabs 0 and 2 whose tab 2 is gone', { tabs: entries('a', 'b', 'gone'), active: 0, split: [0, 2] }, { hosts: ['a', 'b'], active: 'a', split: [] }],
    ['a split with repeats, strays and five panes', { tabs: entries('a', 'b', 'c', 'd', 'local:bash'), active: 0, split: [4, 4, '1', 9, 3, 2, 1, 0] }, { hosts: ['a', 'b', 'c', 'd', 'local:bash'], active: 'a', split: ['local:bash', 'd', 'c', 'b'] }],
    ['a split that is not a list', { tabs: entries('a', 'b'), active: 0, split: 'all' }, { hosts: ['a', 'b'], active: 'a', split: [] }],
    ['malformed entries', { tabs: [null, 'a', { hostId: 3 }, { host: 'a' }, [], { hostId: 'b' }], active: 0, split: [] }, { hosts: ['b'], active: 'b', split: [] }],
    ['entries past the 20th', { tabs: [...entries(...Array<string>(20).fill('a')), { hostId: 'b' }], active: 20, split: [] }, { hosts: Array<string>(20).fill('a'), active: 'a', split: [] }],
    ['no host left', { tabs: entries('gone', 'x'), active: 0, split: [0, 1] }, null],
    ['no tabs', { tabs: [], active: 0, split: [] }, null],
  ])('%s', (_name, stored, expected) => {
    expect(restore(stored)).toEqual(expected);
  });

  it('makes connecting tabs with new ids and only well-formed fields', () => {
    const r = tabsFromSnapshot(
      {
        tabs: [
          { hostId: 'a', sftp: true, suggest: false, agent: true, sessionId: 's', status: 'connected' },
          { hostId: 'b', sftp: 'yes', suggest: 'no', container: { engine: 'podman', name: 'web', namespace: 'ns', extra: 1 }, agent: true },
          { hostId: 'c', container: { engine: 'lxc', name: 'x' }, agent: 1 },
        ],
        active: 0,
        split: [],
      },
      existing,
      counter(),
    );
    expect(r?.tabs).toEqual([
      { id: 'new1', hostId: 'a', status: 'connecting', sftpOpen: true, attempt: 0, suggest: false, agent: true },
      { id: 'new2', hostId: 'b', status: 'connecting', sftpOpen: false, attempt: 0, container: { engine: 'podman', name: 'web', namespace: 'ns' } },
      { id: 'new3', hostId: 'c', status: 'connecting', sftpOpen: false, attempt: 0 },
    ]);
  });
});

describe('prepareOpenedTabs', () => {
  const hosts: Record<string, HostRow> = {
    ai: hostRow('ai', { ai: { agent: 'claude' } } as Partial<HostRow>),
    plain: hostRow('plain'),
    files: hostRow('files', { sftp_only: true } as Partial<HostRow>),
  };
  const hostOf = (id: string) => hosts[id];
  const fresh = (id: string, hostId: string, extra: Partial<Tab> = {}): Tab => ({ id, hostId, status: 'connecting', sftpOpen: false, attempt: 0, ...extra });

  it('drops an agent the host no longer has and counts attach names over the open and the added tabs', () => {
    const open = [tab('o1', { hostId: 'plain', attachName: 'zarn' })];
    const added = prepareOpenedTabs(open, [fresh('n1', 'plain', { agent: true }), fresh('n2', 'plain'), fresh('n3', 'ai', { agent: true }), fresh('n4', 'ai')], hostOf);
    expect(added.map((t) => [t.agent ?? false, t.attachName])).toEqual([
      [false, 'zarn-2'],
      [false, 'zarn-3'],
      [true, 'zarn-claude'],
      [false, 'zarn'],
    ]);
  });

  it('leaves container tabs without an attach name, and opens files-only hosts as such only when asked', () => {
    const container = { engine: 'docker' as const, name: 'db' };
    const added = [fresh('n1', 'plain', { container }), fresh('n2', 'files')];
    expect(prepareOpenedTabs([], added, hostOf)[0]).toEqual(added[0]);
    expect(prepareOpenedTabs([], added, hostOf)[1]).toMatchObject({ sftpOpen: false, attachName: 'zarn' });
    expect(prepareOpenedTabs([], added, hostOf, true)[1]).toMatchObject({ sftpOpen: true, filesOnly: true });
  });
});

describe('the stored record', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{"v":1,'],
    ['another version', JSON.stringify({ v: 2, tabs: [], active: 0, split: [] })],
    ['without a tabs list', JSON.stringify({ v: 1, tabs: {}, active: 0 })],
    ['not a record', '[1]'],
  ])('reads as nothing when %s', (_name, text) => {
    if (text !== null) localStorage.setItem(SESSION_STORAGE_KEY, text);
    expect(readSessionSnapshot()).toBeNull();
  });

  it('is written and removed, and a storage that throws is ignored', () => {
    const s = snapshotTabs(tabs(2), 't2', ['t1', 't2'])!;
    writeSessionSnapshot(s);
    expect(readSessionSnapshot()).toEqual(s);
    writeSessionSnapshot(null);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBeNull();
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    try {
      expect(readSessionSnapshot()).toBeNull();
      expect(() => writeSessionSnapshot(s)).not.toThrow();
    } finally {
      spy.mockRestore();
      set.mockRestore();
    }
  });
});
