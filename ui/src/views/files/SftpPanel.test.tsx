// The file panel against the fake bridge: its first folder, moving between folders, the
// column sort, the entry actions through the prompts and keys, downloads and uploads through the
// system's dialogs, uploads of files dropped on it, and the files it opened in the user's editor.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { applyEditEvent, editsStore, resetEdits, type EditEntry } from '../../stores/edits';
import { fileManagerStore, initialFileManagerState } from '../../stores/fileManager';
import { defaultSettings, settingsStore } from '../../stores/settings';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { SftpPanel, type SftpPanelProps } from './SftpPanel';

const entry = (path: string, kind: string, size = 3, mtime: number | null = null) => ({
  name: path.split('/').pop(), path, kind, size, mtime, permissions: kind === 'dir' ? 'drwxr-xr-x' : '-rw-r--r--',
});

async function settle() {
  for (let i = 0; i < 8; ++i) await act(async () => await Promise.resolve());
}

let view: Rendered | null = null;
let calls: { cmd: string; args: Record<string, unknown> }[] = [];

// The panel reads its folder in pages (sftp_list_pages): a test's sftp_list answers that
// too, as one page, and the call is counted as the folder's listing it is, with its folder.
function backEnd(responders: Record<string, Responder>) {
  calls = [];
  const all: Record<string, Responder> = { sftp_cancel: () => null, ...responders };
  const list = responders.sftp_list;
  if (list && !responders.sftp_list_pages)
    all.sftp_list_pages = async ({ onPage, ...args }) => {
      const entries = (await list({ sessionId: args.sessionId, path: args.path })) as unknown[];
      if (entries.length > 0) __receiveForTest([['c', Number(String(onPage).split(':')[1]), 0, entries]]);
      return entries.length;
    };
  fakeBackEnd(
    Object.fromEntries(
      Object.entries(all).map(([cmd, r]) => [
        cmd,
        (args: Record<string, unknown>) => {
          if (cmd === 'sftp_list_pages' && !responders.sftp_list_pages) calls.push({ cmd: 'sftp_list', args: { sessionId: args.sessionId, path: args.path } });
          else if (cmd !== 'sftp_cancel' || responders.sftp_cancel) calls.push({ cmd, args });
          return r(args);
        },
      ]),
    ),
  );
}
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function show(props: Partial<SftpPanelProps> = {}) {
  view = render(<SftpPanel sessionId="s1" active {...props} />);
  await settle();
  return view;
}
const q = (sel: string) => view!.container.querySelector<HTMLElement>(sel);
const names = () => [...view!.container.querySelectorAll('[data-entry]')].map((r) => r.getAttribute('data-entry'));
const shownPath = () => q('[data-remote-path]')!.textContent;
const button = (label: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!;

// Answers the prompt on screen as its dialog would.
async function answer(value: unknown) {
  const first = dialogStore.getState().prompts[0];
  expect(first).toBeDefined();
  await act(async () => {
    (first.resolve as (a: unknown) => void)(value);
    dialogActions.resolvePrompt();
  });
  await settle();
}

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores();
  resetEdits();
  settingsStore.setState(defaultSettings());
  fileManagerStore.setState(initialFileManagerState(), true);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

describe('SftpPanel: its folders', () => {
  it('starts at home, opens folders and links, goes up, and shows a failure in place of the list', async () => {
    const tree: Record<string, unknown[]> = {
      '/home/u': [entry('/home/u/b.txt', 'file'), entry('/home/u/a', 'symlink'), entry('/home/u/docs', 'dir')],
      '/home/u/docs': [],
      '/home/u/a': [],
    };
    backEnd({
      session_cwd: () => null,
      sftp_home: () => '/home/u',
      sftp_list: ({ path }) => {
        if (!((path as string) in tree)) throw { kind: 'sftp', message: 'No such file: no such file' };
        return tree[path as string];
      },
    });
    await show();
    expect(names()).toEqual(['docs', 'a', 'b.txt']);
    expect(shownPath()).toBe('/home/u');

    fire(q('[data-entry="b.txt"]')!, mouse('dblclick'));
    await settle();
    expect(sent('sftp_list').map((a) => a.path)).toEqual(['/home/u']); // a file opens nothing here

    fire(q('[data-entry="a"]')!, key('Enter'));
    await settle();
    expect(sent('sftp_list').at(-1)!.path).toBe('/home/u/a');
    expect(view!.container.textContent).toContain('Тека порожня');

    fire(button('Вгору'), mouse('click'));
    await settle();
    expect(sent('sftp_list').at(-1)!.path).toBe('/home/u');

    tree['/home/u'] = [entry('/home/u/gone', 'dir')];
    fire(button('Оновити'), mouse('click'));
    await settle();
    fire(q('[data-entry="gone"]')!, mouse('dblclick'));
    await settle();
    expect(q('[role="alert"]')!.textContent).toContain('No such file');
    expect(names()).toEqual([]);
  });

  it.each([
    ['an absolute terminal folder', '/srv/app', null, '/home/u/', '/srv/app', ['sftp_list']],
    ['the shell’s own folder when the terminal’s is unknown', undefined, '/var/www', '/home/u/', '/var/www', ['session_cwd', 'sftp_list']],
    ['a "~/" folder under the home', '~/proj/x', null, '/home/u/', '/home/u/proj/x', ['session_cwd', 'sftp_home', 'sftp_list']],
    ['"~" alone, the home being "/"', '~', null, '/', '/', ['session_cwd', 'sftp_home', 'sftp_list']],
    ['the home when nothing else is known', undefined, 'relative/dir', '/home/u', '/home/u', ['session_cwd', 'sftp_home', 'sftp_list']],
  ])('first folder: %s', async (_, cwd, told, home, first, commands) => {
    backEnd({ session_cwd: () => told, sftp_home: () => home, sftp_list: () => [] });
    await show({ cwd });
    expect(calls.map((c) => c.cmd)).toEqual(commands);
    expect(sent('sftp_list')[0]).toEqual({ sessionId: 's1', path: first });
  });

  it('takes the home when the shell’s folder cannot be told (no such command yet)', async () => {
    backEnd({ sftp_home: () => '/home/u', sftp_list: () => [] });
    await show();
    expect(sent('sftp_list')[0].path).toBe('/home/u');
  });

  it('reads its folder again when its tab comes back to the front, and starts anew for a new session', async () => {
    backEnd({ session_cwd: () => null, sftp_home: () => '/home/u', sftp_list: () => [] });
    await show({ cwd: '/srv/a' });
    await act(async () => view!.rerender(<SftpPanel sessionId="s1" active={false} cwd="/srv/b" />));
    await settle();
    await act(async () => view!.rerender(<SftpPanel sessionId="s1" active cwd="/srv/b" />));
    await settle();
    await act(async () => view!.rerender(<SftpPanel sessionId="s2" active cwd="/srv/c" />));
    await settle();
    expect(sent('sftp_list')).toEqual([
      { sessionId: 's1', path: '/srv/a' },
      { sessionId: 's1', path: '/srv/a' },
      { sessionId: 's2', path: '/srv/c' },
    ]);
  });

  it('goes to a typed path: relative to the folder, "~" from the home, and nowhere when unchanged', async () => {
    backEnd({ session_cwd: () => '/srv', sftp_home: () => '/home/u/', sftp_list: () => [] });
    await show();
    const type = async (text: string, end = 'Enter') => {
      const before = shownPath();
      fire(q('[data-remote-path]')!, mouse('click'));
      const field = q('.sftp-panel-path-field') as HTMLInputElement;
      expect(field.value).toBe(before);
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      fire(field, key(end));
      await settle();
    };
    await type('  logs//app/ ');
    await type('~/notes');
    await type('/home/u/notes');
    await type('/etc', 'Escape');
    expect(sent('sftp_list').map((a) => a.path)).toEqual(['/srv', '/srv/logs/app', '/home/u/notes']);
    expect(shownPath()).toBe('/home/u/notes');
  });
});

describe('SftpPanel: sorting', () => {
  const listed = [
    entry('/d/file10.txt', 'file', 50, 300),
    entry('/d/Zeta', 'dir', 4096, 100),
    entry('/d/file2.txt', 'file', 7000, null),
    entry('/d/link', 'symlink', 9, 200),
    entry('/d/alpha', 'dir', 4096, 400),
    entry('/d/Ärger', 'file', 1, 150),
  ];

  it('folders first; names numeric-aware, then size and time either way round by header clicks', async () => {
    backEnd({ session_cwd: () => '/d', sftp_list: () => listed });
    await show();
    expect(names()).toEqual(['alpha', 'Zeta', 'Ärger', 'file2.txt', 'file10.txt', 'link']);
    const header = (k: string) => q(`[data-sort="${k}"]`)!;
    fire(header('name'), mouse('click'));
    expect(names()).toEqual(['Zeta', 'alpha', 'link', 'file10.txt', 'file2.txt', 'Ärger']);
    fire(header('size'), mouse('click'));
    expect(names()).toEqual(['Zeta', 'alpha', 'Ärger', 'link', 'file10.txt', 'file2.txt']);
    fire(header('mtime'), mouse('click'));
    expect(names()).toEqual(['Zeta', 'alpha', 'file2.txt', 'Ärger', 'link', 'file10.txt']);
    fire(header('mtime'), mouse('click'));
    expect(names()).toEqual(['alpha', 'Zeta', 'file10.txt', 'link', 'Ärger', 'file2.txt']);
    expect(header('mtime').closest('th')!.getAttribute('aria-sort')).toBe('descending');
  });
});

describe('SftpPanel: a big folder', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => entry(`/big/f${String(i).padStart(5, '0')}`, 'file', i));
  // As laid out: the rows start under a header of one row, and move up as the list scrolls.
  const scroll = (top: number, height = 260) => {
    const list = q('.sftp-panel-list')!;
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: height });
    q('tbody')!.getBoundingClientRect = () => new DOMRect(0, 26 - list.scrollTop, 400, 10_001 * 26);
    act(() => {
      list.scrollTop = top;
      list.dispatchEvent(new Event('scroll'));
    });
  };
  const spacers = () => [...view!.container.querySelectorAll<HTMLElement>('.sftp-panel-spacer')].map((r) => parseFloat(r.style.height));

  it('draws only the rows in view of 10,000; selects and opens across rows not drawn; a small folder after it is drawn whole from its top', async () => {
    const tree: Record<string, unknown[]> = { '/big': [entry('/big/sub', 'dir'), ...many(10_000)], '/big/sub': [entry('/big/sub/one', 'file')] };
    backEnd({ session_cwd: () => '/big', sftp_list: ({ path }) => tree[path as string] });
    await show();
    expect(names().length).toBeLessThan(100);
    expect(names().slice(0, 2)).toEqual(['sub', 'f00000']);
    // The scrollbar stays true: drawn rows and the space below add up to every row.
    expect(names().length * 26 + spacers().reduce((a, b) => a + b, 0)).toBe(10_001 * 26);

    fire(q('[data-entry="f00003"]')!, mouse('click'));
    scroll(26 * 9_990);
    expect(names()).toContain('f09999');
    expect(names()).not.toContain('f00003');
    expect(names().length).toBeLessThan(40);
    fire(q('[data-entry="f09990"]')!, new MouseEvent('click', { bubbles: true, shiftKey: true }));
    const on = [...view!.container.querySelectorAll('[aria-selected="true"]')].map((r) => r.getAttribute('data-entry'));
    expect(on).toEqual(names().filter((n) => n! <= 'f09990'));
    // The range holds the rows scrolled past, not only those drawn.
    fire(button('Видалити'), mouse('click'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({ title: 'Видалити вибране (9988)?', danger: true });
    await answer(false);

    fire(q('.sftp-panel')!, key('a', { ctrlKey: true }));
    expect(view!.container.querySelectorAll('[aria-selected="true"]').length).toBe(names().length);
    fire(q('[data-sort="size"]')!, mouse('click'));
    fire(q('[data-sort="size"]')!, mouse('click'));
    scroll(0);
    expect(names().slice(0, 2)).toEqual(['sub', 'f09999']);

    fire(q('[data-entry="sub"]')!, key('Enter'));
    await settle();
    expect(names()).toEqual(['one']);
    expect(q('.sftp-panel-list')!.scrollTop).toBe(0);
    expect(spacers()).toEqual([]);
  });
});

