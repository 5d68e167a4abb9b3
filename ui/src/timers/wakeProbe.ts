// The wake and network-return probe: a 5-second tick that finds a gap of more than 20 s (the
// computer slept), or the browser's "online" event, schedules `ssh_probe` for every connected
// SSH tab and, while a tunnel runs, `tunnel_links_probe` 1.5 s later.
import { api } from '../api/api';
import { catalogueStore, hostById } from '../stores/catalogue';
import { tabStore } from '../stores/tabStore';
import { clock, listenOn, pendingRun, stopAll, type Stop } from './clock';
import { SLEPT_AFTER_MS, WAKE_PROBE_DELAY_MS, WAKE_TICK_MS } from './schedule';
import { tunnelsRun } from './tunnelStatus';

const ignore = () => undefined;

/** The sessions of connected SSH tabs; telnet, serial and local sessions have no probe. */
export function sshSessionsToProbe(): string[] {
  const catalogue = catalogueStore.getState();
  return tabStore
    .getState()
    .tabs.filter((t) => t.status === 'connected' && t.sessionId && hostById(catalogue, t.hostId)?.kind === 'ssh')
    .map((t) => t.sessionId!);
}

export function probeAfterWake(): void {
  for (const sessionId of sshSessionsToProbe()) void api.probe(sessionId).catch(ignore);
  if (tunnelsRun()) void api.tunnelLinksProbe().catch(ignore);
}

export function startWakeProbe(target: Window = window): Stop {
  const pending = pendingRun();
  const schedule = () => pending.schedule(WAKE_PROBE_DELAY_MS, probeAfterWake);
  let last = clock.now();
  const tick = () => {
    const now = clock.now();
    if (now - last > SLEPT_AFTER_MS) schedule();
    last = now;
  };
  return stopAll([clock.every(WAKE_TICK_MS, tick), listenOn(target, 'online', schedule), pending.cancel]);
}
