// An SSH tab's terminal against the fake bridge: the lines it writes, the tab's status after a
// stop, the end of a session and the reconnect, and input and size going to the session.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { agentOutputAt } from '../agents/activity';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import type { HostRow } from '../api/records';
import { dialogStore } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import { resetStores } from '../test/stores';
import { settingsStore } from '../stores/settings';
import type { Responder } from '../test/bridge';
import { resetEvents, sendEvent, settle, shows, startTab, tabBackEnd, type TabBackEnd } from '../test/terminalTab';
import { installTerminalDom } from '../test/terminalDom';
import { liveTerminals, type TerminalController } from './controller';
import { __filesHintWatches } from './sshSource';

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};

let controller: TerminalController | null = null;
let calls: TabBackEnd['calls'];
let events: number[];

function backEnd(connect: Responder, more: Record<string, Responder> = {}) {
  ({ calls, events } = tabBackEnd('ssh_connect', 'ssh', connect, more));
}

const tab = () => tabStore.getState().tabs[0];
function start(): TerminalController {
  controller = startTab('h-web');
  return controller;
}

beforeEach(() => {
  resetStores({ hosts: [WEB] });
  settingsStore.getState().set({ autoReconnect: true });
  resetEvents();
});
afterEach(() => {
  controller?.dispose();
  controller = null;
});

