// The SSH tab's bar against the fake bridge: when it is there, the attach chip, and the chips of
// the ports an agent's programs serve (open the forward once, show the page, close it).
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import { tabActions, tabStore, useTabs } from '../../stores/tabStore';
import type { Tab, TabPort } from '../../stores/tabs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { SshBar, sshBarShown } from './SshBar';

beforeAll(() => initLanguage('uk'));

// The bridge answers on later turns.
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const plainTab = (fields: Partial<Tab> = {}): Tab => ({
  id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's-1', attachName: 'zarn', ...fields,
});

// The bar as the view draws it: the tab as the store holds it now.
function LiveBar({ host }: { host: HostRow }) {
  const tab = useTabs((s) => s.tabs[0]);
  return <SshBar tab={tab} host={host} />;
}

function show(host: HostRow, tab: Tab): HTMLElement {
  resetStores({ hosts: [host], tabs: [tab], activeTabId: tab.id });
  view = render(<LiveBar host={host} />);
  return view.container;
}

describe('the attach chip', () => {
  const lives = (tool: string, name: string) =>
    `Сесія ${tool} «${name}» живе на сервері: обрив зв'язку чи закриття Zarn її не перериває. Завершити назовсім — exit.`;
  it.each<[string, Partial<HostRow>, Partial<Tab>, boolean, [string, string] | null]>([
    ['tmux', { attach: 'tmux' }, {}, true, ['tmux · zarn', lives('tmux', 'zarn')]],
    ['screen under its own name', { attach: 'screen' }, { attachName: 'work-2' }, true, ['screen · work-2', lives('screen', 'work-2')]],
    ['the default name', { attach: 'tmux' }, { attachName: undefined }, true, ['tmux · zarn', lives('tmux', 'zarn')]],
    ['no tool', {}, {}, true, null],
    ['a tool the program does not know', { attach: 'byobu' }, {}, true, null],
    ['an agent tab has the agent chip instead', { attach: 'tmux', ai: { agent: 'claude' } }, { agent: true, attachName: 'zarn-claude' }, true, null],
    ['a container shell has no session', { attach: 'tmux' }, { container: { engine: 'docker', name: 'web' }, attachName: undefined }, true, null],
    ['a files-only tab', { attach: 'tmux' }, { filesOnly: true }, false, null],
    ['while connecting', { attach: 'tmux' }, { status: 'connecting', sessionId: undefined }, true, null],
    ['the tool missing on the server', { attach: 'tmux' }, { attachMissing: true }, true, null],
  ])('%s', (_, hostFields, tabFields, bar, chip) => {
    const host = hostRow('h', hostFields);
    const tab = plainTab(tabFields);
    expect(sshBarShown(tab, host)).toBe(bar);
    const el = show(host, tab).querySelector<HTMLElement>('[data-attach-chip]');
    expect(el && [el.textContent, el.title]).toEqual(chip);
  });

  it('no bar for other kinds of host', () => {
    expect(sshBarShown(plainTab(), hostRow('h', { kind: 'telnet', attach: 'tmux' }))).toBe(false);
  });
});

