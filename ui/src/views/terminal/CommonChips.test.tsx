// The chips of every status bar (recorded session, note, search) in the order each bar has them,
// and the SSH bar's connection chip against the fake bridge.
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { tabStore, useTabs } from '../../stores/tabStore';
import { tabActions } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import type { ConnInfo } from '../../terminal/connInfo';
import { LocalBar } from './LocalBar';
import { terminalRegistry, type TerminalHandle } from '../../terminal/registry';
import { SerialBar } from './SerialBar';
import { SshBar } from './SshBar';
import { TelnetBar } from './TelnetBar';

beforeAll(() => initLanguage('uk'));

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  terminalRegistry.clear();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

type Bar = (p: { tab: Tab; host: HostRow }) => React.ReactNode;
const BARS: [string, HostRow, Bar][] = [
  ['ssh', hostRow('h', { attach: 'tmux' }), SshBar],
  ['telnet', hostRow('h', { kind: 'telnet', port: 23 }), TelnetBar],
  ['serial', hostRow('h', { kind: 'serial', hostname: '/dev/ttyUSB0' }), SerialBar],
  ['local', hostRow('h', { name: 'bash', kind: 'local' }), LocalBar],
];
const tabOf = (fields: Partial<Tab> = {}): Tab => ({ id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's-1', ...fields });

// The bar as the view draws it: the tab and host as the stores hold them now.
function Live({ bar: B, host }: { bar: Bar; host: HostRow }) {
  const tab = useTabs((s) => s.tabs[0]);
  return <B tab={tab} host={host} />;
}

function show(bar: Bar, host: HostRow, tab: Tab, logsEnabled = true): HTMLElement {
  resetStores({ hosts: [host], tabs: [tab], activeTabId: tab.id, logsEnabled });
  view = render(<Live bar={bar} host={host} />);
  return view.container;
}

// What the bar holds, one mark per element that takes part in the order.
function order(el: HTMLElement): string[] {
  const marks: [string, string][] = [
    ['[data-attach-chip]', 'attach'],
    ['[data-conn-chip]', 'conn'],
    ['[data-log-chip]', 'log'],
    ['[data-notes-button]', 'notes'],
    ['[data-search-button]', 'search'],
    ['button[title^="Надіслати"]', 'break'],
  ];
  return [...el.querySelectorAll<HTMLElement>(marks.map((m) => m[0]).join(','))].map((e) => marks.find(([sel]) => e.matches(sel))![1]);
}

const CONN: ConnInfo = {
  kex: 'curve25519-sha256', post_quantum: false, cipher: 'aes128-gcm@openssh.com', mac: 'AEAD', host_key: 'ssh-ed25519',
  strict_kex: true, server_id: 'SSH-2.0-OpenSSH_9.2p1', compression: 'none', host_ca: null, user_cert: null,
};

describe('the common chips', () => {
  it.each<[string, string[]]>([
    ['ssh', ['attach', 'conn', 'log', 'notes', 'search']],
    ['telnet', ['log', 'notes', 'search', 'break']],
    ['serial', ['log', 'notes', 'search', 'break']],
    ['local', ['log', 'notes', 'search']],
  ])('the %s bar has them in its order', async (kind, marks) => {
    fakeBackEnd({ ssh_conn_info: () => CONN });
    const [, host, bar] = BARS.find((b) => b[0] === kind)!;
    const el = show(bar, host, tabOf());
    await act(settle);
    expect(order(el)).toEqual(marks);
    expect(el.querySelector<HTMLElement>('[data-search-button]')!.title).toBe('Пошук у виводі (Ctrl+Shift+F)');
  });

  it.each(BARS.map((b) => b[0]))('the %s bar keeps the note and search buttons while not connected and logs are off', (kind) => {
    fakeBackEnd({});
    const [, host, bar] = BARS.find((b) => b[0] === kind)!;
    expect(order(show(bar, host, tabOf({ status: 'closed', sessionId: undefined }), false)).filter((m) => m !== 'break')).toEqual(['notes', 'search']);
  });

  it.each<[string, unknown, boolean]>([
    ['a note', 'Logs are in /var/log/app', true],
    ['an empty note', '', false],
    ['no note', undefined, false],
  ])('with %s the button has a dot: %s', (_, notes, dot) => {
    fakeBackEnd({});
    const el = show(LocalBar, hostRow('h', { kind: 'local', notes }), tabOf());
    expect(el.querySelector('[data-notes-button] .term-note-dot') !== null).toBe(dot);
  });

  it('the note button opens and closes the host note panel of its tab', () => {
    fakeBackEnd({});
    const el = show(TelnetBar, BARS[1][1], tabOf());
    const button = () => el.querySelector<HTMLElement>('[data-notes-button]')!;
    fire(button(), mouse('click'));
    expect([tabStore.getState().tabs[0].notesOpen, button().getAttribute('aria-pressed')]).toEqual([true, 'true']);
    fire(button(), mouse('click'));
    expect([tabStore.getState().tabs[0].notesOpen, button().getAttribute('aria-pressed')]).toEqual([false, 'false']);
  });

  it("the search button opens the search of its own tab's terminal", () => {
    fakeBackEnd({});
    const opened: string[] = [];
    const handle = (id: string) => ({ openSearch: () => opened.push(id) }) as unknown as TerminalHandle;
    terminalRegistry.set('other', handle('other'));
    terminalRegistry.set('t', handle('t'));
    const el = show(SerialBar, BARS[2][1], tabOf());
    fire(el.querySelector('[data-search-button]')!, mouse('click'));
    expect(opened).toEqual(['t']);
  });
});