describe('SftpPanel: a folder read in pages', () => {
  interface Reading {
    args: Record<string, unknown>;
    resolve: (count: number) => void;
    reject: (e: unknown) => void;
    seq: number;
  }
  let readings: Reading[] = [];
  const page = (r: Reading, names: string[], kind = 'file') =>
    act(() => __receiveForTest([['c', Number(String(r.args.onPage).split(':')[1]), r.seq++, names.map((n) => entry(`${r.args.path}/${n}`, kind))]]));
  beforeEach(() => {
    readings = [];
    backEnd({
      session_cwd: () => '/a',
      sftp_cancel: () => null,
      sftp_list_pages: (args) => new Promise((resolve, reject) => readings.push({ args, resolve, reject, seq: 0 })),
    });
  });

  it('shows the first page at once and sorts each later one in; an empty folder says so when the answer comes', async () => {
    vi.useFakeTimers();
    await show();
    expect(view!.container.textContent).toContain('Читаю теку…');
    const [a] = readings;
    page(a, ['m', 'c']);
    expect(names()).toEqual(['c', 'm']);
    page(a, ['b', 'z']);
    page(a, ['sub'], 'dir');
    expect(names()).toEqual(['c', 'm']);
    await act(async () => vi.advanceTimersByTime(200));
    expect(names()).toEqual(['sub', 'b', 'c', 'm', 'z']);
    const busy = () => q('.sftp-panel-list')!.getAttribute('aria-busy');
    expect(busy()).toBe('true');
    await act(async () => a.resolve(5));
    await settle();
    expect(names()).toEqual(['sub', 'b', 'c', 'm', 'z']);
    expect(busy()).toBe('false');

    // Read again, the folder keeps its rows until the new listing is whole.
    fire(button('Оновити'), mouse('click'));
    await settle();
    page(readings[1], ['new']);
    page(readings[1], ['sub'], 'dir');
    await act(async () => vi.advanceTimersByTime(200));
    expect(names()).toEqual(['sub', 'b', 'c', 'm', 'z']);
    await act(async () => readings[1].resolve(2));
    await settle();
    expect(names()).toEqual(['sub', 'new']);

    fire(q('[data-entry="sub"]')!, mouse('dblclick'));
    await settle();
    await act(async () => readings[2].resolve(0));
    await settle();
    expect(view!.container.textContent).toContain('Тека порожня');
    expect(sent('sftp_cancel')).toEqual([]);
  });

  it('stops the listing it leaves and drops its late pages; a failure after some pages shows in place of the list', async () => {
    await show();
    const [a] = readings;
    page(a, ['big1', 'big2', 'sub'], 'dir');
    fire(q('[data-entry="sub"]')!, mouse('dblclick'));
    await settle();
    expect(sent('sftp_cancel')).toEqual([{ transferId: a.args.listingId }]);
    const [, b] = readings;
    expect(b.args.path).toBe('/a/sub');
    expect(b.args.listingId).not.toBe(a.args.listingId);
    page(b, ['one']);
    page(a, ['late']);
    await act(async () => a.reject({ kind: 'cancelled', message: '' }));
    await settle();
    expect(names()).toEqual(['one']);
    expect(shownPath()).toBe('/a/sub');

    page(b, ['two']);
    await act(async () => b.reject({ kind: 'sftp', message: 'I/O: Socket error: disconnected' }));
    await settle();
    expect(q('[role="alert"]')!.textContent).toBe('I/O: Socket error: disconnected');
    expect(names()).toEqual([]);
  });
});

