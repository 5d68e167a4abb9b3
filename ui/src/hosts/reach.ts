// Whether each saved host's address answers, and how fast, for the host list's badge: short port
// checks by `hosts_reach` in batches of 64, a full check at most once in 299 s on a 30-second
// tick, and the changed hosts when the host list changes; only while the setting is on.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';

export const REACH_TICK_MS = 30_000;
export const REACH_FULL_EVERY_MS = 299_000;
export const REACH_BATCH = 64;
/** Above this the time shows in the warning colour. */
export const REACH_SLOW_MS = 250;

/** One host's last check: the time (null: no answer) or why not, when, and for which address. */
export interface Reach {
  ms: number | null;
  error: string | null;
  at: number;
  /** hostname:port at the time; the result counts only while the host still has them. */
  addr: string;
}

export const reachStore = createStore<{ byHost: Record<string, Reach> }>()(() => ({ byHost: {} }));

const addrOf = (h: Pick<HostRow, 'hostname' | 'port'>) => `${h.hostname}:${h.port}`;

/** The host's result, while it was taken for the host's present address. */
export function reachOf(byHost: Readonly<Record<string, Reach>>, host: Pick<HostRow, 'id' | 'hostname' | 'port'>): Reach | undefined {
  const r = byHost[host.id];
  return r && r.addr === addrOf(host) ? r : undefined;
}

export function useReach(host: Pick<HostRow, 'id' | 'hostname' | 'port'>): Reach | undefined {
  return useStore(reachStore, (s) => reachOf(s.byHost, host));
}

/**
 * Hosts worth a port check: SSH and telnet hosts reached straight (no jump host, no proxy: the
 * check would only see the first hop) with an address, and no connected tab.
 */
export function reachEligible(hosts: readonly HostRow[], tabs: readonly Pick<Tab, 'hostId' | 'status'>[]): HostRow[] {
  const connected = new Set(tabs.filter((t) => t.status === 'connected').map((t) => t.hostId));
  return hosts.filter(
    (h) => (h.kind === 'ssh' || h.kind === 'telnet') && !h.jump_host_id && !h.proxy && h.hostname.trim() !== '' && !connected.has(h.id),
  );
}

const hh = (n: number) => String(n).padStart(2, '0');
const clock = (at: number) => {
  const d = new Date(at);
  return `${hh(d.getHours())}:${hh(d.getMinutes())}`;
};

/** The badge on the address line: "недоступний", or the time, slow above 250 ms. */
export function reachBadge(r: Reach): { text: string; tone: 'down' | 'slow' | 'fast' } {
  if (r.ms === null) return { text: tr('недоступний'), tone: 'down' };
  return { text: tr('{0} мс', r.ms), tone: r.ms > REACH_SLOW_MS ? 'slow' : 'fast' };
}

/** The line the row's tooltip gains. */
export function reachTitle(r: Reach, port: number): string {
  if (r.ms !== null) return tr('Доступний: порт {0} відповів за {1} мс (перевірено о {2})', port, r.ms, clock(r.at));
  return tr('Недоступний: {0} (перевірено о {1})', tr(r.error ?? 'не відповідає'), clock(r.at));
}

const reachOn = () => settingsStore.getState().hostReach;

/**
 * Checks the hosts, 64 to a call, one call after another; a failed call (locked) drops its
 * batch. `inFlight` holds the ids not answered yet.
 */
async function check(hosts: readonly HostRow[], inFlight: Set<string>): Promise<void> {
  hosts.forEach((h) => inFlight.add(h.id));
  for (let i = 0; i < hosts.length; i += REACH_BATCH) {
    const batch = hosts.slice(i, i + REACH_BATCH);
    const addr = new Map(batch.map((h) => [h.id, addrOf(h)]));
    let answer: unknown;
    try {
      answer = await api.hostsReach(batch.map((h) => h.id));
    } catch {
      answer = [];
    } finally {
      batch.forEach((h) => inFlight.delete(h.id));
    }
    // Turned off meanwhile: the cleared results stay cleared.
    if (!reachOn() || !Array.isArray(answer)) continue;
    const at = Date.now();
    const byHost = { ...reachStore.getState().byHost };
    for (const raw of answer as Record<string, unknown>[]) {
      const id = typeof raw?.id === 'string' ? raw.id : '';
      const a = addr.get(id);
      if (a === undefined) continue;
      const ms = typeof raw.ms === 'number' ? raw.ms : null;
      byHost[id] = { ms, error: ms === null ? (typeof raw.error === 'string' ? raw.error : null) : null, at, addr: a };
    }
    reachStore.setState({ byHost });
  }
}

/** Starts the checks; answers their stop. */
export function followHostReach(win: Window = window): () => void {
  const doc = win.document;
  let lastFull = -Infinity;
  let full: Promise<void> | null = null;
  // Changed hosts are checked on their own only once a full check has begun.
  let fullBegun = false;
  // Ids whose check is under way, so that a list change does not ask for them again.
  const inFlight = new Set<string>();

  const eligible = () => reachEligible(catalogueStore.getState().hosts, tabStore.getState().tabs);
  const runFull = () => {
    if (full) return full;
    lastFull = Date.now();
    fullBegun = true;
    full = check(eligible(), inFlight).finally(() => (full = null));
    return full;
  };
  const tick = () => {
    if (!reachOn() || doc.visibilityState === 'hidden' || !catalogueStore.getState().hostsLoaded) return;
    if (Date.now() - lastFull >= REACH_FULL_EVERY_MS) void runFull();
  };
  const again = () => {
    lastFull = -Infinity;
    tick();
  };

  const timer = setInterval(tick, REACH_TICK_MS);
  doc.addEventListener('visibilitychange', tick);
  win.addEventListener('online', again);
  const offCatalogue = catalogueStore.subscribe((s, before) => {
    if (s.hostsLoaded && !before.hostsLoaded) return tick();
    if (s.hosts === before.hosts || !fullBegun || !reachOn()) return;
    const byHost = reachStore.getState().byHost;
    const changed = eligible().filter((h) => !reachOf(byHost, h) && !inFlight.has(h.id));
    if (changed.length > 0) void check(changed, inFlight);
  });
  const offSettings = settingsStore.subscribe((s, before) => {
    if (s.hostReach === before.hostReach) return;
    if (s.hostReach) again();
    else reachStore.setState({ byHost: {} });
  });
  // The list may be in already.
  tick();
  return () => {
    clearInterval(timer);
    doc.removeEventListener('visibilitychange', tick);
    win.removeEventListener('online', again);
    offCatalogue();
    offSettings();
  };
}
