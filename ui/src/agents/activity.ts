// What an agent tab's output tells: when it last arrived (the dashboard tells an agent that works
// from one that is quiet by it when no hook reports the agent's state) and the tab's detector of
// loopback ports. Kept outside the stores, since output arrives far more often than anything
// needs to redraw.
import { tabStore } from '../stores/tabStore';
import { PortDetector } from './portDetector';

const lastOutput = new Map<string, number>();
const detectors = new Map<string, PortDetector>();

export function noteAgentOutput(tabId: string, at: number = Date.now()): void {
  lastOutput.set(tabId, at);
}

export function agentOutputAt(tabId: string): number | undefined {
  return lastOutput.get(tabId);
}

/** The tab's port detector, which remembers the ports it reported for as long as the tab is open. */
export function agentPortDetector(tabId: string): PortDetector {
  let detector = detectors.get(tabId);
  if (!detector) {
    detector = new PortDetector();
    detectors.set(tabId, detector);
  }
  return detector;
}

// What a tab's output told goes with the tab.
tabStore.subscribe((s, before) => {
  if (s.tabs === before.tabs) return;
  const open = new Set(s.tabs.map((t) => t.id));
  for (const t of before.tabs) {
    if (open.has(t.id)) continue;
    lastOutput.delete(t.id);
    detectors.delete(t.id);
  }
});
