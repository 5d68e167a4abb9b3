import { beforeAll, describe, expect, it } from 'vitest';
import type { SftpEntry } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import type { Tab } from '../../stores/tabs';
import { hostRow } from '../../test/hosts';
import {
  breadcrumb,
  clashingNames,
  clashQuestion,
  clickSelection,
  formatSize,
  formatTime,
  LOCAL,
  NO_SELECTION,
  opens,
  parentFolder,
  percent,
  selectAll,
  serversFromTabs,
  shownName,
  writtenName,
  sshSessionOf,
  startingSource,
  stillShown,
  type Selection,
} from './fileManager';

beforeAll(() => initLanguage('uk'));

const entry = (name: string, kind: SftpEntry['kind'] = 'file'): SftpEntry => ({
  name,
  path: `/d/${name}`,
  kind,
  size: 1,
  mtime: null,
  permissions: '',
});

describe('paths', () => {
  it.each([
    ['/', null],
    ['//', null],
    ['/home', '/'],
    ['/home/', '/'],
    ['/home/anna', '/home'],
    ['/home/anna//', '/home'],
    ['/media/anna/USB stick', '/media/anna'],
    ['notes', '/'],
    ['a/b', 'a'],
    // "\" is a name character on Linux, not a separator.
    ['/srv/a\\b', '/srv'],
    ['/srv/a\\b/c', '/srv/a\\b'],
  ])('the parent of %j is %j', (path, parent) => expect(parentFolder(path)).toBe(parent));

  it.each([
    ['/', [['/', '/']]],
    ['/home/anna', [['/', '/'], ['/home', 'home'], ['/home/anna', 'anna']]],
    ['/home/anna/', [['/', '/'], ['/home', 'home'], ['/home/anna/', 'anna']]],
    ['/srv/a\\b', [['/', '/'], ['/srv', 'srv'], ['/srv/a\\b', 'a\\b']]],
    ['a/b', [['/', '/'], ['a', 'a'], ['a/b', 'b']]],
  ])('the breadcrumb of %j', (path, crumbs) => expect(breadcrumb(path).map((c) => [c.path, c.name])).toEqual(crumbs));
});

describe('texts of a row', () => {
  it.each([
    [0, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1,0 КБ'],
    [1536, '1,5 КБ'],
    [10 * 1024 - 1, '10,0 КБ'],
    [10 * 1024, '10 КБ'],
    [1023 * 1024, '1023 КБ'],
    [4.8 * 1024 ** 2, '4,8 МБ'],
    [10485760, '10 МБ'],
    [5.5 * 1024 ** 3, '5,5 ГБ'],
    [2048 * 1024 ** 4, '2048 ТБ'],
  ])('the size %d shows as %j', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [new Date(2025, 2, 7, 9, 5).getTime() / 1000, '07.03.25 09:05'],
    [new Date(2031, 11, 31, 23, 59, 59).getTime() / 1000, '31.12.31 23:59'],
    [0, ''],
    [null, ''],
  ])('the time %j shows as %j in local time', (mtime, text) => expect(formatTime(mtime)).toBe(text));

  it.each([
    [0, 0, 'running', 0],
    [0, 0, 'done', 100],
    [0, 0, 'cancelled', 100],
    [1, 3, 'running', 33],
    [2, 3, 'running', 67],
    [1, 200, 'running', 1],
    [1, 201, 'running', 0],
    [3, 3, 'done', 100],
    [5, 3, 'running', 100],
  ] as const)('%d of %d while %s is %d %', (done, total, state, value) => expect(percent(done, total, state)).toBe(value));
});

describe('selection', () => {
  const entries = ['a', 'b', 'c', 'd', 'e'].map((n) => entry(n));
  const sel = (names: string[], anchor: string | null): Selection => ({ paths: new Set(names.map((n) => `/d/${n}`)), anchor: anchor && `/d/${anchor}` });
  const names = (s: Selection) => entries.filter((e) => s.paths.has(e.path)).map((e) => e.name);
  const none = { ctrl: false, shift: false };

  it.each([
    ['a click selects one row', sel(['a', 'b'], 'a'), 'c', none, ['c'], 'c'],
    ['Ctrl+click adds a row', sel(['a'], 'a'), 'c', { ctrl: true, shift: false }, ['a', 'c'], 'c'],
    ['Ctrl+click takes a selected row away', sel(['a', 'c'], 'a'), 'a', { ctrl: true, shift: false }, ['c'], 'a'],
    ['Shift+click selects the range from the anchor down', sel(['b'], 'b'), 'd', { ctrl: false, shift: true }, ['b', 'c', 'd'], 'b'],
    ['Shift+click selects the range from the anchor up', sel(['d'], 'd'), 'b', { ctrl: false, shift: true }, ['b', 'c', 'd'], 'd'],
    ['Shift+click replaces what was selected outside the range', sel(['a', 'e'], 'c'), 'd', { ctrl: false, shift: true }, ['c', 'd'], 'c'],
    ['Ctrl+Shift+click adds the range', sel(['a', 'e'], 'c'), 'd', { ctrl: true, shift: true }, ['a', 'c', 'd', 'e'], 'c'],
    ['Shift+click without an anchor is a click', NO_SELECTION, 'c', { ctrl: false, shift: true }, ['c'], 'c'],
  ])('%s', (_what, before, clicked, keys, after, anchor) => {
    const next = clickSelection(before, entries, `/d/${clicked}`, keys);
    expect(names(next)).toEqual(after);
    expect(next.anchor).toBe(`/d/${anchor}`);
  });

  it('Ctrl+A selects every row and keeps the anchor', () => {
    expect(names(selectAll(entries, sel(['c'], 'c')))).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(selectAll(entries, sel(['c'], 'c')).anchor).toBe('/d/c');
  });

  it.each([
    ['dir', LOCAL, true],
    ['dir', 's1', true],
    ['symlink', 's1', true],
    ['symlink', LOCAL, false],
    ['file', 's1', false],
    ['other', 's1', false],
  ] as const)('a %s on %s opens: %s', (kind, source, yes) => expect(opens(entry('x', kind), source)).toBe(yes));
});

