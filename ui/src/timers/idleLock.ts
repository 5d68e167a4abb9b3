// The idle lock: a 10-second tick that engages the lock once the chosen number of minutes has
// passed without a key press, mouse press, mouse move, wheel or touch start on the page.
import { engageLock, lockStore } from '../stores/lock';
import { clock, listenOn, shiftClock, stopAll, type Stop } from './clock';
import { IDLE_TICK_MS } from './schedule';

const ACTIVITY = ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;

let idleCheck: (() => Promise<void>) | null = null;

/**
 * Moves the page's clock on by `ms` and checks the idle lock at once, as the next tick would;
 * resolves once a lock it engaged has been answered. The test build's way to skip a minute.
 */
export async function moveClock(ms: number): Promise<void> {
  shiftClock(ms);
  await idleCheck?.();
}

export function startIdleLock(target: Window = window): Stop {
  let lastActivity = clock.now();
  const mark = () => {
    lastActivity = clock.now();
  };
  // Capture phase: a view that stops an event still counts as input.
  const options = { capture: true, passive: true } as const;
  const check = async () => {
    const { status, locked } = lockStore.getState();
    if (!status?.enabled || locked || !status.auto_minutes) return;
    if (clock.now() - lastActivity > status.auto_minutes * 60_000) await engageLock();
  };
  idleCheck = check;
  return stopAll([
    ...ACTIVITY.map((type) => listenOn(target, type, mark, options)),
    clock.every(IDLE_TICK_MS, () => void check()),
    () => {
      if (idleCheck === check) idleCheck = null;
    },
  ]);
}
