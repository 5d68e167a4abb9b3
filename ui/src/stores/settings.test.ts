import { afterEach, describe, expect, it, vi } from 'vitest';
import { sanitizeWorkspaces } from './settings';

const KEY = 'zarn-settings';

// Written out here rather than taken from the module, so a changed default or order shows up.
const DEFAULTS: Record<string, unknown> = {
  editor: 'system',
  workspaces: [],
  hostReach: true,
  resourceMonitor: true,
  notifyDone: true,
  agentNotify: true,
  notifyAfter: 30,
  autoReconnect: true,
  restoreTabs: false,
  localShell: null,
  themeId: 'tokyo-night',
  fontId: 'ubuntu-mono',
  customThemes: [],
  fontSize: 15,
  lineHeight: 1,
  highlight: true,
  hlRules: [],
  hlOff: [],
  copyOnSelect: true,
  rightClickPaste: true,
  historySuggest: true,
  osc52: true,
  autoUpdate: null,
  updateToastShown: null,
};
const STORED_ORDER = Object.keys(DEFAULTS);
const SYNCED = [
  'themeId', 'fontId', 'fontSize', 'lineHeight', 'highlight', 'hlRules', 'hlOff',
  'customThemes', 'copyOnSelect', 'rightClickPaste', 'workspaces',
];

// The store loads once when its module is evaluated, so each case gets a fresh module.
async function freshStore(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(KEY, stored);
  vi.resetModules();
  return import('./settings');
}

function preferences(m: Awaited<ReturnType<typeof freshStore>>) {
  const { open: _open, set: _set, setOpen: _setOpen, ...rest } = m.settingsStore.getState();
  return rest;
}

function storedForm() {
  return JSON.parse(localStorage.getItem(KEY)!);
}

const stored = (state: unknown, version: unknown = 0) => JSON.stringify({ state, version });

afterEach(() => {
  vi.restoreAllMocks();
});

describe('loading and writing', () => {
  it('starts from the defaults on empty storage, and the first write stores every key in order', async () => {
    const m = await freshStore();
    expect(preferences(m)).toEqual(DEFAULTS);
    expect(m.settingsStore.getState().open).toBe(false);
    expect(localStorage.getItem(KEY)).toBeNull();

    m.settingsStore.getState().set({ fontSize: 16 });
    const form = storedForm();
    expect(Object.keys(form)).toEqual(['state', 'version']);
    expect(form.version).toBe(0);
    expect(Object.keys(form.state)).toEqual(STORED_ORDER);
    expect(form.state).toEqual({ ...DEFAULTS, fontSize: 16 });
  });

  it.each([
    ['corrupt JSON', '{"state": {"fontSize": 1', {}],
    ['JSON that is not an object', '[1, 2]', {}],
    ['a state that is not an object', stored('fontSize'), {}],
    ['another version', stored({ fontSize: 20 }, 1), {}],
    ['no version at all', JSON.stringify({ state: { fontSize: 20 } }), { fontSize: 20 }],
    ['an older build without workspaces', stored({ themeId: 'nord', restoreTabs: true }), { themeId: 'nord', restoreTabs: true }],
    ['unknown keys', stored({ retiredKey: 1, open: true, set: 0, osc52: false }), { osc52: false }],
    [
      'values of the wrong type',
      stored({
        fontSize: '16', themeId: 7, localShell: false, autoUpdate: 'yes', hlOff: ['a', 1],
        workspaces: {}, highlight: 0, notifyAfter: null,
        // of the right type, so kept
        lineHeight: 1.25, updateToastShown: '0.3.0', autoReconnect: false, customThemes: [{ id: 'x' }],
      }),
      { lineHeight: 1.25, updateToastShown: '0.3.0', autoReconnect: false, customThemes: [{ id: 'x' }] },
    ],
  ])('reads %s without throwing, keeping only usable values', async (_name, text, kept) => {
    const m = await freshStore(text);
    expect(preferences(m)).toEqual({ ...DEFAULTS, ...kept });
    // Nothing is repaired on load; the next write replaces it with exactly the known keys.
    expect(localStorage.getItem(KEY)).toBe(text);
    m.settingsStore.getState().set({ hostReach: false });
    expect(storedForm()).toEqual({ state: { ...DEFAULTS, ...kept, hostReach: false }, version: 0 });
  });

  it('loses nothing stored when a write fails', async () => {
    const before = stored({ ...DEFAULTS, fontSize: 18 });
    const m = await freshStore(before);
    const { set } = m.settingsStore.getState();

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => set({ fontSize: 20 })).not.toThrow();
    expect(m.settingsStore.getState().fontSize).toBe(20);
    expect(localStorage.getItem(KEY)).toBe(before);
    vi.restoreAllMocks();

    expect(() => set({ hlRules: [10n] })).not.toThrow();
    expect(localStorage.getItem(KEY)).toBe(before);
  });

  it('keeps the settings window switch out of the stored form', async () => {
    const m = await freshStore();
    m.settingsStore.getState().set({ themeId: 'nord' });
    const before = localStorage.getItem(KEY);
    m.settingsStore.getState().setOpen(true);
    expect(m.settingsStore.getState().open).toBe(true);
    expect(localStorage.getItem(KEY)).toBe(before);
  });
});

