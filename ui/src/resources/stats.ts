// The server's raw resource figures as `session_resources` answers them, and what the strip
// shows of them: rates and the processor share from two replies in a row, percentages, levels.

import type { DiskUsage, SessionResources } from '../api/records';

export type { DiskUsage, SessionResources } from '../api/records';

export interface DiskStats extends DiskUsage {
  pct: number;
}

export interface ResourceStats {
  cpu: number | null;
  cpus: number;
  load: (number | null)[];
  memUsed: number;
  memTotal: number;
  memPct: number;
  swapUsed: number;
  swapTotal: number;
  disk: DiskStats | null;
  disks: DiskStats[];
  rx: number | null;
  tx: number | null;
  uptime: number;
}

export type Level = 'ok' | 'warn' | 'bad';

// Samples closer together than this give counter differences too small to mean anything.
const MIN_ELAPSED_S = 0.2;

/** A part of a whole in percent, clamped to 0..100; 0 of nothing is 0. */
export function percentOf(part: number, whole: number): number {
  if (whole <= 0) return 0;
  return Math.min(100, Math.max(0, (part / whole) * 100));
}

export function levelOf(pct: number | null): Level {
  if (pct === null || pct < 75) return 'ok';
  return pct < 90 ? 'warn' : 'bad';
}

/** The one-minute load against the processor count, in percent (not clamped). */
export function loadPercent(stats: Pick<ResourceStats, 'load' | 'cpus'>): number | null {
  const one = stats.load[0];
  if (one === null || one === undefined) return null;
  return stats.cpus > 0 ? (one / stats.cpus) * 100 : 0;
}

/** The figures of `now`; `prev` is the reply before it, taken `elapsedS` seconds earlier. */
export function resourceStats(now: SessionResources, prev: SessionResources | null, elapsedS: number): ResourceStats {
  let cpu: number | null = null;
  let rx: number | null = null;
  let tx: number | null = null;
  if (prev && elapsedS > MIN_ELAPSED_S) {
    const dTotal = now.cpu_total - prev.cpu_total;
    const dIdle = now.cpu_idle - prev.cpu_idle;
    if (dTotal > 0 && dIdle >= 0 && dIdle <= dTotal) cpu = ((dTotal - dIdle) / dTotal) * 100;
    const dRx = now.net_rx - prev.net_rx;
    const dTx = now.net_tx - prev.net_tx;
    // Counters start again after a reboot.
    if (dRx >= 0 && dTx >= 0 && now.uptime >= prev.uptime) {
      rx = dRx / elapsedS;
      tx = dTx / elapsedS;
    }
  }
  const memUsed = Math.max(0, now.mem_total - now.mem_available);
  const disks = now.disks.map((d) => ({ ...d, pct: percentOf(d.used, d.total) }));
  return {
    cpu,
    cpus: now.cpus,
    load: now.load,
    memUsed,
    memTotal: now.mem_total,
    memPct: percentOf(memUsed, now.mem_total),
    swapUsed: Math.max(0, now.swap_total - now.swap_free),
    swapTotal: now.swap_total,
    disk: disks.find((d) => d.mount === '/') ?? disks[0] ?? null,
    disks,
    rx,
    tx,
    uptime: now.uptime,
  };
}
