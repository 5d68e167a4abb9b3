// The reachability job: a tick every 30 s (and on every visibility change) that runs a full
// `hosts_reach` check once 299 s have passed since the last one, a full check when the host list
// first arrives, the wait reset by the browser's "online" event, and the changed hosts alone
// when the host list changes after a first full check. Ticks run only while the page is visible,
// the host list is loaded and the setting is on; one full check at a time.
import type { HostRow } from '../api/records';
import { checkReach, reachEligible, reachOf, reachOn, reachStore } from '../hosts/reach';
import { catalogueStore } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabStore } from '../stores/tabStore';
import { clock, listenOn, pendingRun, stopAll, type Stop } from './clock';
import { REACH_FULL_EVERY_MS, REACH_TICK_MS } from './schedule';

/** Hosts gone over in one task when the host list is read through, so no task holds a frame up. */
export const REACH_SCAN_SLICE = 5000;

// The eligible hosts of the present list that `keep` takes, a slice per task; a new scan on
// the same `slot` drops the one under way.
function scanSlot() {
  let cancel: Stop = () => undefined;
  return {
    scan(keep: (h: HostRow) => boolean): Promise<HostRow[]> {
      cancel();
      const hosts = catalogueStore.getState().hosts;
      const found: HostRow[] = [];
      return new Promise((done) => {
        let at = 0;
        const step = () => {
          const slice = reachEligible(hosts.slice(at, at + REACH_SCAN_SLICE), tabStore.getState().tabs);
          for (const h of slice) if (keep(h)) found.push(h);
          at += REACH_SCAN_SLICE;
          if (at < hosts.length) cancel = clock.after(0, step);
          else done(found);
        };
        step();
      });
    },
    cancel: () => cancel(),
  };
}

export function startReachability(win: Window = window): Stop {
  const doc = win.document;
  let lastFull = -Infinity;
  let full: Promise<void> | null = null;
  // Changed hosts are checked on their own only once a full check has begun.
  let fullBegun = false;
  // Ids whose check is under way, so that a list change does not ask for them again.
  const inFlight = new Set<string>();

  // A scan's last slice may end after the job was stopped: nothing is asked then.
  let live = true;
  const fullScan = scanSlot();
  const changedScan = scanSlot();
  const runFull = () => {
    if (full) return full;
    lastFull = clock.now();
    fullBegun = true;
    full = fullScan
      .scan(() => true)
      .then((hosts) => (live ? checkReach(hosts, inFlight, () => clock.now()) : undefined))
      .finally(() => (full = null));
    return full;
  };
  const tick = () => {
    if (!reachOn() || doc.visibilityState === 'hidden' || !catalogueStore.getState().hostsLoaded) return;
    if (clock.now() - lastFull >= REACH_FULL_EVERY_MS) void runFull();
  };
  const again = () => {
    lastFull = -Infinity;
    tick();
  };

  const checkChanged = async () => {
    if (!fullBegun || !reachOn()) return;
    const changed = await changedScan.scan((h) => !reachOf(reachStore.getState().byHost, h) && !inFlight.has(h.id));
    if (changed.length > 0 && live && reachOn()) void checkReach(changed, inFlight, () => clock.now());
  };
  // A new host list is looked at in tasks of its own, after the views have taken it, a slice
  // at a time: with a big list, going over it in one task would hold the next frame back.
  // Changes that come meanwhile are looked at once.
  const firstTick = pendingRun();
  const changedCheck = pendingRun();
  const offCatalogue = catalogueStore.subscribe((s, before) => {
    if (s.hostsLoaded && !before.hostsLoaded) return firstTick.schedule(0, tick);
    if (s.hosts !== before.hosts && fullBegun) changedCheck.schedule(0, () => void checkChanged());
  });
  const offSettings = settingsStore.subscribe((s, before) => {
    if (s.hostReach === before.hostReach) return;
    if (s.hostReach) again();
    else reachStore.setState({ byHost: {} });
  });
  const stop = stopAll([
    clock.every(REACH_TICK_MS, tick),
    listenOn(doc, 'visibilitychange', tick),
    listenOn(win, 'online', again),
    offCatalogue,
    firstTick.cancel,
    changedCheck.cancel,
    fullScan.cancel,
    changedScan.cancel,
    offSettings,
    () => (live = false),
  ]);
  // The list may be in already.
  tick();
  return stop;
}
