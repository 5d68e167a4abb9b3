import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentState } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { bindAttentionTarget } from '../stores/attention';
import { settingsStore } from '../stores/settings';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { sessionEventHandler } from '../terminal/sshSource';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { agentNotice, agentStateWorthNotice } from './agentNotice';

beforeAll(() => initLanguage('uk'));

const st = (state: string, at = 1, message?: string): AgentState => ({ name: 'zarn-claude', state, at, ...(message ? { message } : {}) });

describe('agentStateWorthNotice', () => {
  it.each([
    ['work → wait', st('work'), st('wait', 2), true],
    ['work → done', st('work'), st('done', 2), true],
    ['wait → done', st('wait'), st('done', 2), true],
    ['done → wait', st('done'), st('wait', 2), true],
    ['wait again later', st('wait'), st('wait', 2), false],
    ['done again', st('done'), st('done', 1), false],
    ['wait → work', st('wait'), st('work', 2), false],
    ['work → end', st('work'), st('end', 2), false],
    ['first state heard is wait', undefined, st('wait'), false],
  ])('%s: %s', (_what, before, now, worth) => {
    expect(agentStateWorthNotice(before, now)).toBe(worth);
  });
});

describe('agentNotice', () => {
  it.each([
    ['claude', st('wait', 1, 'Needs approval'), 'Claude Code на web-01 чекає на вас', 'Needs approval', 'waiting'],
    ['claude', st('done'), 'Claude Code на web-01 закінчив', '', 'done'],
    ['custom', { ...st('done'), name: 'zarn' }, 'Агент на web-01 закінчив', '', 'done'],
  ])('a %s agent', (agent, state, title, body, kind) => {
    expect(agentNotice(state, hostRow('web-01', { ai: { agent } }))).toEqual({ title, body, kind });
  });
});

describe('an agent state arriving on a tab', () => {
  const tab = (id: string, fields: Partial<Tab>): Tab => ({ id, hostId: 'web-01', status: 'connected', attempt: 0, sftpOpen: false, ...fields });
  const noticeOf = (id: string) => tabStore.getState().tabs.find((t) => t.id === id)?.notice;

  beforeEach(() => {
    const host = hostRow('web-01', { ai: { agent: 'claude' } });
    resetStores({
      hosts: [host],
      tabs: [tab('shell', {}), tab('other', { agent: true, attachName: 'zarn-claude-2' }), tab('agent', { agent: true, attachName: 'zarn-claude' })],
      activeTabId: 'shell',
    });
    settingsStore.getState().set({ agentNotify: true });
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    bindAttentionTarget(() => {
      const s = tabStore.getState();
      return { activeTabId: s.activeTabId, split: s.split, setNotice: (id, notice) => tabActions.updateTab(id, { notice }) };
    });
  });
  afterEach(() => {
    bindAttentionTarget(null);
    vi.restoreAllMocks();
  });

  // The events come in through the session's event handler, as the shell tab of the host gets them.
  function report(from: Tab, state: { name: string; state: string; at: number; message?: string }) {
    const handle = sessionEventHandler(hostRow('web-01'), from, { print: () => undefined, onClosed: () => undefined } as never);
    handle({ type: 'agent_state', state: { message: null, kind: null, ...state } });
  }

  it('only the agent tab attached under the state’s name notifies, once per change', () => {
    const shell = tabStore.getState().tabs[0];
    report(shell, { name: 'zarn-claude', state: 'work', at: 1 });
    expect(noticeOf('agent')).toBeUndefined();
    report(shell, { name: 'zarn-claude', state: 'wait', at: 2, message: 'Approve rm?' });
    expect(noticeOf('agent')).toEqual({ kind: 'waiting', text: 'Claude Code на web-01 чекає на вас\nApprove rm?' });
    expect(noticeOf('other')).toBeUndefined();
    expect(noticeOf('shell')).toBeUndefined();
    tabActions.updateTab('agent', { notice: undefined });
    report(shell, { name: 'zarn-claude', state: 'wait', at: 3 });
    expect(noticeOf('agent')).toBeUndefined();
  });

  it('an empty name takes the reporting tab’s attach name', () => {
    const agentTab = tabStore.getState().tabs[2];
    report(agentTab, { name: '', state: 'work', at: 1 });
    report(agentTab, { name: '', state: 'done', at: 2 });
    expect(noticeOf('agent')?.text).toBe('Claude Code на web-01 закінчив');
  });

  it('stays silent when switched off or when the agent tab is not connected', () => {
    const shell = tabStore.getState().tabs[0];
    settingsStore.getState().set({ agentNotify: false });
    report(shell, { name: 'zarn-claude', state: 'work', at: 1 });
    report(shell, { name: 'zarn-claude', state: 'wait', at: 2 });
    settingsStore.getState().set({ agentNotify: true });
    tabActions.updateTab('agent', { status: 'closed' });
    report(shell, { name: 'zarn-claude', state: 'done', at: 3 });
    expect(noticeOf('agent')).toBeUndefined();
  });
});
