// Typing into several split panes at once: which panes receive the typed input, and which data
// is a report of the terminal itself (mouse, focus, cursor position) that only its own session
// may see.
import { splitVisible, type TabFields } from '../stores/tabs';

// What follows the ESC of a report: SGR mouse, X10 mouse (three raw bytes), focus in/out,
// cursor position.
const REPORT_RE = /^(?:\[<\d+;\d+;\d+[Mm]|\[M[\s\S]{3}|\[[IO]|\[\d+;\d+R)$/;

/** Whether data the widget produced is a terminal report rather than typing. */
export function isTerminalReport(data: string): boolean {
  return data.startsWith('\x1b') && REPORT_RE.test(data.slice(1));
}

export interface BroadcastTarget {
  tabId: string;
  sessionId: string;
  hostId: string;
}

/**
 * The other panes that receive what is typed in `tabId`: only while broadcast is on and this
 * tab is the active one inside a split of two or more; only connected tabs with a session.
 */
export function broadcastTargets(s: TabFields, tabId: string): BroadcastTarget[] {
  if (!s.broadcast || s.activeTabId !== tabId || !splitVisible(s)) return [];
  const out: BroadcastTarget[] = [];
  for (const id of s.split) {
    if (id === tabId) continue;
    const tab = s.tabs.find((t) => t.id === id);
    if (tab && tab.status === 'connected' && tab.sessionId) out.push({ tabId: id, sessionId: tab.sessionId, hostId: tab.hostId });
  }
  return out;
}
