import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import type { SftpEntry } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import { fileManagerActions, fileManagerStore, initialFileManagerState } from '../../stores/fileManager';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { PromptHost } from '../dialogs/PromptHost';
import { FileManagerDialogHost } from './FileManagerDialog';

const entry = (folder: string, name: string, kind: SftpEntry['kind'] = 'file', size = 1024): SftpEntry => ({
  name,
  path: `${folder}/${name}`,
  kind,
  size,
  mtime: null,
  permissions: '',
});

const LOCAL_TREE: Record<string, SftpEntry[]> = {
  '/home/me': [entry('/home/me', 'docs', 'dir', 0), entry('/home/me', 'a.txt'), entry('/home/me', 'b.txt', 'file', 2048), entry('/home/me', 'fifo', 'other', 0)],
  '/home/me/docs': [],
  '/tmp': [entry('/tmp', 'x')],
};
const REMOTE_TREE: Record<string, SftpEntry[]> = {
  '/srv': [entry('/srv', 'b.txt'), entry('/srv', 'old', 'dir', 0), entry('/srv', 'keep.log')],
};

const tab = (id: string, hostId: string, sessionId: string): Tab => ({ id, hostId, status: 'connected', attempt: 0, sftpOpen: false, sessionId });

interface Held {
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let view: Rendered;
let calls: string[];
let lists: { cmd: string; path: string }[];
let held: Held[];

function backEnd(extra: Record<string, Responder> = {}) {
  lists = [];
  held = [];
  const listing = (cmd: string, tree: Record<string, SftpEntry[]>) => (args: Record<string, unknown>) => {
    lists.push({ cmd, path: args.path as string });
    const found = tree[args.path as string];
    if (!found) throw { kind: 'invalid', message: 'No such file or directory' };
    return found;
  };
  const hold = (args: Record<string, unknown>) => new Promise((resolve, reject) => held.push({ args, resolve, reject }));
  calls = fakeBackEnd({
    local_fs_home: () => ['/home/me', ['/']],
    local_fs_list: listing('local', LOCAL_TREE),
    sftp_home: () => '/srv',
    sftp_list: listing('remote', REMOTE_TREE),
    sftp_upload: hold,
    sftp_download_to: hold,
    sftp_copy: hold,
    sftp_cancel: () => null,
    ...extra,
  });
}

async function settle() {
  for (let i = 0; i < 8; ++i) await act(async () => await Promise.resolve());
}

const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const pane = (side: string) => $(`[data-pane="${side}"]`)!;
const rows = (side: string) => [...pane(side).querySelectorAll<HTMLElement>('[data-entry]')].map((r) => r.dataset.entry);
const buttonByLabel = (label: string) => $<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const buttonByText = (text: string, within: Element = view.container) =>
  [...within.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!;
const promptTitle = () => {
  const first = dialogStore.getState().prompts[0];
  return first && 'title' in first ? first.title : null;
};
const toasts = () => dialogStore.getState().toasts.map((t) => t.text);
const transfers = () => fileManagerStore.getState().transfers;
const rowOf = (name: string) => $(`[data-transfer][data-name="${name}"]`)!;

function clickRow(side: string, name: string, init: MouseEventInit = {}) {
  const row = pane(side).querySelector(`[data-entry="${name}"]`)!;
  fire(row, new MouseEvent('mousedown', { bubbles: true, ...init }));
  fire(row, new MouseEvent('click', { bubbles: true, ...init }));
}

function progress(args: Record<string, unknown>, seq: number, done: number, total: number) {
  const channel = Number(String(args.onProgress).split(':')[1]);
  act(() => __receiveForTest([['c', channel, seq, { done, total }]]));
}

async function open(sessionId: string | null) {
  act(() => fileManagerActions.show(sessionId));
  await settle();
}

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores({ hosts: [hostRow('web', { name: 'Web' }), hostRow('db', { name: 'DB' })] });
  fileManagerStore.setState(initialFileManagerState(), true);
  view = render(
    <>
      <FileManagerDialogHost />
      <PromptHost />
    </>,
  );
});
afterEach(() => view.unmount());

