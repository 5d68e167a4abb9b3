// The automatic update checks, 15 s after start and every 6 hours, each only while they are on;
// what a check does and when they are on is the updates store's.
import { autoUpdateEnabled, checkForUpdates, updateFeed } from '../updates/updatesStore';
import { clock, stopAll, type Stop } from './clock';
import { UPDATE_FIRST_CHECK_MS, UPDATE_INTERVAL_MS } from './schedule';

/** Nothing runs in a build without a feed. */
export function startUpdateSchedule(): Stop {
  if (updateFeed() === '') return () => undefined;
  const run = () => {
    if (autoUpdateEnabled()) void checkForUpdates(false, () => clock.now());
  };
  return stopAll([clock.after(UPDATE_FIRST_CHECK_MS, run), clock.every(UPDATE_INTERVAL_MS, run)]);
}
