// The page's one clock. Every job reads the time and sets its timers here and nowhere else, so
// a test's fake timers (which stand in for Date and the timer functions) drive all of them at
// once, and the test build can move the page's time on without waiting.

export type Stop = () => void;

let shift = 0;

export const clock = {
  /** Milliseconds since the epoch, as the page sees them. */
  now(): number {
    return Date.now() + shift;
  },
  /** Runs `fn` once after `ms`; answers the cancel. */
  after(ms: number, fn: () => void): Stop {
    const timer = setTimeout(fn, ms);
    return () => clearTimeout(timer);
  },
  /** Runs `fn` every `ms`; answers the cancel. */
  every(ms: number, fn: () => void): Stop {
    const timer = setInterval(fn, ms);
    return () => clearInterval(timer);
  },
};

/**
 * Moves the page's time on by `ms`, as if that much had passed; each job sees it at its next
 * look at the clock (the wake probe takes it for a sleep).
 */
export function shiftClock(ms: number): void {
  shift += ms;
}

/** A pending single run that a new trigger replaces. */
export function pendingRun(): { schedule(ms: number, fn: () => void): void; cancel: Stop } {
  let cancel: Stop = () => undefined;
  return {
    schedule(ms, fn) {
      cancel();
      cancel = clock.after(ms, fn);
    },
    cancel: () => cancel(),
  };
}

/** Listens on `target` until the answered stop runs. */
export function listenOn(target: EventTarget, type: string, fn: () => void, options?: AddEventListenerOptions): Stop {
  target.addEventListener(type, fn, options);
  return () => target.removeEventListener(type, fn, options);
}

/** Runs every stop, last started first. */
export function stopAll(stops: Stop[]): Stop {
  return () => {
    for (const stop of stops.splice(0).reverse()) stop();
  };
}