describe('an SSH tab', () => {
  it('a stop writes its error line, sets the tab in error, and only then shows what follows', async () => {
    const changed = { kind: 'host_key_changed', host: 'web.example', port: 22, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:n', known_fingerprints: [] };
    backEnd(() => {
      throw changed;
    });
    const c = start();
    await c.connect();
    const text = await shows(c, 'УВАГА');
    expect(text).toContain('Підключення до anna@web.example:22…\nУВАГА: ключ сервера змінився. Підключення заблоковано.');
    expect(tab()).toMatchObject({ status: 'error', message: 'УВАГА: ключ сервера змінився. Підключення заблоковано.' });
    expect(dialogStore.getState().prompts.map((p) => p.type)).toEqual(['hostkey_changed']);
    expect(calls.map((x) => x.cmd)).toEqual(['ssh_connect']);
  });

  it('sends typed input and size changes to its session', async () => {
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'sid-1' });
    c.term.input('ls\r', true);
    c.term.resize(120, 40);
    await settle();
    const sent = (cmd: string) => calls.filter((x) => x.cmd === cmd).map((x) => x.args);
    expect(sent('ssh_write')).toEqual([{ sessionId: 'sid-1', data: 'ls\r' }]);
    // the size at connect, then the new one
    expect(sent('ssh_resize')).toEqual([
      { sessionId: 'sid-1', cols: 80, rows: 24 },
      { sessionId: 'sid-1', cols: 120, rows: 40 },
    ]);
  });

  it.each<[number | null, boolean, string]>([
    [0, true, "З'єднання закрито (код 0)"],
    [130, true, "З'єднання закрито (код 130)"],
    [null, false, "З'єднання закрито"],
  ])('an end with status %s (reconnect %s) writes "%s" and closes the tab', async (status, auto, line) => {
    settingsStore.getState().set({ autoReconnect: auto });
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    sendEvent(events[0], { type: 'closed', exit_status: status });
    expect(await shows(c, 'закрито')).toMatch(new RegExp(`${line.replace(/[()]/g, '\\$&')}$`));
    expect(tab()).toMatchObject({ status: 'closed' });
    expect(tab().sessionId).toBeUndefined();
    expect(tab().reconnecting).toBeUndefined();
  });

  it("an agent tab's output counts as the agent's activity until the tab closes, and its states go to the host under the attach name", async () => {
    resetStores({ hosts: [{ ...WEB, ai: { agent: 'claude' } }] });
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    expect(tab()).toMatchObject({ agent: true, attachName: 'zarn-claude' });
    expect(agentOutputAt(tab().id)).toBeUndefined();
    const dataChannel = Number(String(calls[0].args.onData).replace('__CHANNEL__:', ''));
    __receiveForTest([['c', dataChannel, 0, btoa('thinking'), true]]);
    await shows(c, 'thinking');
    expect(agentOutputAt(tab().id)).toBeGreaterThan(0);
    sendEvent(events[0], { type: 'agent_state', state: { name: '', state: 'wait', at: 5, message: 'Allow?', kind: null } });
    sendEvent(events[0], { type: 'agent_sessions', names: ['zarn-claude', 7, 'zarn-codex'] });
    expect(tabStore.getState().agents['h-web']).toEqual({
      states: { 'zarn-claude': { name: 'zarn-claude', state: 'wait', at: 5, message: 'Allow?' } },
      sessions: ['zarn-claude', 'zarn-codex'],
    });
    const id = tab().id;
    tabActions.closeTab(id);
    expect(agentOutputAt(id)).toBeUndefined();
  });

  it('a closed tab leaves nothing of its session or terminal behind', async () => {
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    expect(__filesHintWatches()).toBe(1);
    expect(liveTerminals.get(tab().id)).toBe(c);
    const id = tab().id;
    tabActions.closeTab(id);
    c.dispose();
    expect(__filesHintWatches()).toBe(0);
    expect(liveTerminals.has(id)).toBe(false);
  });

  it("an agent tab's output names the ports its programs serve, a character split between chunks included", async () => {
    resetStores({ hosts: [{ ...WEB, ai: { agent: 'claude' } }] });
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    const dataChannel = Number(String(calls[0].args.onData).replace('__CHANNEL__:', ''));
    const bytes = new TextEncoder().encode('\x1b[32m➜\x1b[39m Local: http://localhost:\x1b[1m5173\x1b[22m/\r\n API: 127.0.0.1:8080 ready\r\n');
    // The arrow's three bytes go in two chunks.
    const cut = bytes.indexOf(0xe2) + 1;
    const b64 = (b: Uint8Array) => btoa(String.fromCharCode(...b));
    __receiveForTest([['c', dataChannel, 0, b64(bytes.slice(0, cut)), true]]);
    __receiveForTest([['c', dataChannel, 1, b64(bytes.slice(cut)), true]]);
    expect(await shows(c, 'ready')).toContain('➜ Local: http://localhost:5173/');
    expect(tab().ports).toEqual([
      { host: 'localhost', port: 5173 },
      { host: '127.0.0.1', port: 8080 },
    ]);
  });

  it('a new connection forgets the local ports of the old one and whether its tool was missing', async () => {
    resetStores({ hosts: [{ ...WEB, ai: { agent: 'claude' } }] });
    const ids = ['sid-1', 'sid-2'];
    backEnd(() => ids.shift());
    const c = start();
    await c.connect();
    tabActions.updateTab(tab().id, { attachMissing: true, ports: [{ host: 'localhost', port: 3000, local: 43000 }, { host: 'localhost', port: 3001, hidden: true }] });
    await c.connect();
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'sid-2' });
    expect(tab().ports).toEqual([{ host: 'localhost', port: 3000 }, { host: 'localhost', port: 3001, hidden: true }]);
    expect(tab().attachMissing).toBeUndefined();
  });

  it.each<[string, Partial<HostRow>, string]>([
    ['an agent tab', { ai: { agent: 'codex' } }, 'На сервері немає tmux — агента запущено просто в shell, після обриву він не збережеться. Встановити tmux — кнопка під терміналом.'],
    ['an agent tab on a screen host', { ai: { agent: 'codex' }, attach: 'screen' }, 'На сервері немає screen — агента запущено просто в shell, після обриву він не збережеться. Встановити screen — кнопка під терміналом.'],
    ['an agent tab whose host names no known tool', { ai: { agent: 'codex' }, attach: 'byobu' }, 'На сервері немає tmux — агента запущено просто в shell, після обриву він не збережеться. Встановити tmux — кнопка під терміналом.'],
    ['a plain tab', { attach: 'screen' }, 'На сервері немає screen — відкрито звичайний shell, після обриву сесія не збережеться. Встановіть: sudo apt install screen'],
  ])('the attach script finding no tool in %s says so, and the markers stay unseen', async (_, fields, line) => {
    resetStores({ hosts: [{ ...WEB, ...fields }] });
    backEnd(() => 'sid-1');
    const c = start();
    await c.connect();
    const dataChannel = Number(String(calls[0].args.onData).replace('__CHANNEL__:', ''));
    // Wide enough for the line to stay on one row.
    c.term.resize(200, 24);
    __receiveForTest([['c', dataChannel, 0, btoa('\x1b]6973;missing\x07\x1b]6973;new\x07'), true]]);
    await shows(c, line.slice(0, 20));
    __receiveForTest([['c', dataChannel, 1, btoa('$ '), true]]);
    const text = await shows(c, '$');
    expect(text).toContain(`${line}\n$`);
    expect(text).not.toContain('6973');
    expect(tab().attachMissing).toBe(true);
  });

  it('a lost connection reconnects; a lost network during the reconnect only waits longer', async () => {
    const answers: unknown[] = ['sid-1', { kind: 'connection', message: 'Немає зв’язку з сервером' }];
    backEnd(() => {
      const next = answers.shift();
      if (typeof next === 'string') return next;
      throw next;
    });
    const c = start();
    await c.connect();
    sendEvent(events[0], { type: 'closed', exit_status: null });
    await shows(c, 'спроба 1');
    expect(c.probe().text).toContain("Зв'язок із сервером втрачено.\nПерепідключення через 2 с (спроба 1)…");
    expect(tab()).toMatchObject({ status: 'closed', reconnecting: true, message: "Зв'язок втрачено — перепідключаюсь…" });
    // the countdown ran out
    tabActions.updateTab(tab().id, { attempt: tab().attempt + 1 });
    await c.connect();
    const text = await shows(c, 'спроба 2');
    expect(text).toContain('Немає зв’язку з сервером\nПерепідключення через 5 с (спроба 2)…');
    expect(tab()).toMatchObject({ status: 'closed', reconnecting: true });
    c.cancelReconnect();
  });

  it('ignores the end of a session it already replaced', async () => {
    const ids = ['sid-1', 'sid-2'];
    backEnd(() => ids.shift());
    const c = start();
    await c.connect();
    await c.connect();
    expect(tab().sessionId).toBe('sid-2');
    sendEvent(events[0], { type: 'closed', exit_status: 0 });
    await settle();
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'sid-2' });
  });

  it('a session that ended before its open was answered ends the tab too', async () => {
    backEnd(() => {
      sendEvent(events[0], { type: 'closed', exit_status: 1 });
      return new Promise((r) => setTimeout(() => r('sid-1'), 5));
    });
    const c = start();
    await c.connect();
    await shows(c, '(код 1)');
    expect(tab()).toMatchObject({ status: 'closed' });
  });
});
