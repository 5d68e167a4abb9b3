// The page's tunnel jobs: the status poll while a tunnel runs or the dialog is open, and the
// wake-up probe after the computer slept or the network came back.
import { api } from '../../api/api';
import { catalogueActions, catalogueStore } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { tabStore } from '../../stores/tabStore';

export const STATUS_EVERY_MS = 2000;
export const WAKE_TICK_MS = 5000;
/** A tick this late means the computer slept in between. */
export const SLEPT_AFTER_MS = 20000;
/** The network needs a moment after a wake-up before probes can tell anything. */
export const WAKE_PROBE_DELAY_MS = 1500;

const ignore = () => undefined;
const tunnelsRun = () => Object.keys(catalogueStore.getState().tunnelStatus).length > 0;

function followStatus(): () => void {
  let polling = false;
  const poll = async () => {
    if (polling) return;
    polling = true;
    try {
      await catalogueActions.refreshTunnelStatus();
    } finally {
      polling = false;
    }
  };
  // Tunnels that ran before the page was loaded again show at once.
  void poll();
  const timer = setInterval(() => {
    if (tunnelsRun() || dialogStore.getState().tunnelsFor !== null) void poll();
  }, STATUS_EVERY_MS);
  return () => clearInterval(timer);
}

/** Probes every connected session and, while tunnels run, their links. */
export function probeAfterWake(): void {
  for (const tab of tabStore.getState().tabs) {
    if (tab.status === 'connected' && tab.sessionId) void api.probe(tab.sessionId).catch(ignore);
  }
  if (tunnelsRun()) void api.tunnelLinksProbe().catch(ignore);
}

function followWake(target: Window): () => void {
  let pending: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    clearTimeout(pending);
    pending = setTimeout(probeAfterWake, WAKE_PROBE_DELAY_MS);
  };
  let last = Date.now();
  const tick = setInterval(() => {
    const now = Date.now();
    if (now - last > SLEPT_AFTER_MS) schedule();
    last = now;
  }, WAKE_TICK_MS);
  target.addEventListener('online', schedule);
  return () => {
    clearInterval(tick);
    clearTimeout(pending);
    target.removeEventListener('online', schedule);
  };
}

/** Starts the tunnel jobs; answers their stop. */
export function followTunnels(target: Window = window): () => void {
  const stops = [followStatus(), followWake(target)];
  return () => stops.forEach((stop) => stop());
}