describe('name clashes of a copy', () => {
  it('names the selected entries the destination holds, in the order of the selection', () => {
    const items = ['c.txt', 'a.txt', 'b.txt'].map((n) => entry(n));
    const there = ['a.txt', 'c.txt', 'z.txt'].map((n) => entry(n, 'dir'));
    expect(clashingNames(items, there, 's1', LOCAL)).toEqual(['c.txt', 'a.txt']);
    expect(clashingNames(items, [], 's1', LOCAL)).toEqual([]);
  });

  // The name the back end writes: the last part of the path, controls as "_" on a download.
  it.each([
    ['a\tb', 's1', LOCAL, 'a_b'],
    ['a\u0085b', 's1', LOCAL, 'a_b'],
    ['a\tb', 's1', 's2', 'a\tb'],
    ['a\tb', LOCAL, 's1', 'a\tb'],
  ])('%j from %s to %s writes %j', (name, from, to, written) => {
    expect(writtenName(entry(name), from, to)).toBe(written);
    expect(clashingNames([entry(name)], [entry(written)], from, to)).toEqual([written]);
  });

  it.each([
    [['a.txt'], 'Замінити «a.txt»?', 'У теці /srv вже є «a.txt». Замінити його копією?'],
    [['a', 'b'], 'Замінити наявні?', 'У теці /srv вже є: a, b. Замінити їх копіями?'],
    [['1', '2', '3', '4', '5'], 'Замінити наявні?', 'У теці /srv вже є: 1, 2, 3, 4, 5. Замінити їх копіями?'],
    [['1', '2', '3', '4', '5', '6', '7'], 'Замінити наявні?', 'У теці /srv вже є: 1, 2, 3, 4, 5 та ще 2. Замінити їх копіями?'],
  ])('%j asks %j', (names, title, message) => expect(clashQuestion('/srv', names)).toEqual({ title, message }));
});

describe('names as shown', () => {
  it.each([
    ['plain.txt', 'plain.txt'],
    ['a\tb\nc\r\0', 'a\\tb\\nc\\r\\0'],
    ['esc\u001b[31m', 'esc\\u{1b}[31m'],
    ['report\u202efdp.exe', 'report\\u{202e}fdp.exe'],
    ['\u2066x\u2069\u200f', '\\u{2066}x\\u{2069}\\u{200f}'],
    ['ї і back\\slash', 'ї і back\\slash'],
  ])('%j shows as %j', (name, shown) => expect(shownName(name)).toBe(shown));
});

describe('servers the panes may show', () => {
  const hosts = [
    hostRow('web', { name: 'Web' }),
    hostRow('db', { name: 'DB' }),
    hostRow('tel', { kind: 'telnet' }),
    hostRow('local:bash', { kind: 'local' }),
  ];
  const tab = (id: string, hostId: string, fields: Partial<Tab> = {}): Tab => ({
    id,
    hostId,
    status: 'connected',
    attempt: 0,
    sftpOpen: false,
    sessionId: `s-${id}`,
    ...fields,
  });
  const tabs = [
    tab('t0', 'web', { status: 'connecting', sessionId: undefined }),
    tab('t1', 'tel'),
    tab('t2', 'db'),
    tab('t3', 'web'),
    tab('t4', 'web'),
    tab('t5', 'local:bash'),
    tab('t6', 'gone'),
    tab('t7', 'db', { status: 'closed' }),
  ];

  it('lists each SSH host with a connected tab once, by its first such tab in tab order', () => {
    expect(serversFromTabs(tabs, hosts)).toEqual([
      { sessionId: 's-t2', hostId: 'db', name: 'DB' },
      { sessionId: 's-t3', hostId: 'web', name: 'Web' },
    ]);
  });

  it.each([
    ['t3', 's-t3'],
    ['t2', 's-t2'],
    ['t0', null],
    ['t1', null],
    ['t5', null],
    ['t7', null],
  ])('the active tab %s opens the manager with %j', (id, session) => expect(sshSessionOf(tabs.find((t) => t.id === id), hosts)).toBe(session));

  it.each([
    ['the asked session', 's-t3', 's-t3'],
    ['the first tab of the asked session\'s host', 's-t4', 's-t3'],
    ['the first server when none is asked', null, 's-t2'],
    ['the first server when the asked one is no server', 's-t1', 's-t2'],
  ])('the right pane starts with %s', (_what, asked, source) => expect(startingSource(asked, serversFromTabs(tabs, hosts), tabs)).toBe(source));

  it('starts on this computer without servers, and falls back to it when a session leaves', () => {
    expect(startingSource(null, [], [])).toBe(LOCAL);
    const servers = serversFromTabs(tabs, hosts);
    expect(stillShown('s-t3', servers)).toBe('s-t3');
    expect(stillShown(LOCAL, servers)).toBe(LOCAL);
    const afterClose = serversFromTabs(tabs.filter((t) => t.id !== 't2'), hosts);
    expect(stillShown('s-t2', afterClose)).toBe(LOCAL);
  });
});
