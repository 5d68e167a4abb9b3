// The agent-port chips' actions: a port the agent's program serves on the server's loopback is
// opened on this computer over the tab's session and shown in the system browser; closing the
// chip takes the forward away and hides the entry.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { dialogActions } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { agentPortDetector } from './activity';
import { withFoundPorts, withoutForwards, withPort } from './portDetector';

function tabOf(tabId: string): Tab | undefined {
  return tabStore.getState().tabs.find((t) => t.id === tabId);
}

/** The page a forwarded port serves, as the browser on this computer reaches it. */
export function localPage(local: number): string {
  return `http://localhost:${local}/`;
}

/** Feeds a piece of the tab's output to its detector and appends what it found to the tab's ports. */
export function noteAgentPorts(tabId: string, text: string): void {
  const found = agentPortDetector(tabId).feed(text);
  if (found.length === 0) return;
  const tab = tabOf(tabId);
  if (tab) tabActions.updateTab(tabId, { ports: withFoundPorts(tab.ports, found) });
}

/** A new connection of the tab: the forwards of the old one are gone. */
export function dropAgentForwards(tabId: string): void {
  const ports = withoutForwards(tabOf(tabId)?.ports);
  if (ports) tabActions.updateTab(tabId, { ports });
}

/** Opens the forward unless one is open, then the page at its local port. */
export async function openAgentPort(tabId: string, port: number): Promise<void> {
  const tab = tabOf(tabId);
  const entry = tab?.ports?.find((p) => p.port === port);
  const sessionId = tab?.sessionId;
  if (!entry || !sessionId) return;
  let local = entry.local;
  if (local === undefined) {
    let answer: unknown;
    try {
      answer = await api.agentPortOpen(sessionId, entry.host, entry.port);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
      return;
    }
    const now = tabOf(tabId);
    // A forward of a session the tab no longer shows ended with it.
    if (typeof answer !== 'number' || now?.sessionId !== sessionId) return;
    local = answer;
    tabActions.updateTab(tabId, { ports: withPort(now.ports, port, { local }) });
  }
  try {
    await api.openUrl(localPage(local));
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}

/** The chip's close button: the forward goes when one is open, and the entry is hidden. */
export function closeAgentPort(tabId: string, port: number): void {
  const tab = tabOf(tabId);
  const entry = tab?.ports?.find((p) => p.port === port);
  if (!tab || !entry) return;
  if (entry.local !== undefined && tab.sessionId) void api.agentPortClose(tab.sessionId, port).catch(() => undefined);
  tabActions.updateTab(tabId, { ports: withPort(tab.ports, port, { local: undefined, hidden: true }) });
}
