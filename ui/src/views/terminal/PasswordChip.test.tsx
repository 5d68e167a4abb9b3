// The password chip of a real terminal widget on the fake bridge: output that ends at a prompt
// shows it at the cursor, its button and Ctrl+Shift+P paste the own host's password, the menu
// offers the other hosts, and typing hides it.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { tabActions, tabStore } from '../../stores/tabStore';
import { resetStores } from '../../test/stores';
import { resetEvents, settle, tabBackEnd, type TabBackEnd } from '../../test/terminalTab';
import { installTerminalDom } from '../../test/terminalDom';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { TerminalController } from '../../terminal/controller';
import { PasswordChip } from './PasswordChip';
import { PROMPT_QUIET_MS } from '../../terminal/passwordPrompt';

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});

const SWITCH: HostRow = {
  id: 'h-sw', name: 'switch', hostname: '10.0.0.2', port: 23, username: 'admin', group_id: null, color: '#9ece6a',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'telnet',
  serial: null, agent_forward: false,
};
const DB: HostRow = { ...SWITCH, id: 'h-db', name: 'db', hostname: 'db.lan', username: 'pg', kind: 'ssh', port: 22 };
const KEYED: HostRow = { ...SWITCH, id: 'h-k', name: 'keyed', auth_type: 'key', kind: 'ssh', port: 22 };

let controller: TerminalController | null = null;
let view: Rendered | null = null;
let calls: TabBackEnd['calls'];

const tab = () => tabStore.getState().tabs[0];
const chip = () => document.querySelector<HTMLElement>('[data-pw-chip]');
const pastes = () => calls.filter((c) => c.cmd === 'session_paste_password').map((c) => c.args);

async function until<T>(fn: () => T, what: string): Promise<NonNullable<T>> {
  for (let i = 0; i < 200; i++) {
    const v = fn();
    if (v) return v;
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error(`never: ${what}`);
}

/** A connected telnet tab in a terminal view whose screen has 10 × 20 pixel cells. */
async function open(): Promise<TerminalController> {
  ({ calls } = tabBackEnd('telnet_open', 'telnet', () => 'telnet-1', {
    session_paste_password: () => ({ done: true, need: null, attempts_left: 5, wait_seconds: 0 }),
  }));
  const id = tabActions.openTab('h-sw');
  const box = document.createElement('div');
  box.className = 'terminal-view';
  const host = document.createElement('div');
  box.appendChild(host);
  document.body.appendChild(box);
  const c = new TerminalController(id, host);
  controller = c;
  await c.connect();
  box.getBoundingClientRect = () => DOMRect.fromRect({ x: 10, y: 10, width: 1000, height: 600 });
  c.term.element!.querySelector('.xterm-screen')!.getBoundingClientRect = () =>
    DOMRect.fromRect({ x: 16, y: 14, width: c.term.cols * 10, height: c.term.rows * 20 });
  view = render(<PasswordChip chip={c.passwordChip} term={c.term} tab={tab()} />);
  return c;
}

/** Output written by the server, then the quiet wait. */
async function prints(c: TerminalController, text: string): Promise<void> {
  await new Promise<void>((r) => c.term.write(text, r));
  await act(() => new Promise((r) => setTimeout(r, PROMPT_QUIET_MS + 20)));
}

beforeEach(() => {
  resetStores({ hosts: [SWITCH, DB, KEYED] });
  resetEvents();
});
afterEach(() => {
  view?.unmount();
  view = null;
  controller?.dispose();
  controller = null;
  document.body.innerHTML = '';
});

describe('the password chip of a terminal', () => {
  it('shows beside a sudo prompt and pastes the own host password with its button, never with Enter', async () => {
    const c = await open();
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'telnet-1' });
    await prints(c, '\r\n[sudo] password for admin: ');
    const el = await until(chip, 'the chip');
    const { cursorX, cursorY } = c.term.buffer.active;
    expect([el.style.left, el.style.top]).toEqual([`${6 + (cursorX + 1) * 10}px`, `${4 + cursorY * 20 - 2}px`]);
    const main = el.querySelector<HTMLButtonElement>('.term-pw-main')!;
    expect(main.textContent).toBe('Вставити парольCtrl+Shift+P');
    expect(main.title).toBe('Вставити збережений пароль «switch» (Ctrl+Shift+P). Enter натисніть самі.');
    fire(main, mouse('click'));
    await until(() => !chip(), 'the chip to hide after the paste');
    expect(pastes()).toEqual([{ sessionId: 'telnet-1', hostId: 'h-sw', confirm: null }]);
    expect(calls.filter((x) => x.cmd === 'telnet_write')).toEqual([]);
  });

  it('offers the other saved passwords in its menu, the key host not among them', async () => {
    const c = await open();
    await prints(c, '\r\nPassword: ');
    const el = await until(chip, 'the chip');
    fire(el.querySelector('.term-pw-side')!, mouse('click'));
    const menu = await until(() => document.querySelector('[data-pw-menu]'), 'the menu');
    expect(menu.textContent).toBe('Збережений пароль хоста:dbpg@db.lan');
    fire(menu.querySelector('[data-pw-host="h-db"]')!, mouse('click'));
    await act(settle);
    expect(pastes()).toEqual([{ sessionId: 'telnet-1', hostId: 'h-db', confirm: null }]);
  });

  it('without the own host among them opens the menu of all', async () => {
    catalogueStore.setState({ hosts: [{ ...SWITCH, has_secret: false }, DB, KEYED] });
    const c = await open();
    await prints(c, '\r\nPassword: ');
    const main = (await until(chip, 'the chip')).querySelector<HTMLButtonElement>('.term-pw-main')!;
    expect([main.textContent, main.title]).toEqual(['Вставити пароль…', 'Вибрати, чий збережений пароль вставити']);
    expect(chip()!.querySelector('.term-pw-side')).toBeNull();
    fire(main, mouse('click'));
    expect((await until(() => document.querySelector('[data-pw-menu]'), 'the menu')).querySelectorAll('[data-pw-host]').length).toBe(1);
  });

  it('takes Ctrl+Shift+P only while it is shown, and hides on typing or a prompt that is not one', async () => {
    const c = await open();
    const ctrlShiftP = () =>
      c.term.textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    ctrlShiftP();
    await act(settle);
    expect(pastes()).toEqual([]);

    await prints(c, '\r\nPassword: ');
    await until(chip, 'the chip');
    ctrlShiftP();
    await until(() => !chip(), 'the chip to hide after the paste');
    expect(pastes()).toEqual([{ sessionId: 'telnet-1', hostId: 'h-sw', confirm: null }]);

    await prints(c, '\r\nPassword: ');
    await until(chip, 'the chip again');
    act(() => c.term.input('s', true));
    await until(() => !chip(), 'the chip to hide on typing');

    await prints(c, '\r\nPassword: ');
    await until(chip, 'the chip once more');
    await prints(c, '\r\nRetype new password: ');
    expect(chip()).toBeNull();
  });

  it('shows nothing when no host has a saved password', async () => {
    catalogueStore.setState({ hosts: [{ ...SWITCH, has_secret: false }, KEYED] });
    const c = await open();
    await prints(c, '\r\nPassword: ');
    expect(c.passwordChip.watcher.cell.getState().at).not.toBeNull();
    expect(chip()).toBeNull();
  });
});
