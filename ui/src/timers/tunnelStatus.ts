// The tunnel-status poll: `tunnel_status` every 2 s while a tunnel has a status entry or the
// tunnels dialog is open, never two calls under way at once.
import { catalogueActions, catalogueStore } from '../stores/catalogue';
import { dialogStore } from '../stores/dialogs';
import { clock, type Stop } from './clock';
import { TUNNEL_STATUS_EVERY_MS } from './schedule';

/** A tunnel runs while it has a status entry. */
export const tunnelsRun = (): boolean => Object.keys(catalogueStore.getState().tunnelStatus).length > 0;

export function startTunnelStatus(): Stop {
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
  // Tunnels keep running in the back end across a reload of the page; without this first read
  // they would have no entry, and so no poll.
  void poll();
  return clock.every(TUNNEL_STATUS_EVERY_MS, () => {
    if (tunnelsRun() || dialogStore.getState().tunnelsFor !== null) void poll();
  });
}