describe('FileManagerDialog copying', () => {
  beforeEach(() => tabStore.setState({ tabs: [tab('t1', 'web', 's1')], activeTabId: 't1' }));

  it('asks about the clash, starts one transfer per entry, shows progress, cancels one and lists the destination once both ended', async () => {
    backEnd();
    await open('s1');
    expect(rows('left')).toEqual(['docs', 'a.txt', 'b.txt', 'fifo']);
    expect(rows('right')).toEqual(['b.txt', 'old', 'keep.log']);
    expect(pane('right').dataset.folder).toBe('/srv');

    clickRow('left', 'a.txt');
    clickRow('left', 'fifo', { shiftKey: true });
    act(() => buttonByLabel('Копіювати вибране праворуч (F5)').click());
    await settle();
    // The destination is listed for the clash check; "fifo" is no file to copy.
    expect(lists.at(-1)).toEqual({ cmd: 'remote', path: '/srv' });
    expect(promptTitle()).toBe('Замінити «b.txt»?');
    expect(dialogStore.getState().prompts[0]).toMatchObject({ message: 'У теці /srv вже є «b.txt». Замінити його копією?', danger: true });
    expect(held).toEqual([]);

    act(() => buttonByText('Замінити').click());
    await settle();
    expect(held.map((h) => [h.args.sessionId, h.args.localPath, h.args.remoteDir])).toEqual([
      ['s1', '/home/me/a.txt', '/srv'],
      ['s1', '/home/me/b.txt', '/srv'],
    ]);
    const ids = held.map((h) => h.args.transferId as string);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(2);
    expect(transfers().map((t) => [t.id, t.name, t.done, t.total, t.state])).toEqual([
      [ids[0], 'a.txt', 0, 1024, 'running'],
      [ids[1], 'b.txt', 0, 2048, 'running'],
    ]);
    expect(rowOf('b.txt').textContent).toContain('0 Б / 2,0 КБ');

    progress(held[0].args, 0, 0, 4096);
    progress(held[0].args, 1, 1024, 4096);
    expect(rowOf('a.txt').querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('25');
    expect(rowOf('a.txt').textContent).toContain('1,0 КБ / 4,0 КБ');

    act(() => buttonByText('Скасувати', rowOf('b.txt')).click());
    await settle();
    expect(calls.filter((c) => c === 'sftp_cancel')).toHaveLength(1);
    held[1].reject({ kind: 'cancelled' });
    await settle();
    expect(rowOf('b.txt').dataset.state).toBe('cancelled');
    expect(rowOf('b.txt').textContent).toContain('скасовано');
    const listedBefore = lists.length;

    progress(held[0].args, 2, 4096, 4096);
    held[0].resolve(null);
    await settle();
    expect(rowOf('a.txt').dataset.state).toBe('done');
    expect(rowOf('a.txt').querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('100');
    expect(lists.slice(listedBefore)).toEqual([{ cmd: 'remote', path: '/srv' }]);
    expect(toasts()).toEqual([]);

    // A finished row goes when dismissed; the rows outlast the view.
    act(() => buttonByText('Прибрати', rowOf('b.txt')).click());
    act(() => fileManagerActions.close());
    await open('s1');
    expect([...view.container.querySelectorAll<HTMLElement>('[data-transfer]')].map((r) => r.dataset.name)).toEqual(['a.txt']);
  });

  it('a refused replacement copies nothing; a failed transfer shows on its row and in a toast', async () => {
    backEnd();
    await open('s1');
    clickRow('left', 'b.txt');
    fire(window, key('F5'));
    await settle();
    expect(promptTitle()).toBe('Замінити «b.txt»?');
    act(() => buttonByText('Скасувати').click());
    await settle();
    expect(held).toEqual([]);
    expect(transfers()).toEqual([]);

    clickRow('left', 'a.txt');
    fire(window, key('F5'));
    await settle();
    expect(promptTitle()).toBeNull();
    held[0].reject({ kind: 'sftp', message: 'Permission denied' });
    await settle();
    expect(rowOf('a.txt').dataset.state).toBe('error');
    expect(rowOf('a.txt').querySelector('[title="Permission denied"]')!.textContent).toBe('помилка');
    expect(rowOf('a.txt').querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('0');
    expect(toasts()).toEqual(['a.txt: Permission denied']);
  });

  it('downloads from the server into the local folder, and copies between two servers', async () => {
    tabStore.setState({ tabs: [tab('t1', 'web', 's1'), tab('t2', 'db', 's2')] });
    backEnd();
    await open('s1');
    clickRow('right', 'keep.log');
    fire(window, key('F5'));
    await settle();
    expect(held.map((h) => h.args)).toMatchObject([{ sessionId: 's1', remotePath: '/srv/keep.log', localDir: '/home/me' }]);

    const select = pane('left').querySelector('select')!;
    act(() => {
      select.value = 's2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(pane('left').dataset.folder).toBe('/srv');
    act(() => buttonByLabel('Копіювати вибране ліворуч (F5)').click());
    await settle();
    expect(promptTitle()).toBe('Замінити «keep.log»?');
    act(() => buttonByText('Замінити').click());
    await settle();
    expect(held[1].args).toMatchObject({ srcSession: 's1', srcPath: '/srv/keep.log', dstSession: 's2', dstDir: '/srv' });
  });
});

describe('FileManagerDialog panes', () => {
  it('with no server both panes show this computer, the arrows are off and F5 says why', async () => {
    backEnd();
    await open(null);
    expect([pane('left').dataset.source, pane('right').dataset.source]).toEqual(['local', 'local']);
    clickRow('left', 'a.txt');
    expect(buttonByLabel('Копіювати вибране праворуч (F5)').disabled).toBe(true);
    expect(buttonByLabel('Копіювати вибране ліворуч (F5)').disabled).toBe(true);
    fire(window, key('F5'));
    await settle();
    expect(toasts()).toEqual(['Копіювати між теками ПК — у файловому менеджері системи']);
    expect(held).toEqual([]);
  });

  it('switches the right pane to this computer when its tab closes', async () => {
    tabStore.setState({ tabs: [tab('t1', 'web', 's1')], activeTabId: 't1' });
    backEnd();
    await open('s1');
    expect(pane('right').dataset.source).toBe('s1');
    act(() => tabStore.setState({ tabs: [] }));
    await settle();
    expect(pane('right').dataset.source).toBe('local');
    expect(pane('right').dataset.folder).toBe('/home/me');
    expect(pane('right').querySelector('option')!.parentElement!.childElementCount).toBe(1);
  });

  it('browses with the keys, the breadcrumb and the path field; Escape peels the field, then the selection, then the view', async () => {
    backEnd();
    await open(null);
    const list = pane('left').querySelector('[role="listbox"]')!;
    clickRow('left', 'docs');
    fire(list, key('Enter'));
    await settle();
    expect(pane('left').dataset.folder).toBe('/home/me/docs');
    expect(pane('left').textContent).toContain('Папка порожня');
    fire(list, key('Backspace'));
    await settle();
    expect(pane('left').dataset.folder).toBe('/home/me');

    fire(list, key('a', { ctrlKey: true }));
    expect(pane('left').querySelectorAll('[aria-selected="true"]')).toHaveLength(4);
    fire(list, key('Escape'));
    expect(pane('left').querySelectorAll('[aria-selected="true"]')).toHaveLength(0);

    act(() => pane('left').querySelector<HTMLButtonElement>('[data-crumb="/home"]')!.click());
    await settle();
    expect(lists.at(-1)).toEqual({ cmd: 'local', path: '/home' });
    expect(pane('left').querySelector('[role="alert"]')!.textContent).toBe('No such file or directory');
    expect(pane('left').dataset.folder).toBe('/home/me');

    fire(pane('left').querySelector('[data-crumbs]')!, new MouseEvent('click', { bubbles: true }));
    const field = pane('left').querySelector<HTMLInputElement>('[data-path-field]')!;
    expect(field.value).toBe('/home/me');
    fire(window, key('Escape'));
    expect(pane('left').querySelector('[data-path-field]')).toBeNull();
    expect($('[data-file-manager]')).not.toBeNull();

    fire(pane('left').querySelector('[data-crumbs]')!, new MouseEvent('click', { bubbles: true }));
    const again = pane('left').querySelector<HTMLInputElement>('[data-path-field]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(again, '  /tmp ');
      again.dispatchEvent(new Event('input', { bubbles: true }));
    });
    fire(again, key('Enter'));
    await settle();
    expect(pane('left').dataset.folder).toBe('/tmp');
    expect(pane('left').querySelector('[data-path-field]')).toBeNull();

    fire(window, key('Escape'));
    expect($('[data-file-manager]')).toBeNull();
  });

  it('draws only the rows in view of a folder of 10,000, selects them all by Ctrl+A and opens a folder by Enter', async () => {
    const big = [entry('/home/me', 'docs', 'dir', 0), ...Array.from({ length: 10_000 }, (_, i) => entry('/home/me', `f${String(i).padStart(5, '0')}`))];
    backEnd({ local_fs_list: ({ path }) => (path === '/home/me' ? big : []) });
    await open(null);
    const list = pane('left').querySelector<HTMLElement>('[role="listbox"]')!;
    expect(rows('left').length).toBeLessThan(100);
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 240 });
    act(() => {
      list.scrollTop = 24 * 10_000;
      list.dispatchEvent(new Event('scroll'));
    });
    expect(rows('left')).toContain('f09999');
    expect(rows('left').length).toBeLessThan(40);
    fire(list, key('a', { ctrlKey: true }));
    expect(pane('left').querySelectorAll('[aria-selected="true"]')).toHaveLength(rows('left').length);
    act(() => {
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
    });
    clickRow('left', 'docs');
    fire(list, key('Enter'));
    await settle();
    expect(pane('left').dataset.folder).toBe('/home/me/docs');
    expect(pane('left').textContent).toContain('Папка порожня');
  });

  it('shows the roots of this computer only when there are several', async () => {
    backEnd({ local_fs_home: () => ['/home/me', ['/', '/media/me/USB', '/mnt/backup']] });
    await open(null);
    const roots = [...pane('left').querySelectorAll<HTMLElement>('[data-root]')].map((b) => [b.textContent, b.title]);
    expect(roots).toEqual([
      ['/', '/'],
      ['USB', '/media/me/USB'],
      ['backup', '/mnt/backup'],
    ]);
  });

  it('deletes the remote selection after a question, in one go of the failures, and lists the folder again', async () => {
    tabStore.setState({ tabs: [tab('t1', 'web', 's1')], activeTabId: 't1' });
    const deleted: string[] = [];
    backEnd({
      sftp_delete: ({ path }) => {
        deleted.push(path as string);
        if (path === '/srv/old') throw { kind: 'sftp', message: 'Failure: not empty' };
        return null;
      },
    });
    await open('s1');
    clickRow('right', 'b.txt');
    clickRow('right', 'old', { ctrlKey: true });
    fire(pane('right').querySelector('[role="listbox"]')!, key('Delete'));
    await settle();
    expect(promptTitle()).toBe('Видалити вибране (2)?');
    expect(dialogStore.getState().prompts[0]).toMatchObject({ confirmLabel: 'Видалити', danger: true });
    expect(deleted).toEqual([]);
    const listedBefore = lists.length;
    act(() => buttonByText('Видалити').click());
    await settle();
    expect(deleted).toEqual(['/srv/b.txt', '/srv/old']);
    expect(toasts()).toEqual(['old: Failure: not empty']);
    expect(lists.slice(listedBefore)).toEqual([{ cmd: 'remote', path: '/srv' }]);

    // Local rows have no delete.
    expect(pane('left').querySelector('.fm-row-delete')).toBeNull();
  });
});
