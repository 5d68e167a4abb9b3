// A connected SSH tab's pane against the fake bridge: the "SFTP" button, Ctrl+Shift+E and the
// divider; files dropped on the terminal (pasted as remote paths) and on the file panel
// (uploaded into its folder); and a clipboard image pasted into the terminal.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import { settingsStore } from '../../stores/settings';
import { installAppShortcuts } from '../main/shortcuts';
import { tabActions, tabStore } from '../../stores/tabStore';
import { __resetClipboardForTest } from '../../terminal/clipboard';
import { liveTerminals } from '../../terminal/controller';
import type { Responder } from '../../test/bridge';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { installTerminalDom } from '../../test/terminalDom';
import { resetEvents, tabBackEnd, type TabBackEnd } from '../../test/terminalTab';
import { PaneArea } from './PaneArea';

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const FILES: HostRow = { ...WEB, id: 'h-files', name: 'files', sftp_only: true };
const UPLOADS = '/home/anna/.zarn/uploads';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let view: Rendered | null = null;
let be: TabBackEnd;

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});
// The window's shortcuts, as the application installs them.
let stopShortcuts = () => {};
beforeEach(() => {
  resetStores({ hosts: [WEB, FILES] });
  resetEvents();
  __resetClipboardForTest();
  stopShortcuts = installAppShortcuts();
});
afterEach(() => {
  stopShortcuts();
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

async function until<T>(what: string, f: () => T | null | undefined | false): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const v = f();
    if (v) return v;
    await act(async () => await new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error(`never: ${what}`);
}
const settle = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});

const sent = (cmd: string) => be.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);
const q = <E extends HTMLElement = HTMLElement>(sel: string) => view!.container.querySelector<E>(sel);
const tab = () => tabStore.getState().tabs[0];

function place(el: HTMLElement, x: number, y: number, width: number, height: number) {
  el.getBoundingClientRect = () => DOMRect.fromRect({ x, y, width, height });
}

/** Opens a tab of the host in the pane area and waits until it is connected. */
async function connected(hostId: string, more: Record<string, Responder> = {}) {
  be = tabBackEnd('ssh_connect', 'ssh', () => 'sid-1', {
    session_cwd: () => null,
    sftp_home: () => '/home/anna',
    sftp_list: () => [],
    sftp_list_pages: () => 0,
    ...more,
  });
  tabActions.openTab(hostId);
  view = render(<PaneArea />);
  await until('the tab connected', () => tab().status === 'connected');
  await settle();
  // The pane is 1000 pixels wide from (0, 40); the terminal fills it until the panel opens.
  place(q('.tab-pane-body')!, 0, 40, 1000, 600);
  place(q('.terminal-view')!, 0, 40, 1000, 600);
}

/** The shell behind the session switches bracketed paste on. */
async function bracketedPasteOn() {
  const dataChannel = Number(String(sent('ssh_connect')[0].onData).replace('__CHANNEL__:', ''));
  __receiveForTest([['c', dataChannel, 0, btoa('\x1b[?2004h'), true]]);
  await until('bracketed paste on', () => liveTerminals.get(tab().id)?.term.modes.bracketedPasteMode);
}

const drag = (type: string, paths: string[], x: number, y: number) =>
  act(() => __receiveForTest([['e', 'zarn://drag-drop', { type, paths, position: { x, y } }]]));

const terminalFocused = () => !!document.activeElement?.closest('.terminal-view');