describe('SftpPanel: actions', () => {
  function server() {
    const tree: Record<string, unknown[]> = { '/w': [entry('/w/old.txt', 'file'), entry('/w/sub', 'dir')] };
    backEnd({
      session_cwd: () => '/w',
      sftp_list: ({ path }) => tree[path as string] ?? [],
      sftp_mkdir: ({ name }) => {
        if (name === 'bad/name') throw { kind: 'invalid', message: 'Недопустима назва: bad/name' };
        return null;
      },
      sftp_rename: () => null,
      sftp_delete: () => null,
    });
  }
  const select = (name: string) => fire(q(`[data-entry="${name}"]`)!, mouse('click'));

  it('makes a folder in the shown folder, shows a refusal, and reads the folder again each time', async () => {
    server();
    await show();
    fire(button('Нова тека'), mouse('click'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'input', title: 'Нова тека', confirmLabel: 'Створити' });
    await answer('logs');
    fire(button('Нова тека'), mouse('click'));
    await answer('bad/name');
    fire(button('Нова тека'), mouse('click'));
    await answer(null);
    expect(sent('sftp_mkdir')).toEqual([
      { sessionId: 's1', dir: '/w', name: 'logs' },
      { sessionId: 's1', dir: '/w', name: 'bad/name' },
    ]);
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Недопустима назва: bad/name', 'error']]);
    expect(sent('sftp_list')).toHaveLength(3);
  });

  it('renames the selected entry only to a new name', async () => {
    server();
    await show();
    expect(button('Перейменувати').disabled).toBe(true);
    select('old.txt');
    fire(button('Перейменувати'), mouse('click'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'input', initial: 'old.txt' });
    await answer('old.txt');
    select('old.txt');
    fire(button('Перейменувати'), mouse('click'));
    await answer('new.txt');
    expect(sent('sftp_rename')).toEqual([{ sessionId: 's1', path: '/w/old.txt', newName: 'new.txt' }]);
  });

  it('deletes only after the danger question is confirmed', async () => {
    server();
    await show();
    select('sub');
    fire(button('Видалити'), mouse('click'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({
      type: 'confirm',
      title: 'Видалити «sub»?',
      message: 'На сервері буде видалено і все, що всередині тек. Скасувати це не можна.',
      confirmLabel: 'Видалити',
      danger: true,
    });
    await answer(false);
    expect(sent('sftp_delete')).toEqual([]);
    select('sub');
    fire(button('Видалити'), mouse('click'));
    await answer(true);
    expect(sent('sftp_delete')).toEqual([{ sessionId: 's1', path: '/w/sub' }]);
  });

  it('opens the two-pane manager with its session; closes only where it has a close action', async () => {
    server();
    const onClose = vi.fn();
    await show({ onClose });
    fire(button('Дві панелі: ПК ↔ сервер, сервер ↔ сервер'), mouse('click'));
    expect(fileManagerStore.getState()).toMatchObject({ open: true, sessionId: 's1' });
    fire(button('Закрити'), mouse('click'));
    expect(onClose).toHaveBeenCalledTimes(1);
    view!.unmount();
    await show();
    expect(button('Закрити')).toBeUndefined();
  });
});

describe('SftpPanel: files dropped on it', () => {
  const drag = (type: string, paths: string[], x: number, y: number) =>
    act(() => __receiveForTest([['e', 'zarn://drag-drop', { type, paths, position: { x, y } }]]));

  // The panel's box on the page: 400 × 300 from (600, 40).
  function placePanel() {
    const root = q('[data-sftp-panel]')!;
    root.getBoundingClientRect = () => DOMRect.fromRect({ x: 600, y: 40, width: 400, height: 300 });
    return root;
  }

  function uploads() {
    const held = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void; channel: number }>();
    backEnd({
      session_cwd: () => '/srv/drop',
      sftp_list: () => [],
      sftp_upload: (args) =>
        new Promise((resolve, reject) => {
          held.set(String(args.localPath), { resolve, reject, channel: Number(String(args.onProgress).replace('__CHANNEL__:', '')) });
        }),
      sftp_cancel: () => null,
    });
    return held;
  }
  const rows = () => [...view!.container.querySelectorAll('[data-transfer]')].map((r) => [r.querySelector('.sftp-transfer-name')!.textContent, r.getAttribute('data-state')]);

  it('uploads each dropped path into the shown folder at once, with a row each, and reads the folder again after the last', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const held = uploads();
    await show();
    const root = placePanel();
    await drag('enter', [], 700, 100);
    expect(root.className).toContain('sftp-panel-drop');
    await drag('drop', ['/home/me/a.txt', '/home/me/site/', '/home/me/c.bin'], 700, 100);
    await settle();
    expect(root.className).not.toContain('sftp-panel-drop');
    const up = sent('sftp_upload');
    expect(up.map((a) => [a.localPath, a.remoteDir, a.sessionId])).toEqual([
      ['/home/me/a.txt', '/srv/drop', 's1'],
      ['/home/me/site/', '/srv/drop', 's1'],
      ['/home/me/c.bin', '/srv/drop', 's1'],
    ]);
    const ids = up.map((a) => String(a.transferId));
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(rows()).toEqual([['a.txt', 'running'], ['site', 'running'], ['c.bin', 'running']]);

    await act(async () => __receiveForTest([['c', held.get('/home/me/a.txt')!.channel, 0, { done: 512, total: 1024 }]]));
    expect(q('[data-transfer]')!.textContent).toContain('512 Б / 1,0 КБ');

    fire(q('[data-transfer] button')!, mouse('click')); // "Скасувати" on the first row
    await settle();
    expect(sent('sftp_cancel')).toEqual([{ transferId: ids[0] }]);

    const listedBefore = sent('sftp_list').length;
    held.get('/home/me/a.txt')!.reject({ kind: 'cancelled', message: 'Скасовано' });
    held.get('/home/me/site/')!.resolve(null);
    await settle();
    expect(rows()).toEqual([['a.txt', 'cancelled'], ['site', 'done'], ['c.bin', 'running']]);
    expect(sent('sftp_list')).toHaveLength(listedBefore); // one call of the drop still runs

    held.get('/home/me/c.bin')!.reject({ kind: 'sftp', message: 'Permission denied: denied' });
    await settle();
    expect(rows()).toEqual([['a.txt', 'cancelled'], ['site', 'done'], ['c.bin', 'error']]);
    expect(view!.container.querySelectorAll('[data-transfer]')[2].textContent).toContain('Permission denied: denied');
    expect(sent('sftp_list')).toHaveLength(listedBefore + 1);
    expect(sent('sftp_list').at(-1)!.path).toBe('/srv/drop');

    await act(async () => vi.advanceTimersByTime(4000));
    expect(rows()).toEqual([['a.txt', 'cancelled'], ['c.bin', 'error']]);
  });

  it.each([
    ['outside its box', 'drop', ['/a'], 500, 100],
    ['below its box', 'drop', ['/a'], 700, 340],
    ['with no paths', 'drop', [], 700, 100],
    ['only passing over', 'over', ['/a'], 700, 100],
  ])('uploads nothing for a drop %s', async (_, type, paths, x, y) => {
    uploads();
    await show();
    placePanel();
    await drag(type, paths, x, y);
    await settle();
    expect(sent('sftp_upload')).toEqual([]);
  });

  it('takes no drop while it shows no folder, nor under something drawn over it', async () => {
    backEnd({ session_cwd: () => '/gone', sftp_list: () => Promise.reject({ kind: 'sftp', message: 'No such file' }), sftp_upload: () => null });
    await show();
    placePanel();
    await drag('drop', ['/a'], 700, 100);
    await settle();
    expect(sent('sftp_upload')).toEqual([]);
    view!.unmount();

    uploads();
    await show();
    placePanel();
    const cover = document.createElement('div');
    document.body.appendChild(cover);
    document.elementFromPoint = () => cover;
    try {
      await drag('drop', ['/a'], 700, 100);
    } finally {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
      cover.remove();
    }
    await settle();
    expect(sent('sftp_upload')).toEqual([]);
  });
});

