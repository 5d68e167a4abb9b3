// A telnet tab against the fake bridge: the lines it writes, its notices, the end of a session
// and the reconnect, input going to telnet_write, and the Break button of its status bar.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { dialogStore } from '../../stores/dialogs';
import { tabActions, tabStore } from '../../stores/tabStore';
import { resetStores } from '../../test/stores';
import { settingsStore } from '../../stores/settings';
import type { Responder } from '../../test/bridge';
import { resetEvents, sendEvent, settle, shows, startTab, tabBackEnd, type TabBackEnd } from '../../test/terminalTab';
import { installTerminalDom } from '../../test/terminalDom';
import { fire, mouse, render } from '../../test/render';
import type { TerminalController } from '../../terminal/controller';
import { TelnetBar, telnetTarget } from './TelnetBar';

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});

const SWITCH: HostRow = {
  id: 'h-sw', name: 'switch', hostname: '10.0.0.2', port: 2323, username: 'admin', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'telnet',
  serial: null, agent_forward: false,
};

let controller: TerminalController | null = null;
let calls: TabBackEnd['calls'];
let events: number[];

function backEnd(open: Responder, more: Record<string, Responder> = {}) {
  ({ calls, events } = tabBackEnd('telnet_open', 'telnet', open, more));
}

const tab = () => tabStore.getState().tabs[0];
function start(): TerminalController {
  controller = startTab('h-sw');
  return controller;
}

beforeEach(() => {
  resetStores({ hosts: [SWITCH] });
  settingsStore.getState().set({ autoReconnect: true });
  resetEvents();
});
afterEach(() => {
  controller?.dispose();
  controller = null;
});

describe('a telnet tab', () => {
  it('opens with telnet_open, says the line is not encrypted, and types into its session', async () => {
    backEnd(() => 'telnet-1');
    const c = start();
    await c.connect();
    await shows(c, 'Telnet');
    expect(c.probe().text).toContain('Підключення до 10.0.0.2:2323 через Telnet (без шифрування)…');
    expect(calls[0]).toMatchObject({ cmd: 'telnet_open', args: { hostId: 'h-sw', cols: 80, rows: 24 } });
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'telnet-1' });
    c.term.input('show ver\r', true);
    await settle();
    expect(calls.filter((x) => x.cmd === 'telnet_write').map((x) => x.args)).toEqual([{ sessionId: 'telnet-1', data: 'show ver\r' }]);
  });

  it('shows the notice that the saved login went out as a status line', async () => {
    backEnd(() => 'telnet-1');
    const c = start();
    await c.connect();
    sendEvent(events[0], { type: 'banner', text: 'Надіслано збережений пароль' });
    expect(await shows(c, 'пароль')).toContain('Надіслано збережений пароль');
  });

  it.each<[number | null, boolean, string, string]>([
    [0, true, "З'єднання закрито", 'closed'],
    [null, false, "З'єднання закрито", 'closed'],
    [null, true, "Зв'язок із пристроєм втрачено.\nПерепідключення через 2 с (спроба 1)…", 'closed'],
  ])('an end with status %s (reconnect %s) writes its line', async (status, auto, line, status2) => {
    settingsStore.getState().set({ autoReconnect: auto });
    backEnd(() => 'telnet-1');
    const c = start();
    await c.connect();
    sendEvent(events[0], { type: 'closed', exit_status: status });
    expect(await shows(c, line.split('\n').at(-1)!)).toContain(line);
    expect(tab()).toMatchObject({ status: status2 });
    expect(tab().reconnecting).toBe(status === null && auto ? true : undefined);
    c.cancelReconnect();
  });
});

describe('the telnet status bar', () => {
  it('names the target, warns, and sends a Break only while connected', async () => {
    expect(telnetTarget({ hostname: 'sw', port: 23 })).toBe('sw');
    expect(telnetTarget({ hostname: 'sw', port: 2323 })).toBe('sw:2323');
    backEnd(() => 'telnet-1', { telnet_break: () => null });
    const id = tabActions.openTab('h-sw');
    const view = render(<TelnetBar tab={tab()} host={SWITCH} />);
    const button = view.container.querySelector<HTMLButtonElement>('button[title^="Надіслати"]')!;
    expect(view.container.textContent).toContain('telnet 10.0.0.2:2323');
    expect(view.container.querySelector('[title]')?.getAttribute('title')).toBe(
      'Telnet нічого не шифрує — навіть пароль іде мережею відкритим текстом',
    );
    expect(button.disabled).toBe(true);
    tabActions.updateTab(id, { status: 'connected', sessionId: 'telnet-1' });
    view.rerender(<TelnetBar tab={tab()} host={SWITCH} />);
    expect(button.disabled).toBe(false);
    fire(button, mouse('click'));
    await act(settle);
    expect(calls.filter((x) => x.cmd === 'telnet_break').map((x) => x.args)).toEqual([{ sessionId: 'telnet-1' }]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toContain('Break надіслано');
    view.unmount();
  });
});
