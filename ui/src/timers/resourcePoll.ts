// Asks a session for its resource figures while its strip is on screen: every 3 s, 1 s after a
// first reply so rates appear soon, every 15 s after three failures in a row, and never again
// after a null reply (the server has no /proc). One call at a time: the next is planned only
// when the previous has ended.
import { api } from '../api/api';
import { resourceStats, type ResourceStats, type SessionResources } from '../resources/stats';
import { clock, type Stop } from './clock';
import { RESOURCES_AFTER_FIRST_MS, RESOURCES_BACKOFF_MS, RESOURCES_EVERY_MS, RESOURCES_FAILURES_BEFORE_BACKOFF } from './schedule';

export type ResourceStatus = 'loading' | 'ok' | 'stale' | 'error' | 'nodata';

export interface ResourceView {
  status: ResourceStatus;
  stats: ResourceStats | null;
}

export const LOADING: ResourceView = { status: 'loading', stats: null };

export interface PollerOptions {
  sessionId: string;
  /** What the strip shows when polling starts; its figures stay on a failure. */
  initial?: ResourceView;
  onChange: (view: ResourceView) => void;
}

const pageHidden = () => typeof document !== 'undefined' && document.hidden;

/** Starts at once; the returned function stops it, and a reply that comes later is dropped. */
export function startResourcePoller(options: PollerOptions): Stop {
  let view = options.initial ?? LOADING;
  let prev: { reply: SessionResources; at: number } | null = null;
  let failures = 0;
  let cancel: Stop | null = null;
  let stopped = false;

  const show = (next: ResourceView) => {
    view = next;
    options.onChange(next);
  };
  const later = (ms: number) => {
    cancel = clock.after(ms, () => void poll());
  };

  async function poll(): Promise<void> {
    cancel = null;
    if (pageHidden()) {
      // Rates over the time the window was away would mean nothing.
      prev = null;
      return later(RESOURCES_EVERY_MS);
    }
    let reply: SessionResources | null;
    try {
      reply = await api.sessionResources(options.sessionId);
    } catch {
      if (stopped) return;
      failures += 1;
      prev = null;
      show({ status: view.stats ? 'stale' : 'error', stats: view.stats });
      return later(failures >= RESOURCES_FAILURES_BEFORE_BACKOFF ? RESOURCES_BACKOFF_MS : RESOURCES_EVERY_MS);
    }
    if (stopped) return;
    if (reply === null) return show({ status: 'nodata', stats: null });
    const at = clock.now();
    const stats = resourceStats(reply, prev?.reply ?? null, prev ? (at - prev.at) / 1000 : 0);
    const first = prev === null;
    prev = { reply, at };
    failures = 0;
    show({ status: 'ok', stats });
    later(first ? RESOURCES_AFTER_FIRST_MS : RESOURCES_EVERY_MS);
  }

  void poll();
  return () => {
    stopped = true;
    cancel?.();
  };
}