describe('synced preferences', () => {
  // A value for every key that differs from its default.
  const OTHER: Record<string, unknown> = {
    editor: 'code', workspaces: [{ id: 'w', name: 'Prod', tabs: [{ hostId: 'h' }], active: 0, split: [] }],
    hostReach: false, resourceMonitor: false, notifyDone: false, agentNotify: false, notifyAfter: 300,
    autoReconnect: false, restoreTabs: true, localShell: 'bash', themeId: 'nord', fontId: 'fira-code',
    customThemes: [{ id: 'c' }], fontSize: 20, lineHeight: 1.5, highlight: false, hlRules: [{ id: 'r' }],
    hlOff: ['ip'], copyOnSelect: false, rightClickPaste: false, historySuggest: false, osc52: false,
    autoUpdate: true, updateToastShown: '9.9.9',
  };

  it('snapshot holds the eleven synced keys in order with their current values', async () => {
    const m = await freshStore();
    expect(m.SYNCED_SETTINGS).toEqual(SYNCED);
    m.settingsStore.getState().set({ fontSize: 12, hostReach: false });
    const snap = m.syncedSettingsSnapshot();
    expect(Object.keys(snap)).toEqual(SYNCED);
    expect(snap).toEqual(Object.fromEntries(SYNCED.map((k) => [k, k === 'fontSize' ? 12 : DEFAULTS[k]])));
  });

  it.each([
    ['every key and a stranger', { ...OTHER, stranger: 1 }, Object.fromEntries(SYNCED.map((k) => [k, OTHER[k]]))],
    ['only the theme', { themeId: 'nord' }, { themeId: 'nord' }],
    ['only a local key', { notifyAfter: 10 }, {}],
    ['a synced value of the wrong type', { fontSize: 'big', fontId: 'fira-code' }, { fontId: 'fira-code' }],
    [
      'workspaces that need sanitising',
      { workspaces: [{ id: 'a', name: '  A  ', tabs: [{ hostId: 'h', pwd: 'x' }] }, { id: 'a', name: 'B', tabs: [{ hostId: 'i' }] }] },
      { workspaces: [{ id: 'a', name: 'A', tabs: [{ hostId: 'h' }], active: 0, split: [] }] },
    ],
  ])('applying remote settings with %s changes only the synced keys it holds', async (_name, remote, changed) => {
    const m = await freshStore();
    m.applyRemoteSettings(remote);
    expect(preferences(m)).toEqual({ ...DEFAULTS, ...changed });
    expect(storedForm().state).toEqual({ ...DEFAULTS, ...changed });
  });

  it('announces local changes of synced keys only, never those applied from elsewhere', async () => {
    const m = await freshStore();
    const { set } = m.settingsStore.getState();
    const calls: string[] = [];
    const flags: boolean[] = [];
    const stop = m.subscribeSyncedChanges(() => calls.push('synced'));
    m.settingsStore.subscribe(() => flags.push(m.isApplyingRemoteSettings()));

    set({ fontSize: 16 });
    set({ hostReach: false, notifyAfter: 60 });
    set({ fontSize: 16 }); // same value: nothing changed
    m.applyRemoteSettings({ fontSize: 20, themeId: 'nord' });
    set({ hlOff: ['ip'] });
    stop();
    set({ themeId: 'zarn' });

    expect(calls).toEqual(['synced', 'synced']);
    expect(flags).toEqual([false, false, false, true, false, false]);
    expect(m.isApplyingRemoteSettings()).toBe(false);
  });
});

