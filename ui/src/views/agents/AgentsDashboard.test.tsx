import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { noteAgentOutput } from '../../agents/activity';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { hostRow } from '../../test/hosts';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { installAppShortcuts } from '../main/shortcuts';
import { AgentsButton, AgentsDashboardHost } from './AgentsDashboard';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let stopShortcut: () => void;
const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'web', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });

beforeEach(() => {
  const now = Math.floor(Date.now() / 1000);
  resetStores({
    hosts: [hostRow('web', { name: 'web', ai: { agent: 'claude' } }), hostRow('db', { name: 'db', ai: { agent: 'codex' } }), hostRow('plain')],
    tabs: [tab('a', { agent: true, attachName: 'zarn-claude' }), tab('p', { hostId: 'plain' })],
    activeTabId: 'p',
    agents: {
      web: { states: { 'zarn-claude': { name: 'zarn-claude', state: 'wait', at: now - 120, message: 'Дозволити <b>rm</b>?' } } },
      db: { states: {}, sessions: ['zarn-codex-2', 'zarn-nope'] },
    },
  });
  noteAgentOutput('a');
  stopShortcut = installAppShortcuts();
  view = render(
    <>
      <AgentsButton />
      <AgentsDashboardHost />
    </>,
  );
});
afterEach(() => {
  stopShortcut();
  view.unmount();
});

const ctrlShiftG = () => fire(window, new KeyboardEvent('keydown', { code: 'KeyG', key: 'G', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
const rows = () =>
  [...document.querySelectorAll<HTMLElement>('.ag-row')].map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent));

describe('the agents dashboard', () => {
  it('counts the waiting agent on its button, and the button and Ctrl+Shift+G toggle it', () => {
    const btn = view.container.querySelector<HTMLButtonElement>('[data-agents-button]')!;
    expect(btn.title).toBe('Агенти: 1 чекає на вас (Ctrl+Shift+G)');
    expect(btn.classList.contains('strip-warn')).toBe(true);
    fire(btn, new MouseEvent('click', { bubbles: true }));
    expect(dialogStore.getState().agentsOpen).toBe(true);
    ctrlShiftG();
    expect(dialogStore.getState().agentsOpen).toBe(false);
    ctrlShiftG();
    expect(document.querySelector('.z-dialog h2')?.textContent).toBe('Агенти');
  });

  it('shows its button while the host list has a host with an agent, for each new list', () => {
    const shown = () => view.container.querySelector('[data-agents-button]') !== null;
    const agentHosts = catalogueStore.getState().hosts;
    const seen = [shown()];
    for (const hosts of [[hostRow('plain')], agentHosts, [hostRow('plain'), hostRow('web', { ai: { agent: 'claude' } })], []]) {
      act(() => catalogueStore.setState({ hosts }));
      seen.push(shown());
    }
    expect(seen).toEqual([true, false, true, true, false]);
  });

  it('lists every agent session with its state, most urgent first, server text as plain text', () => {
    ctrlShiftG();
    expect(rows()).toEqual([
      ['web', 'zarn-claude', 'Claude', 'чекає на вас', 'Дозволити <b>rm</b>?', '2 хв тому', 'Перейти'],
      ['db', 'zarn-codex-2', 'GPT', 'тихо', '', '', 'Приєднатися'],
    ]);
    expect(document.querySelector('.ag-message b')).toBeNull();
  });

  it('goes to a tab, or opens an agent tab that attaches to the session', () => {
    ctrlShiftG();
    const actionOf = (i: number) => document.querySelectorAll<HTMLElement>('.ag-row')[i].querySelector('button')!;
    fire(actionOf(1), new MouseEvent('click', { bubbles: true }));
    expect(dialogStore.getState().agentsOpen).toBe(false);
    const opened = tabStore.getState().tabs.at(-1)!;
    expect(opened).toMatchObject({ hostId: 'db', agent: true, attachName: 'zarn-codex-2' });
    expect(tabStore.getState().activeTabId).toBe(opened.id);
    ctrlShiftG();
    fire(actionOf(0), new MouseEvent('click', { bubbles: true }));
    expect(tabStore.getState().activeTabId).toBe('a');
  });

  it('redraws every second while open', () => {
    vi.useFakeTimers();
    try {
      act(() => tabStore.setState({ agents: {} }));
      noteAgentOutput('a');
      ctrlShiftG();
      expect(rows().map((r) => r[3])).toEqual(['працює', 'не підключено']);
      act(() => void vi.advanceTimersByTime(4000));
      expect(rows().map((r) => r[3])).toEqual(['працює', 'не підключено']);
      act(() => void vi.advanceTimersByTime(1000));
      expect(rows().map((r) => r[3])).toEqual(['тихо', 'не підключено']);
    } finally {
      vi.useRealTimers();
    }
  });
});
