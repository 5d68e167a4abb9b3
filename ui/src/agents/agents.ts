// The AI coding agents the program knows, the names of their tmux sessions, and the rows of the
// agents dashboard as they follow from the hosts, the tabs and the states the sessions reported.
import type { AgentState, HostRow } from '../api/records';
import { tr, UI_LOCALE } from '../i18n/tr';
import { hostAgent, KNOWN_AGENTS, type Tab } from '../stores/tabs';

export interface AgentSpec {
  id: string;
  name: string;
  badge: string;
  resumeFlag: string;
  /** The flag that runs the agent without asking, or null when it has none. */
  yoloFlag: string | null;
}

/** The known agents in their fixed order; "custom" is the host's own command. */
export const AGENT_SPECS: readonly AgentSpec[] = [
  { id: 'claude', name: 'Claude Code', badge: 'Claude', resumeFlag: '--continue', yoloFlag: '--dangerously-skip-permissions' },
  { id: 'codex', name: 'Codex (OpenAI)', badge: 'GPT', resumeFlag: 'resume --last', yoloFlag: '--dangerously-bypass-approvals-and-sandbox' },
  { id: 'gemini', name: 'Gemini CLI', badge: 'Gemini', resumeFlag: '--resume latest', yoloFlag: '--approval-mode=yolo' },
  { id: 'opencode', name: 'OpenCode', badge: 'OpenCode', resumeFlag: '--continue', yoloFlag: null },
];

export const CUSTOM_AGENT = 'custom';

export function agentSpec(id: string | null | undefined): AgentSpec | undefined {
  return AGENT_SPECS.find((a) => a.id === id);
}

/** The agent's display name; a custom command and an unknown id are "своя команда". */
export function agentDisplayName(id: string): string {
  return agentSpec(id)?.name ?? tr('своя команда');
}

export function agentBadge(id: string): string {
  return agentSpec(id)?.badge ?? '>_';
}

const SESSION_NAME = /^zarn-([a-z]+)(?:-\d+)?$/;

/** The agent id of a session name the program gave ("zarn-claude", "zarn-codex-2"), or null. */
export function agentOfSessionName(name: string): string | null {
  const m = SESSION_NAME.exec(name);
  return m && (KNOWN_AGENTS as readonly string[]).includes(m[1]) ? m[1] : null;
}

export type AgentsByHost = Record<string, { states: Record<string, AgentState>; sessions?: string[] }>;

export type AgentStatus = 'wait' | 'work' | 'busy' | 'done' | 'quiet' | 'end' | 'none' | 'offline';

export const STATUS_RANK: Record<AgentStatus, number> = { wait: 0, work: 1, busy: 1, done: 2, quiet: 3, end: 4, none: 5, offline: 6 };

export const STATUS_LABELS: Record<AgentStatus, string> = {
  wait: 'чекає на вас',
  work: 'працює',
  busy: 'працює',
  done: 'готово',
  end: 'завершено',
  quiet: 'тихо',
  offline: 'не підключено',
  none: 'агента не запущено',
};

/** Output newer than this makes an agent tab without a hook state count as working. */
export const BUSY_MS = 5000;

export type AgentAction = 'go' | 'attach' | 'connect' | 'start';

export interface DashboardRow {
  host: HostRow;
  /** The tmux session, or null for the host's single row without one. */
  session: string | null;
  agent: string;
  tab: Tab | null;
  hook: AgentState | null;
  status: AgentStatus;
  action: AgentAction;
}

function isHookState(s: string): s is 'wait' | 'work' | 'done' | 'end' {
  return s === 'wait' || s === 'work' || s === 'done' || s === 'end';
}

/** A tab that has a live session of the host, other than one inside a container. */
export function isLiveHostTab(t: Tab, hostId: string): boolean {
  return t.hostId === hostId && t.status === 'connected' && !!t.sessionId && !t.container;
}

/** The host's session the AI panel talks to: a connected tab that is not a container tab,
 * one with a terminal first. */
export function liveSessionOf(tabs: readonly Tab[], hostId: string): string | null {
  const live = tabs.filter((t) => isLiveHostTab(t, hostId));
  return (live.find((t) => !t.filesOnly) ?? live[0])?.sessionId ?? null;
}

function sessionNames(host: HostRow, tabs: readonly Tab[], agents: AgentsByHost): string[] {
  const names: string[] = [];
  const add = (n: string) => {
    if (!names.includes(n)) names.push(n);
  };
  for (const t of tabs) if (t.hostId === host.id && t.agent && t.attachName) add(t.attachName);
  for (const n of agents[host.id]?.sessions ?? []) if (agentOfSessionName(n)) add(n);
  return names;
}

/**
 * The dashboard's rows, most urgent first, then by host name. `lastOutput` answers when a tab
 * last received terminal output (ms since the epoch), or undefined.
 */
export function dashboardRows(
  hosts: readonly HostRow[],
  tabs: readonly Tab[],
  agents: AgentsByHost,
  lastOutput: (tabId: string) => number | undefined,
  nowMs: number,
): DashboardRow[] {
  const rows: DashboardRow[] = [];
  for (const host of hosts) {
    const hostAgentId = hostAgent(host);
    if (!hostAgentId) continue;
    const names = sessionNames(host, tabs, agents);
    if (names.length === 0) {
      const connected = tabs.some((t) => t.hostId === host.id && t.status === 'connected' && !t.container);
      const status: AgentStatus = connected ? 'none' : 'offline';
      rows.push({ host, session: null, agent: hostAgentId, tab: null, hook: null, status, action: connected ? 'start' : 'connect' });
      continue;
    }
    for (const name of names) {
      const tab = tabs.find((t) => t.hostId === host.id && t.agent && t.attachName === name) ?? null;
      const hook = agents[host.id]?.states[name] ?? null;
      let status: AgentStatus;
      if (tab && tab.status !== 'connected') status = 'offline';
      else if (hook && isHookState(hook.state)) status = hook.state;
      else if (tab && nowMs - (lastOutput(tab.id) ?? -Infinity) < BUSY_MS) status = 'busy';
      else status = 'quiet';
      rows.push({ host, session: name, agent: agentOfSessionName(name) ?? hostAgentId, tab, hook, status, action: tab ? 'go' : 'attach' });
    }
  }
  return rows.sort((a, b) => STATUS_RANK[a.status] - STATUS_RANK[b.status] || a.host.name.localeCompare(b.host.name, UI_LOCALE));
}

/** How many agents wait for the user: "wait" states of sessions that have a tab or still exist. */
export function waitingCount(tabs: readonly Tab[], agents: AgentsByHost): number {
  let n = 0;
  for (const [hostId, entry] of Object.entries(agents)) {
    for (const state of Object.values(entry.states)) {
      if (state.state !== 'wait') continue;
      const tabbed = tabs.some((t) => t.hostId === hostId && t.attachName === state.name);
      if (tabbed || (entry.sessions ?? []).includes(state.name)) n++;
    }
  }
  return n;
}

/** How long ago a hook reported, from its Unix time and the current second. */
export function ageText(at: number, nowSeconds: number): string {
  const d = Math.max(0, nowSeconds - at);
  if (d < 10) return tr('щойно');
  if (d < 60) return tr('{0} с тому', Math.floor(d));
  if (d < 3600) return tr('{0} хв тому', Math.floor(d / 60));
  if (d < 86400) return tr('{0} год тому', Math.floor(d / 3600));
  return tr('{0} дн тому', Math.floor(d / 86400));
}
