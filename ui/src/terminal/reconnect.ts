// The wait before a dropped session is opened again, and the countdown that runs it. Time is
// passed in, so the schedule is tested without waiting.

export const RECONNECT_DELAYS_S = [2, 5, 10, 20, 30] as const;

/** Seconds to wait before reconnect attempt n (1 = the first since the last success). */
export function reconnectDelay(attempt: number): number {
  const i = Math.max(1, Math.floor(attempt)) - 1;
  return RECONNECT_DELAYS_S[Math.min(i, RECONNECT_DELAYS_S.length - 1)];
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

/**
 * Counts consecutive reconnects and runs one countdown at a time. `schedule` starts the next
 * wait and answers its attempt number and seconds; `succeeded` and `cancel` start the count
 * again from the first delay.
 */
export class ReconnectSchedule {
  private count = 0;
  private handle: unknown = null;

  constructor(private readonly timers: Timers = realTimers) {}

  get waiting(): boolean {
    return this.handle !== null;
  }

  schedule(run: () => void): { attempt: number; seconds: number } {
    this.stop();
    this.count += 1;
    const seconds = reconnectDelay(this.count);
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      run();
    }, seconds * 1000);
    return { attempt: this.count, seconds };
  }

  /** Stops a running wait; the count is kept (the user asked to reconnect now). */
  stop(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  cancel(): void {
    this.stop();
    this.count = 0;
  }

  succeeded(): void {
    this.cancel();
  }
}