describe('SftpPanel: downloads and uploads through the system dialogs', () => {
  const LISTED = [entry('/w/sub', 'dir'), entry('/w/a.txt', 'file', 10), entry('/w/b.bin', 'file', 2048), entry('/w/link', 'symlink'), entry('/w/fifo', 'other')];
  function server(picked: { save?: string | null; open?: string | string[] | null } = {}) {
    const held: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const hold = () => new Promise((resolve, reject) => held.push({ resolve, reject }));
    backEnd({
      session_cwd: () => '/w',
      sftp_list: () => LISTED,
      'plugin:dialog|save': () => picked.save ?? null,
      'plugin:dialog|open': () => picked.open ?? null,
      sftp_download: hold,
      sftp_download_to: hold,
      sftp_upload: hold,
      sftp_cancel: () => null,
      sftp_rename: () => null,
      sftp_delete: () => null,
    });
    return held;
  }
  const row = (name: string) => q(`[data-entry="${name}"]`)!;
  const click = (name: string, init: MouseEventInit = {}) => fire(row(name), new MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
  const selectedNames = () => names().filter((n) => row(n!).getAttribute('aria-selected') === 'true');
  const rows = () => [...view!.container.querySelectorAll('[data-transfer]')].map((r) => [r.querySelector('.sftp-transfer-name')!.textContent, r.getAttribute('data-state')]);
  const press = async (label: string) => {
    fire(button(label), mouse('click'));
    await settle();
  };

  it('downloads one file where the save dialog says, with a row that can be cancelled', async () => {
    const held = server({ save: '/home/me/got/a.txt' });
    await show();
    expect(button('Завантажити…').disabled).toBe(true);
    click('a.txt');
    await press('Завантажити…');
    expect(sent('plugin:dialog|save')).toEqual([{ options: { title: 'Зберегти як…', defaultPath: 'a.txt' } }]);
    const [call] = sent('sftp_download');
    expect([call.sessionId, call.remotePath, call.localPath]).toEqual(['s1', '/w/a.txt', '/home/me/got/a.txt']);
    expect(String(call.transferId)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(rows()).toEqual([['a.txt', 'running']]);
    fire(q('[data-transfer] button')!, mouse('click'));
    await settle();
    expect(sent('sftp_cancel')).toEqual([{ transferId: call.transferId }]);
    held[0].reject({ kind: 'cancelled', message: 'Скасовано' });
    await settle();
    expect(rows()).toEqual([['a.txt', 'cancelled']]);
    expect(dialogStore.getState().toasts).toEqual([]);
  });

  it.each<[string, (click: (n: string, i?: MouseEventInit) => void) => void, string[]]>([
    ['a folder', (c) => c('sub'), ['/w/sub']],
    ['several files picked with Ctrl', (c) => (c('a.txt'), c('b.bin', { ctrlKey: true })), ['/w/a.txt', '/w/b.bin']],
    ['a range picked with Shift, leaving out what has no contents', (c) => (c('sub'), c('link', { shiftKey: true })), ['/w/sub', '/w/a.txt', '/w/b.bin', '/w/link']],
  ])('downloads %s into the folder the folder picker says', async (_, pick, paths) => {
    server({ open: '/home/me/in' });
    await show();
    pick(click);
    await press('Завантажити…');
    expect(sent('plugin:dialog|save')).toEqual([]);
    expect(sent('plugin:dialog|open')).toEqual([{ options: { title: 'Тека для завантаження', directory: true } }]);
    expect(sent('sftp_download_to').map((a) => [a.remotePath, a.localDir])).toEqual(paths.map((p) => [p, '/home/me/in']));
    expect(new Set(sent('sftp_download_to').map((a) => a.transferId)).size).toBe(paths.length);
    expect(rows().map(([n]) => n)).toEqual(paths.map((p) => p.split('/').pop()));
  });

  it.each<[string, { save?: string | null; open?: string | null }, string]>([
    ['the save dialog', { save: null }, 'a.txt'],
    ['the folder picker', { open: null }, 'sub'],
  ])('downloads nothing when %s is cancelled', async (_, picked, name) => {
    server(picked);
    await show();
    click(name);
    await press('Завантажити…');
    expect([...sent('sftp_download'), ...sent('sftp_download_to')]).toEqual([]);
    expect(rows()).toEqual([]);
  });

  it('offers no download of an entry with no contents', async () => {
    server({ save: '/tmp/x' });
    await show();
    click('fifo');
    expect(button('Завантажити…').disabled).toBe(true);
  });

  it.each<[string, string, string | string[], Record<string, unknown>, string[], string | null]>([
    ['files picked in the open dialog', 'Вивантажити…', ['/home/me/a.txt', '/home/me/c.bin'], { title: 'Файли для завантаження на сервер', multiple: true }, ['/home/me/a.txt', '/home/me/c.bin'], 'Замінити «a.txt»?'],
    ['a folder picked in the folder picker', 'Вивантажити теку…', '/home/me/site', { title: 'Тека для вивантаження на сервер', directory: true }, ['/home/me/site'], null],
  ])('uploads %s into the shown folder and reads it again after the last', async (_, label, chosen, options, paths, question) => {
    const held = server({ open: chosen });
    await show();
    await press(label);
    expect(sent('plugin:dialog|open')).toEqual([{ options }]);
    // A name the folder holds is replaced only once the user says so.
    expect((dialogStore.getState().prompts[0] as { title?: string } | undefined)?.title ?? null).toBe(question);
    if (question !== null) await answer(true);
    expect(sent('sftp_upload').map((a) => [a.localPath, a.remoteDir])).toEqual(paths.map((p) => [p, '/w']));
    expect(rows()).toEqual(paths.map((p) => [p.split('/').pop(), 'running']));
    const listed = sent('sftp_list').length;
    held.forEach((h) => h.resolve(null));
    await settle();
    expect(rows()).toEqual(paths.map((p) => [p.split('/').pop(), 'done']));
    expect(sent('sftp_list')).toHaveLength(listed + 1);
  });

  it('uploads nothing over a listed name the user keeps', async () => {
    server({ open: ['/home/me/b.bin', '/home/me/a.txt'] });
    await show();
    await press('Вивантажити…');
    expect(dialogStore.getState().prompts[0]).toMatchObject({ title: 'Замінити наявні?', message: 'У теці /w вже є: b.bin, a.txt. Замінити їх копіями?' });
    await answer(false);
    expect(sent('sftp_upload')).toEqual([]);
  });

  it('uploads nothing when the open dialog is cancelled', async () => {
    server({ open: null });
    await show();
    await press('Вивантажити…');
    expect(sent('sftp_upload')).toEqual([]);
  });

  it('renames by F2 with one entry selected, selects all by Ctrl+A, clears by Escape and deletes the selection by Delete after asking', async () => {
    server();
    await show();
    click('a.txt');
    fire(row('a.txt'), key('F2'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'input', initial: 'a.txt' });
    await answer('c.txt');
    expect(sent('sftp_rename')).toEqual([{ sessionId: 's1', path: '/w/a.txt', newName: 'c.txt' }]);

    fire(row('sub'), key('a', { ctrlKey: true }));
    expect(selectedNames()).toEqual(names());
    fire(row('sub'), key('F2'));
    expect(dialogStore.getState().prompts).toEqual([]); // F2 wants exactly one
    fire(row('sub'), key('Escape'));
    expect(selectedNames()).toEqual([]);

    click('a.txt');
    click('b.bin', { ctrlKey: true });
    fire(row('b.bin'), key('Delete'));
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'confirm', title: 'Видалити вибране (2)?', danger: true });
    await answer(false);
    expect(sent('sftp_delete')).toEqual([]);
    fire(row('b.bin'), key('Delete'));
    await answer(true);
    expect(sent('sftp_delete')).toEqual([
      { sessionId: 's1', path: '/w/a.txt' },
      { sessionId: 's1', path: '/w/b.bin' },
    ]);
  });
});

