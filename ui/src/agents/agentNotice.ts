// The notice an agent tab gives when its AI agent turns to wait for the user or finishes.
import type { AgentState, HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { notifyAttention, type AttentionNotice } from '../stores/attention';
import { catalogueStore, hostById } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabStore } from '../stores/tabStore';
import { hostAgent, type Tab } from '../stores/tabs';
import { agentOfSessionName, agentSpec } from './agents';

/**
 * Whether a reported state is news for the user: the agent turned to waiting or done. The first
 * state heard of a session is the one left from before (every file is reported once when the
 * watcher starts), and the same state again is a repeat.
 */
export function agentStateWorthNotice(before: AgentState | undefined, now: AgentState): boolean {
  if (now.state !== 'wait' && now.state !== 'done') return false;
  return before !== undefined && before.state !== now.state;
}

/** The agent tab the state belongs to: connected, of that host, attached under the state's name. */
export function agentTabFor(tabs: readonly Tab[], hostId: string, name: string): Tab | undefined {
  return tabs.find((t) => t.hostId === hostId && t.agent && t.status === 'connected' && t.attachName === name);
}

export function agentNotice(state: AgentState, host: HostRow): AttentionNotice {
  const spec = agentSpec(agentOfSessionName(state.name) ?? hostAgent(host));
  const agent = spec ? spec.name : tr('Агент');
  const wait = state.state === 'wait';
  return {
    title: wait ? tr('{0} на {1} чекає на вас', agent, host.name) : tr('{0} на {1} закінчив', agent, host.name),
    body: state.message ?? '',
    kind: wait ? 'waiting' : 'done',
  };
}

/** Tells the user about an agent state just stored for the host, when it is worth it. */
export function notifyAgentState(hostId: string, before: AgentState | undefined, state: AgentState): void {
  if (!settingsStore.getState().agentNotify || !agentStateWorthNotice(before, state)) return;
  const tab = agentTabFor(tabStore.getState().tabs, hostId, state.name);
  const host = hostById(catalogueStore.getState(), hostId);
  if (!tab || !host) return;
  notifyAttention(tab.id, agentNotice(state, host));
}