describe('the file panel of an SSH tab', () => {
  it('opens by the "SFTP" button, goes and comes back by Ctrl+Shift+E, and keeps the terminal', async () => {
    await connected('h-web');
    const terminal = q('.terminal-host');
    expect(q('[data-sftp-panel]')).toBeNull();
    fire(q('[data-sftp-button]')!, new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(tab().sftpOpen).toBe(true);
    expect(q('[data-sftp-panel="sid-1"]')).not.toBeNull();
    expect(q('[data-sftp-divider]')).not.toBeNull();
    expect(q('[data-sftp-button]')).toBeNull();
    expect(q('.tab-pane-terminal')!.style.width).toBe('58%');

    const ctrlShiftE = () => new KeyboardEvent('keydown', { key: 'E', code: 'KeyE', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    fire(window, ctrlShiftE());
    await settle();
    expect([tab().sftpOpen, q('[data-sftp-panel]')]).toEqual([false, null]);
    fire(window, ctrlShiftE());
    await settle();
    expect(tab().sftpOpen).toBe(true);
    fire(q('[data-sftp-panel] [aria-label="Закрити"]')!, new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(tab().sftpOpen).toBe(false);
    // One widget all along: the session was never opened again.
    expect(q('.terminal-host')).toBe(terminal);
    expect(sent('ssh_connect')).toHaveLength(1);
  });

  it('the divider sets the terminal’s share between 0.25 and 0.8 while it is dragged', async () => {
    await connected('h-web');
    act(() => tabActions.updateTab(tab().id, { sftpOpen: true }));
    await settle();
    const width = () => q('.tab-pane-terminal')!.style.width;
    const pointer = (type: string, clientX: number) => new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 });
    fire(q('[data-sftp-divider]')!, pointer('pointerdown', 580));
    const widths: string[] = [];
    for (const x of [300, 100, 950, 700]) {
      fire(window, pointer('pointermove', x));
      widths.push(width());
    }
    fire(window, pointer('pointerup', 700));
    fire(window, pointer('pointermove', 400));
    expect(widths).toEqual(['30%', '25%', '80%', '70%']);
    expect(width()).toBe('70%');
  });
});

describe('the containers button of an SSH tab', () => {
  it('is on a connected terminal, but not on a tab inside a container nor on a files-only tab', async () => {
    await connected('h-web');
    act(() => {
      tabActions.openTab('h-web', { container: { engine: 'docker', name: 'db' } });
      tabActions.openTab('h-files');
    });
    await until('all connected', () => tabStore.getState().tabs.every((t) => t.status === 'connected'));
    const offered = tabStore.getState().tabs.map((t) => !!q(`[data-tab="${t.id}"] [data-containers-button]`));
    expect(offered).toEqual([true, false, false]);
  });
});

describe('files dropped on an SSH tab', () => {
  it('over the terminal: the hint, then paste_files and the quoted remote paths pasted bracketed, no Enter', async () => {
    let answer: (v: unknown) => void = () => undefined;
    await connected('h-web', { paste_files: () => new Promise((r) => (answer = r)) });
    await bracketedPasteOn();
    await drag('enter', [], 300, 300);
    expect(q('[data-drop-hint]')!.textContent).toBe("Відпустіть — файл піде на сервер, а шлях з'явиться в рядку");
    await drag('over', [], 1200, 300);
    expect(q('[data-drop-hint]')).toBeNull();
    await drag('over', ['/home/me/a b.txt'], 300, 300);
    q<HTMLTextAreaElement>('.xterm-helper-textarea')!.blur();
    expect(terminalFocused()).toBe(false);
    await drag('drop', ['/home/me/a b.txt', '/home/me/plain.txt', "/home/me/it's"], 300, 300);
    expect(q('[data-drop-hint]')).toBeNull();
    expect(toasts()).toEqual([['Вивантажую на сервер файли: 3…', 'ok']]);
    const call = sent('paste_files')[0];
    expect(call).toMatchObject({ sessionId: 'sid-1', localPaths: ['/home/me/a b.txt', '/home/me/plain.txt', "/home/me/it's"] });
    expect(String(call.transferId)).toMatch(UUID_V4);

    answer([`${UPLOADS}/a b.txt`, `${UPLOADS}/plain.txt`, `${UPLOADS}/it's`]);
    await until('the paths typed', () => sent('ssh_write').length > 0);
    expect(sent('ssh_write')).toEqual([
      { sessionId: 'sid-1', data: `\x1b[200~'${UPLOADS}/a b.txt' ${UPLOADS}/plain.txt '${UPLOADS}/it'\\''s' \x1b[201~` },
    ]);
    expect(terminalFocused()).toBe(true);
  });

  it.each([
    ['one path', ['/home/me/x.log'], [`${UPLOADS}/x.log`], [['Вивантажую на сервер…', 'ok']], `${UPLOADS}/x.log `],
    ['a path with a control character, never typed', ['/home/me/x', '/home/me/y'], [`${UPLOADS}/x`, `${UPLOADS}/\x03rm -rf ~\r`],
      [['Вивантажую на сервер файли: 2…', 'ok'], ['Шлях на сервері містить керівні символи — його не вставлено в рядок', 'error']], null],
  ])('%s', async (_, paths, remote, shownToasts, typed) => {
    await connected('h-web', { paste_files: () => remote });
    await drag('drop', paths, 10, 50);
    await settle();
    await settle();
    expect(toasts()).toEqual(shownToasts);
    expect(sent('ssh_write')).toEqual(typed === null ? [] : [{ sessionId: 'sid-1', data: typed }]);
    expect(terminalFocused()).toBe(true);
  });

  it('a failed paste shows its error and types nothing', async () => {
    await connected('h-web', { paste_files: () => Promise.reject({ kind: 'invalid', message: 'Від 1 до 100 файлів за раз' }) });
    await drag('drop', ['/a'], 10, 50);
    await settle();
    expect(toasts()).toEqual([['Вивантажую на сервер…', 'ok'], ['Від 1 до 100 файлів за раз', 'error']]);
    expect(sent('ssh_write')).toEqual([]);
  });

  it('over the open panel: uploaded into its folder, one call per path; the terminal beside it still pastes', async () => {
    await connected('h-web', {
      session_cwd: () => '/srv/www',
      sftp_upload: () => null,
      paste_files: ({ localPaths }) => (localPaths as string[]).map((p) => `${UPLOADS}/${p.split('/').pop()}`),
    });
    act(() => tabActions.updateTab(tab().id, { sftpOpen: true }));
    await until('the panel listed', () => sent('sftp_list_pages').length > 0 && q('[data-sftp-panel] [data-remote-path]')?.textContent === '/srv/www');
    place(q('.terminal-view')!, 0, 40, 580, 600);
    place(q('[data-sftp-panel]')!, 584, 40, 416, 600);

    await drag('over', [], 700, 100);
    expect(q('[data-drop-hint]')).toBeNull();
    await drag('drop', ['/home/me/one.txt', '/home/me/two/'], 700, 100);
    await settle();
    expect(sent('sftp_upload').map((a) => [a.localPath, a.remoteDir])).toEqual([
      ['/home/me/one.txt', '/srv/www'],
      ['/home/me/two/', '/srv/www'],
    ]);
    expect(sent('paste_files')).toEqual([]);

    await drag('drop', ['/home/me/three.txt'], 200, 100);
    await until('the path typed', () => sent('ssh_write').length > 0);
    expect(sent('ssh_write')).toEqual([{ sessionId: 'sid-1', data: `${UPLOADS}/three.txt ` }]);
    expect(sent('sftp_upload')).toHaveLength(2);
  });

  it('a files-only tab: the panel alone takes the drop; nothing is pasted', async () => {
    await connected('h-files', { sftp_upload: () => null, paste_files: () => [] });
    await until('the panel', () => q('[data-sftp-panel]'));
    expect(q('[data-sftp-button]')).toBeNull();
    expect(q('[data-sftp-panel] [aria-label="Закрити"]')).toBeNull();
    await until('the panel listed', () => q('[data-sftp-panel] [data-remote-path]')?.textContent === '/home/anna');
    place(q('[data-sftp-panel]')!, 0, 40, 1000, 600);
    await drag('over', [], 300, 300);
    expect(q('[data-drop-hint]')).toBeNull();
    await drag('drop', ['/home/me/a'], 300, 300);
    await settle();
    expect(sent('sftp_upload').map((a) => a.remoteDir)).toEqual(['/home/anna']);
    expect(sent('paste_files')).toEqual([]);
  });
});

describe('a clipboard image pasted into an SSH terminal', () => {
  const SHOT = `${UPLOADS}/screenshot-2025-01-09_070503.png`;
  const ctrlV = () => new KeyboardEvent('keydown', { key: 'v', code: 'KeyV', ctrlKey: true, bubbles: true, cancelable: true });
  const ctrlShiftV = () => new KeyboardEvent('keydown', { key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
  const textarea = () => q('.xterm-helper-textarea')!;

  async function paste(how: 'Ctrl+V' | 'Ctrl+Shift+V' | 'right click') {
    if (how === 'right click') fire(q('.terminal-host')!, new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    else fire(textarea(), how === 'Ctrl+V' ? ctrlV() : ctrlShiftV());
    await settle();
    await settle();
  }

  it.each(['Ctrl+V', 'Ctrl+Shift+V', 'right click'] as const)('%s with no text on the clipboard saves the image and types its path', async (how) => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 0, 9, 7, 5, 3) });
    settingsStore.getState().set({ rightClickPaste: true });
    await connected('h-web', {
      'plugin:clipboard-manager|read_text': () => '',
      paste_clipboard_image: () => SHOT,
    });
    await paste(how);
    expect(sent('paste_clipboard_image')).toEqual([{ sessionId: 'sid-1', name: 'screenshot-2025-01-09_070503.png' }]);
    expect(sent('ssh_write')).toEqual([{ sessionId: 'sid-1', data: `${SHOT} ` }]);
    expect(toasts()).toEqual([[`Картинку збережено на сервері: ${SHOT}`, 'ok']]);
    expect(terminalFocused()).toBe(true);
  });

  it.each<[string, Responder, Responder, string[], string[][]]>([
    ['text on the clipboard is pasted as text', () => 'ls -la', () => SHOT, [], [['ssh_write', 'ls -la']]],
    ['an unreadable clipboard still tries an image', () => Promise.reject('no clipboard'), () => `${UPLOADS}/my shot.png`, ['paste_clipboard_image'],
      [['ssh_write', `'${UPLOADS}/my shot.png' `]]],
    ['no image: nothing happens', () => '', () => null, ['paste_clipboard_image'], []],
    ['an empty answer: nothing happens', () => '', () => '', ['paste_clipboard_image'], []],
  ])('%s', async (_, readText, image, imageCalls, writes) => {
    await connected('h-web', { 'plugin:clipboard-manager|read_text': readText, paste_clipboard_image: image });
    await paste('Ctrl+V');
    expect(sent('paste_clipboard_image').map(() => 'paste_clipboard_image')).toEqual(imageCalls);
    expect(sent('ssh_write').map((a) => ['ssh_write', a.data])).toEqual(writes);
    expect(toasts().filter(([, tone]) => tone === 'error')).toEqual([]);
    expect(terminalFocused()).toBe(true);
  });

  it('a failure shows its error, types nothing and gives the focus back', async () => {
    await connected('h-web', {
      'plugin:clipboard-manager|read_text': () => '',
      paste_clipboard_image: () => Promise.reject({ kind: 'sftp', message: 'Permission denied: uploads' }),
    });
    textarea().blur();
    expect(terminalFocused()).toBe(false);
    await paste('Ctrl+V');
    expect(toasts()).toEqual([['Permission denied: uploads', 'error']]);
    expect(sent('ssh_write')).toEqual([]);
    expect(terminalFocused()).toBe(true);
  });
});
