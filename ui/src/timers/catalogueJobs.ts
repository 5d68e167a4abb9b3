// The loaders that follow the host list: host certificates at start, every 10 minutes and
// whenever the list is replaced; secret reminders at start and whenever it is replaced.
import { refreshHostCerts } from '../keys/hostCerts';
import { refreshReminders } from '../reminders/reminders';
import { catalogueStore } from '../stores/catalogue';
import { clock, stopAll, type Stop } from './clock';
import { HOST_CERTS_EVERY_MS } from './schedule';

/** Runs `fn` each time MainStore's host list is replaced (not on its other changes). */
function onHostsReplaced(fn: () => void): Stop {
  return catalogueStore.subscribe((s, before) => {
    if (s.hosts !== before.hosts) fn();
  });
}

export function startHostCerts(): Stop {
  const run = () => void refreshHostCerts();
  run();
  return stopAll([clock.every(HOST_CERTS_EVERY_MS, run), onHostsReplaced(run)]);
}

export function startSecretReminders(): Stop {
  const run = () => void refreshReminders();
  run();
  return onHostsReplaced(run);
}
