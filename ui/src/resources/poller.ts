// Asks a session for its resource figures while its strip is on screen: every 3 s, 1 s after a
// first reply so rates appear soon, every 15 s after three failures in a row, and never again
// after a null reply (the server has no /proc). One call at a time: the next is planned only
// when the previous has ended.
import { api } from '../api/api';
import { resourceStats, type ResourceStats, type SessionResources } from './stats';

export type ResourceStatus = 'loading' | 'ok' | 'stale' | 'error' | 'nodata';

export interface ResourceView {
  status: ResourceStatus;
  stats: ResourceStats | null;
}

export const LOADING: ResourceView = { status: 'loading', stats: null };

export const POLL_MS = 3000;
export const FIRST_REPLY_MS = 1000;
export const BACKOFF_MS = 15000;
const FAILURES_BEFORE_BACKOFF = 3;

export interface PollerOptions {
  sessionId: string;
  /** What the strip shows when polling starts; its figures stay on a failure. */
  initial?: ResourceView;
  onChange: (view: ResourceView) => void;
  /** A monotonic clock in milliseconds. */
  now?: () => number;
  hidden?: () => boolean;
}

const documentHidden = () => typeof document !== 'undefined' && document.hidden;

/** Starts at once; the returned function stops it, and a reply that comes later is dropped. */
export function startResourcePoller(options: PollerOptions): () => void {
  const now = options.now ?? (() => performance.now());
  const hidden = options.hidden ?? documentHidden;
  let view = options.initial ?? LOADING;
  let prev: { reply: SessionResources; at: number } | null = null;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;

  const show = (next: ResourceView) => {
    view = next;
    options.onChange(next);
  };
  const later = (ms: number) => {
    timer = setTimeout(() => void poll(), ms);
  };

  async function poll(): Promise<void> {
    timer = null;
    if (hidden()) {
      // Rates over the time the window was away would mean nothing.
      prev = null;
      return later(POLL_MS);
    }
    let reply: SessionResources | null;
    try {
      reply = await api.sessionResources<SessionResources | null>(options.sessionId);
    } catch {
      if (stopped) return;
      failures += 1;
      prev = null;
      show({ status: view.stats ? 'stale' : 'error', stats: view.stats });
      return later(failures >= FAILURES_BEFORE_BACKOFF ? BACKOFF_MS : POLL_MS);
    }
    if (stopped) return;
    if (reply === null) return show({ status: 'nodata', stats: null });
    const at = now();
    const stats = resourceStats(reply, prev?.reply ?? null, prev ? (at - prev.at) / 1000 : 0);
    const first = prev === null;
    prev = { reply, at };
    failures = 0;
    show({ status: 'ok', stats });
    later(first ? FIRST_REPLY_MS : POLL_MS);
  }

  void poll();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}
