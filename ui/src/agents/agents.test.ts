import { beforeAll, describe, expect, it } from 'vitest';
import type { AgentState } from '../api/records';
import { initLanguage } from '../i18n/tr';
import type { Tab } from '../stores/tabs';
import { hostRow } from '../test/hosts';
import { agentOfSessionName, ageText, dashboardRows, liveSessionOf, waitingCount, type AgentsByHost } from './agents';

beforeAll(() => initLanguage('uk'));

const NOW = 1_700_000_000_000;
const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });
const state = (name: string, s: string, at = 100): AgentState => ({ name, state: s, at });
const claudeHost = (id = 'h', fields = {}) => hostRow(id, { name: id, ai: { agent: 'claude' }, ...fields });

describe('agent session names', () => {
  it.each([
    ['zarn-claude', 'claude'],
    ['zarn-codex-2', 'codex'],
    ['zarn-custom-12', 'custom'],
    ['zarn-opencode', 'opencode'],
    ['zarn-aider', null],
    ['zarn-claude-', null],
    ['zarn-claude-x', null],
    ['zarn-Claude', null],
    ['zarn', null],
    ['xzarn-claude', null],
    ['zarn-claude-2 ', null],
  ])('%j names the agent %j', (name, agent) => {
    expect(agentOfSessionName(name)).toBe(agent);
  });
});

describe('the age of a hook state', () => {
  it.each([
    [-30, 'щойно'],
    [0, 'щойно'],
    [9, 'щойно'],
    [10, '10 с тому'],
    [59, '59 с тому'],
    [60, '1 хв тому'],
    [3599, '59 хв тому'],
    [3600, '1 год тому'],
    [86_399, '23 год тому'],
    [86_400, '1 дн тому'],
    [3 * 86_400 + 5, '3 дн тому'],
  ])('%i s ago reads %j', (d, text) => {
    expect(ageText(1000, 1000 + d)).toBe(text);
  });
});

describe('the dashboard rows', () => {
  const rowsOf = (hosts = [claudeHost()], tabs: Tab[] = [], agents: AgentsByHost = {}, outputs: Record<string, number> = {}) =>
    dashboardRows(hosts, tabs, agents, (id) => outputs[id], NOW).map((r) => [r.host.id, r.session, r.agent, r.status, r.action, r.tab?.id ?? null]);

  it('tells busy from quiet agent tabs by their output, unless a hook reported', () => {
    const tabs = [tab('a', { agent: true, attachName: 'zarn-claude' }), tab('b', { agent: true, attachName: 'zarn-claude-2' }), tab('c', { agent: true, attachName: 'zarn-claude-3' })];
    const outputs = { a: NOW - 3000, b: NOW - 6000, c: NOW - 1000 };
    const agents = { h: { states: { 'zarn-claude-3': state('zarn-claude-3', 'done') } } };
    expect(rowsOf(undefined, tabs, agents, outputs)).toEqual([
      ['h', 'zarn-claude', 'claude', 'busy', 'go', 'a'],
      ['h', 'zarn-claude-3', 'claude', 'done', 'go', 'c'],
      ['h', 'zarn-claude-2', 'claude', 'quiet', 'go', 'b'],
    ]);
  });

  it('lists recognised sessions without a tab to attach to, and a disconnected tab as offline', () => {
    const tabs = [tab('a', { agent: true, attachName: 'zarn-claude', status: 'closed', sessionId: undefined })];
    const agents = { h: { states: { 'zarn-claude': state('zarn-claude', 'wait') }, sessions: ['zarn-codex-2', 'zarn-aider', 'zarn', 'zarn-claude'] } };
    expect(rowsOf(undefined, tabs, agents)).toEqual([
      ['h', 'zarn-codex-2', 'codex', 'quiet', 'attach', null],
      ['h', 'zarn-claude', 'claude', 'offline', 'go', 'a'],
    ]);
  });

  it('gives a host without sessions one row: not started while connected, else offline', () => {
    const hosts = [claudeHost('web'), claudeHost('db'), hostRow('plain'), claudeHost('files', { sftp_only: true })];
    const tabs = [tab('p', { hostId: 'web' }), tab('q', { hostId: 'db', container: { engine: 'docker', name: 'x' } })];
    expect(rowsOf(hosts, tabs)).toEqual([
      ['web', null, 'claude', 'none', 'start', null],
      ['db', null, 'claude', 'offline', 'connect', null],
    ]);
  });

  it('orders by status rank, then by host name', () => {
    const hosts = ['b', 'a', 'c', 'd'].map((id) => claudeHost(id));
    const agents: AgentsByHost = {
      a: { states: { 'zarn-claude': state('zarn-claude', 'end') }, sessions: ['zarn-claude'] },
      b: { states: { 'zarn-claude': state('zarn-claude', 'work') }, sessions: ['zarn-claude'] },
      c: { states: { 'zarn-claude': state('zarn-claude', 'wait') }, sessions: ['zarn-claude'] },
      d: { states: { 'zarn-claude': state('zarn-claude', 'work') }, sessions: ['zarn-claude'] },
    };
    expect(rowsOf(hosts, [], agents).map((r) => `${r[0]}:${r[3]}`)).toEqual(['c:wait', 'b:work', 'd:work', 'a:end']);
  });
});

describe('agents waiting for the user', () => {
  it('counts wait states whose session has a tab of the host or still exists', () => {
    const agents: AgentsByHost = {
      h: { states: { t: state('t', 'wait'), s: state('s', 'wait'), gone: state('gone', 'wait'), busy: state('busy', 'work') }, sessions: ['s', 'busy'] },
      other: { states: { t: state('t', 'wait') } },
    };
    expect(waitingCount([tab('a', { attachName: 't' }), tab('b', { attachName: 'busy' })], agents)).toBe(2);
  });
});

describe("the host's live session", () => {
  it.each<[string, Tab[], string | null]>([
    ['none', [], null],
    ['a terminal first', [tab('f', { filesOnly: true }), tab('t')], 's-t'],
    ['files only when nothing else', [tab('f', { filesOnly: true })], 's-f'],
    ['never a container or a closed tab', [tab('c', { container: { engine: 'docker', name: 'x' } }), tab('x', { status: 'closed' }), tab('o', { hostId: 'other' })], null],
  ])('%s', (_, tabs, expected) => {
    expect(liveSessionOf(tabs, 'h')).toBe(expected);
  });
});