describe('the agent-port chips', () => {
  const host = hostRow('h', { ai: { agent: 'codex' } });
  const entry = (port: number, fields: Partial<TabPort> = {}): TabPort => ({ host: 'localhost', port, ...fields });
  const agentTab = (ports: TabPort[], fields: Partial<Tab> = {}) => plainTab({ agent: true, attachName: 'zarn-codex', ports, ...fields });
  const ports = () => tabStore.getState().tabs[0].ports;

  let calls: { cmd: string; args: Record<string, unknown> }[] = [];
  function backEnd(responders: Record<string, Responder>) {
    calls = [];
    fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push({ cmd, args }), r(args))])));
  }
  const chips = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('[data-agent-port]')];
  const click = (el: HTMLElement, port: number, which: 'open' | 'close') =>
    fire(el.querySelector(`[data-agent-port="${port}"] .term-port-${which}`)!, mouse('click'));

  it.each<[string, TabPort[], Partial<Tab>, string[]]>([
    ['the last three not closed', [entry(3000), entry(3001, { host: '127.0.0.1' }), entry(3002, { hidden: true }), entry(3003, { host: '::1' }), entry(3004)], {}, ['127.0.0.1:3001×', '[::1]:3003×', 'localhost:3004×']],
    ['none found', [], {}, []],
    ['while reconnecting', [entry(3000)], { status: 'closed', sessionId: undefined }, []],
    ['not in a plain tab', [entry(3000)], { agent: false }, []],
  ])('shows %s', (_, list, fields, texts) => {
    expect(chips(show(host, agentTab(list, fields))).map((c) => c.textContent)).toEqual(texts);
  });

  it('tells what a click does before and after the forward is open', () => {
    const el = show(host, agentTab([entry(5173, { host: '::1' }), entry(8080, { host: '127.0.0.1', local: 40080 })]));
    expect(chips(el).map((c) => c.querySelector<HTMLElement>('.term-port-open')!.title)).toEqual([
      "На сервері щось слухає [::1]:5173. Клік — тунель через це з'єднання й відкрити в браузері",
      "Тунель: localhost:40080 на цьому комп'ютері → 127.0.0.1:8080 на сервері. Клік — відкрити в браузері",
    ]);
  });

  it('a click opens the forward once, keeps its local port and shows the page; closing takes it away', async () => {
    backEnd({ agent_port_open: () => 40173, agent_port_close: () => null, open_url: () => null });
    const el = show(host, agentTab([entry(5173, { host: '127.0.0.1' })]));
    click(el, 5173, 'open');
    await act(settle);
    expect(calls).toEqual([
      { cmd: 'agent_port_open', args: { sessionId: 's-1', host: '127.0.0.1', port: 5173 } },
      { cmd: 'open_url', args: { url: 'http://localhost:40173/' } },
    ]);
    expect(ports()).toEqual([entry(5173, { host: '127.0.0.1', local: 40173 })]);
    click(el, 5173, 'open');
    await act(settle);
    expect(calls).toHaveLength(3);
    expect(calls[2]).toEqual({ cmd: 'open_url', args: { url: 'http://localhost:40173/' } });
    click(el, 5173, 'close');
    await act(settle);
    expect(calls).toHaveLength(4);
    expect(calls[3]).toEqual({ cmd: 'agent_port_close', args: { sessionId: 's-1', port: 5173 } });
    expect(ports()).toEqual([entry(5173, { host: '127.0.0.1', hidden: true })]);
    expect(chips(el)).toEqual([]);
  });

  it('closing a chip that opened nothing only hides it', () => {
    backEnd({});
    const el = show(host, agentTab([entry(3000), entry(3001)]));
    click(el, 3000, 'close');
    expect(chips(el).map((c) => c.dataset.agentPort)).toEqual(['3001']);
    expect(ports()).toEqual([entry(3000, { hidden: true }), entry(3001)]);
    expect(calls).toEqual([]);
  });

  it('a refused forward says why and opens no page', async () => {
    backEnd({ agent_port_open: () => Promise.reject({ kind: 'connection', message: 'Непідтримувана адреса' }), open_url: () => null });
    const el = show(host, agentTab([entry(3000)]));
    click(el, 3000, 'open');
    await act(settle);
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Непідтримувана адреса', 'error']]);
    expect(calls.map((c) => c.cmd)).toEqual(['agent_port_open']);
    expect(ports()).toEqual([entry(3000)]);
  });

  it('a forward that opens after the session was replaced is not kept', async () => {
    let answer: (port: number) => void = () => undefined;
    backEnd({ agent_port_open: () => new Promise((r) => (answer = r)), open_url: () => null });
    const el = show(host, agentTab([entry(3000)]));
    click(el, 3000, 'open');
    await act(settle);
    expect(el.querySelector<HTMLButtonElement>('.term-port-open')!.disabled).toBe(true);
    act(() => tabActions.updateTab('t', { sessionId: 's-2' }));
    answer(40000);
    await act(settle);
    expect(el.querySelector<HTMLButtonElement>('.term-port-open')!.disabled).toBe(false);
    expect(ports()).toEqual([entry(3000)]);
    expect(calls.map((c) => c.cmd)).toEqual(['agent_port_open']);
  });
});
