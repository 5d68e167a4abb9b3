// Whether each saved host's address answers, and how fast, for the host list's badge: the
// results, which hosts are checked, the check itself by `hosts_reach` in batches of 64, and the
// texts a result gives. When checks run is the reachability job's (timers/reachability.ts).
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import type { Tab } from '../stores/tabs';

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
  return hosts.filter((h) => checkable(h) && !connected.has(h.id));
}

const checkable = (h: HostRow) => (h.kind === 'ssh' || h.kind === 'telnet') && !h.jump_host_id && !h.proxy && h.hostname.trim() !== '';

/**
 * A session of the host connected or was lost: a result from before the connection no longer
 * holds, and a lost SSH connection (ended without an exit status) shows the host down at once
 * instead of waiting for the next check.
 */
export function followSession(hostId: string, lost: boolean, at = Date.now()): void {
  const byHost = reachStore.getState().byHost;
  const host = catalogueStore.getState().hosts.find((h) => h.id === hostId);
  if (lost && host?.kind === 'ssh' && checkable(host) && reachOn()) {
    reachStore.setState({ byHost: { ...byHost, [hostId]: { ms: null, error: "з'єднання втрачено", at, addr: addrOf(host) } } });
  } else if (!lost && hostId in byHost) {
    const rest = { ...byHost };
    delete rest[hostId];
    reachStore.setState({ byHost: rest });
  }
}

const hh = (n: number) => String(n).padStart(2, '0');
const clockText = (at: number) => {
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
  if (r.ms !== null) return tr('Доступний: порт {0} відповів за {1} мс (перевірено о {2})', port, r.ms, clockText(r.at));
  return tr('Недоступний: {0} (перевірено о {1})', tr(r.error ?? 'не відповідає'), clockText(r.at));
}

export const reachOn = (): boolean => settingsStore.getState().hostReach;

// The results the checks write into batch after batch: copied from the store's once, and again
// only when something else replaced those meanwhile, so a check of n hosts costs n, not a copy of
// every result per batch. Rows select their own result, which is a new object when it changes.
let writable: Record<string, Reach> | null = null;
function writableResults(): Record<string, Reach> {
  const current = reachStore.getState().byHost;
  if (current !== writable) writable = { ...current };
  return writable;
}

/**
 * Checks the hosts, 64 to a call, one call after another; a failed call (locked) drops its
 * batch. `inFlight` holds the ids not answered yet; `now` is the page's clock, read as each
 * batch is answered.
 */
export async function checkReach(hosts: readonly HostRow[], inFlight: Set<string>, now: () => number): Promise<void> {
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
    const at = now();
    const byHost = writableResults();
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