describe('the connection chip', () => {
  const host = hostRow('h');
  function backEnd(answer: (sessionId: string) => unknown) {
    const asked: string[] = [];
    fakeBackEnd({ ssh_conn_info: ({ sessionId }) => (asked.push(String(sessionId)), answer(String(sessionId))) });
    return asked;
  }
  const chip = (el: HTMLElement) => el.querySelector<HTMLElement>('[data-conn-chip]');

  it('asks once per session id, and again for the next session', async () => {
    const asked = backEnd(() => CONN);
    const el = show(SshBar, host, tabOf());
    await act(settle);
    act(() => tabActions.updateTab('t', { notesOpen: true }));
    await act(settle);
    expect([asked, chip(el)?.title]).toEqual([['s-1'], "Про з'єднання"]);
    act(() => tabActions.updateTab('t', { status: 'closed', sessionId: undefined }));
    expect(chip(el)).toBeNull();
    act(() => tabActions.updateTab('t', { status: 'connected', sessionId: 's-2' }));
    await act(settle);
    expect(asked).toEqual(['s-1', 's-2']);
    expect(chip(el)).not.toBeNull();
  });

  it.each<[string, () => unknown]>([
    ['a null answer', () => null],
    ['a failed call', () => Promise.reject({ kind: 'not_found', what: 'сесію' })],
  ])('shows nothing for %s', async (_, answer) => {
    backEnd(answer);
    const el = show(SshBar, host, tabOf());
    await act(settle);
    expect(chip(el)).toBeNull();
  });

  it('marks a post-quantum key exchange with PQ', async () => {
    backEnd(() => ({ ...CONN, kex: 'mlkem768x25519-sha256', post_quantum: true }));
    const el = show(SshBar, host, tabOf());
    await act(settle);
    expect([chip(el)?.textContent, chip(el)?.title]).toEqual(['PQ', "Постквантове шифрування — про з'єднання"]);
  });

  it('opens its panel with the rows of the connection, and Escape or a press outside closes it', async () => {
    backEnd(() => ({ ...CONN, host_ca: '<b>corp</b>' }));
    const el = show(SshBar, host, tabOf());
    await act(settle);
    expect(chip(el)?.textContent).toBe('');
    fire(chip(el)!, mouse('click'));
    const panel = el.querySelector<HTMLElement>('[data-conn-panel]')!;
    expect(panel.querySelector('.term-conn-head')!.textContent).toBe('Класичний обмін ключами');
    expect([...panel.querySelectorAll('.term-conn-row')].map((r) => [r.querySelector('dt')!.textContent, r.querySelector('dd')!.textContent])).toEqual([
      ['Обмін ключами', 'X25519curve25519-sha256'],
      ['Шифрування', 'aes128-gcm@openssh.com'],
      ['Цілісність', 'вбудована в шифр (AEAD)'],
      ['Ключ сервера', 'ssh-ed25519'],
      ['Сервер підтверджено', 'сертифікатом від центру <b>corp</b>'],
      ['Захист від Terrapin', 'так (strict KEX)'],
      ['Стиснення', 'вимкнено'],
    ]);
    // A name from the server stays text.
    expect(panel.querySelector('b')).toBeNull();
    fire(document, key('Escape'));
    expect(el.querySelector('[data-conn-panel]')).toBeNull();
    // A press inside the chip keeps it open; one anywhere else closes it.
    fire(chip(el)!, mouse('click'));
    fire(el.querySelector('.term-conn-head')!, mouse('mousedown'));
    expect(el.querySelector('[data-conn-panel]')).not.toBeNull();
    fire(document.body, mouse('mousedown'));
    expect(el.querySelector('[data-conn-panel]')).toBeNull();
  });
});