describe('sanitizeWorkspaces', () => {
  const tabs = (n: number) => Array.from({ length: n }, (_, i) => ({ hostId: `h${i}` }));
  const ws = (extra: Record<string, unknown>) => ({ id: 'w', name: 'W', tabs: tabs(3), ...extra });

  it.each([
    ['not a list', { id: 'w' }, []],
    ['a repeated id, keeping the first', [ws({ name: 'one' }), ws({ name: 'two' })], [{ id: 'w', name: 'one', tabs: tabs(3), active: 0, split: [] }]],
    ['a repeated id whose first entry is dropped', [ws({ tabs: [{ host: 'h' }] }), ws({ name: 'two' })], []],
    ['entries without an id, a name or tabs', [ws({ id: '' }), ws({ name: '   ' }), ws({ tabs: 'h0' }), 'w'], []],
    ['an entry whose tabs all lack a hostId', [ws({ tabs: [{ host: 'h' }, { hostId: 1 }] })], []],
    ['an active tab out of range', [ws({ active: 7 })], [{ id: 'w', name: 'W', tabs: tabs(3), active: 0, split: [] }]],
    ['a fractional active tab', [ws({ active: 2.7 })], [{ id: 'w', name: 'W', tabs: tabs(3), active: 2, split: [] }]],
    ['a split with a repeat', [ws({ split: [0, 0, 2] })], [{ id: 'w', name: 'W', tabs: tabs(3), active: 0, split: [0, 2] }]],
    ['a split left with one pane', [ws({ split: [1, 1, 5, 0.5] })], [{ id: 'w', name: 'W', tabs: tabs(3), active: 0, split: [] }]],
  ])('handles %s', (_name, input, expected) => {
    expect(sanitizeWorkspaces(input)).toEqual(expected);
  });

  it('limits counts and names and reduces tabs to their known fields', () => {
    const many = Array.from({ length: 35 }, (_, i) => ({ id: `w${i}`, name: 'x', tabs: tabs(1) }));
    expect(sanitizeWorkspaces(many).map((w) => w.id)).toEqual(many.slice(0, 30).map((w) => w.id));

    const [w] = sanitizeWorkspaces([
      {
        id: 'w', name: `  ${'я'.repeat(39)}😀😀  `, active: 1, split: [3, 2, 1, 0, 4],
        tabs: [
          { hostId: 'a', sftp: true, agent: 'yes', secret: 'p' },
          { hostId: 'b', container: { engine: 'podman', name: 'db', namespace: null, extra: 1 }, agent: true },
          { hostId: 'c', container: { engine: 'lxc', name: 'x' }, sftp: 1 },
          ...tabs(25),
        ],
      },
    ]);
    expect(w.name).toBe(`${'я'.repeat(39)}😀`);
    expect(w.tabs).toHaveLength(20);
    expect(w.tabs.slice(0, 3)).toEqual([
      { hostId: 'a', sftp: true },
      { hostId: 'b', container: { engine: 'podman', name: 'db', namespace: null }, agent: true },
      { hostId: 'c' },
    ]);
    expect([w.active, w.split]).toEqual([1, [3, 2, 1, 0]]);
  });
});