describe('SftpPanel: files open in an editor', () => {
  const EDIT = 'Редагувати у своєму редакторі (F4)';
  function server(extra: Record<string, Responder> = {}) {
    backEnd({
      session_cwd: () => '/w',
      sftp_list: () => [entry('/w/sub', 'dir'), entry('/w/app.conf', 'file'), entry('/w/link', 'symlink'), entry('/w/fifo', 'other')],
      sftp_edit_open: ({ path }) => ({ id: `e:${path}`, name: String(path).split('/').pop(), remote: path }),
      sftp_edit_reveal: () => null,
      sftp_edit_save: () => null,
      sftp_edit_stop: () => null,
      ...extra,
    });
  }
  const row = (name: string) => q(`[data-entry="${name}"]`)!;
  const editRows = () => [...view!.container.querySelectorAll<HTMLElement>('[data-edit]')];
  const withEditButton = () => names().filter((n) => row(n!).querySelector(`button[aria-label="${EDIT}"]`));
  const editRow = (id: string) => q(`[data-edit="${id}"]`)!;
  const buttonsOf = (el: Element) => [...el.querySelectorAll('button')].map((b) => b.textContent);
  const seed = (...entries: Partial<EditEntry>[]) =>
    act(() =>
      editsStore.setState({
        edits: entries.map((e, i) => ({ id: `e${i}`, sessionId: 's1', name: 'app.conf', remote: '/w/app.conf', state: 'watching' as const, ...e })),
      }),
    );

  it('opens any entry but a folder by its button, or the selected one by F4, and lists the edit', async () => {
    server();
    settingsStore.setState({ editor: 'kate' });
    await show();
    expect(withEditButton()).toEqual(['app.conf', 'fifo', 'link']);

    fire(row('link').querySelector(`button[aria-label="${EDIT}"]`)!, mouse('click'));
    await settle();
    expect(sent('sftp_edit_open').map(({ sessionId, path, editor }) => [sessionId, path, editor])).toEqual([['s1', '/w/link', 'kate']]);

    fire(row('sub'), mouse('click'));
    fire(row('sub'), key('F4'));
    fire(row('app.conf'), mouse('click'));
    fire(row('app.conf'), key('F4'));
    await settle();
    expect(sent('sftp_edit_open').map((a) => a.path)).toEqual(['/w/link', '/w/app.conf']);
    expect(editRows().map((r) => [r.querySelector('.sftp-edit-name')!.textContent, r.textContent!.includes('редагується — збереження йдуть на сервер')])).toEqual([
      ['link', true],
      ['app.conf', true],
    ]);
    expect(editRow('e:/w/app.conf').querySelector('.sftp-edit-name')!.getAttribute('title')).toBe('/w/app.conf');
  });

  it.each<[string, Partial<EditEntry>, string, string | null, string[]]>([
    ['watching', {}, 'редагується — збереження йдуть на сервер', null, ['Відкрити', 'Готово']],
    ['uploading', { state: 'uploading' }, 'вивантаження…', null, ['Відкрити', 'Готово']],
    ['saved', { state: 'saved', savedAt: new Date(2025, 0, 2, 9, 5).getTime() }, 'збережено о 09:05', null, ['Відкрити', 'Готово']],
    ['conflict', { state: 'conflict' }, 'на сервері змінився — не збережено', null, ['Перезаписати', 'Відкрити', 'Готово']],
    ['failed', { state: 'failed', message: 'Permission denied' }, 'не вдалося зберегти', 'Permission denied', ['Ще раз', 'Відкрити', 'Готово']],
  ])('shows an edit that is %s with its state and the buttons it allows', async (state, edit, text, tip, buttons) => {
    server();
    await show();
    await seed(edit);
    const shown = editRow('e0').querySelector('.sftp-edit-state')!;
    expect(shown.textContent).toBe(text);
    expect(shown.getAttribute('title')).toBe(tip);
    expect(!!shown.querySelector('.sftp-edit-spinner')).toBe(state === 'uploading');
    expect(buttonsOf(editRow('e0'))).toEqual(buttons);
    expect(editRow('e0').getAttribute('data-state')).toBe(state);
  });

  it.each<[string, Partial<EditEntry>, string, number]>([
    ['a file of its folder saved', {}, 'saved', 2],
    ['a file of its folder still uploading', {}, 'uploading', 1],
    ['a file of another folder saved', { remote: '/w/sub/app.conf' }, 'saved', 1],
    ['a file of another session saved', { sessionId: 's2' }, 'saved', 1],
  ])('reads its folder again only for %s', async (_, edit, event, lists) => {
    let size = 10;
    server({ sftp_list: () => [entry('/w/app.conf', 'file', size)] });
    await show();
    await seed(edit);
    size = 42;
    act(() => applyEditEvent('e0', { type: event }));
    await settle();
    expect(sent('sftp_list')).toHaveLength(lists);
    expect(q('[data-entry="app.conf"]')!.textContent).toContain(lists === 2 ? '42' : '10');
  });

  it('lists only its own session’s edits, none at all without any', async () => {
    server();
    await show();
    expect(q('[data-edits]')).toBeNull();
    await seed({ name: 'mine' }, { name: 'theirs', sessionId: 's2' });
    expect(editRows().map((r) => r.querySelector('.sftp-edit-name')!.textContent)).toEqual(['mine']);
  });

  it('sends each button’s command for its edit; reveal and retry failures say nothing', async () => {
    const refuse = () => {
      throw { kind: 'sftp', message: 'gone' };
    };
    server({ sftp_edit_reveal: refuse, sftp_edit_save: ({ force }) => (force ? null : refuse()) });
    settingsStore.setState({ editor: 'code' });
    await show();
    await seed({ state: 'failed', message: 'x' }, { state: 'conflict' });
    const [failed, conflict] = [editRow('e0'), editRow('e1')];
    const press = async (el: Element, text: string) => {
      fire([...el.querySelectorAll('button')].find((b) => b.textContent === text)!, mouse('click'));
      await settle();
    };
    await press(failed, 'Ще раз');
    await press(failed, 'Відкрити');
    expect(sent('sftp_edit_save')).toEqual([{ editId: 'e0', force: false }]);
    expect(sent('sftp_edit_reveal')).toEqual([{ editId: 'e0', editor: 'code' }]);

    await press(conflict, 'Перезаписати');
    expect(dialogStore.getState().prompts[0]).toMatchObject({ title: 'Файл на сервері змінився', danger: true });
    await answer(true);
    expect(sent('sftp_edit_save').at(-1)).toEqual({ editId: 'e1', force: true });

    const done = [...failed.querySelectorAll('button')].find((b) => b.textContent === 'Готово')!;
    expect(done.title).toBe('Закінчити: останні зміни вивантажаться, тимчасова копія на ПК видалиться');
    await press(failed, 'Готово');
    expect(sent('sftp_edit_stop')).toEqual([{ editId: 'e0' }]);
    expect(dialogStore.getState().toasts).toEqual([]);
  });
});
