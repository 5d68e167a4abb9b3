// The idle lock on a fake clock: when it engages, what counts as input, and the moved page clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LockStatus } from '../api/records';
import { lockStore } from '../stores/lock';
import { fakeBackEnd } from '../test/bridge';
import { moveClock, startIdleLock } from './idleLock';
import { IDLE_TICK_MS } from './schedule';

const status = (over: Partial<LockStatus> = {}): LockStatus => ({
  enabled: true, kind: 'pin', auto_minutes: 1, owner_email: null, wait_seconds: 0, locked: false, ...over,
});

describe('idle lock', () => {
  let calls: string[];
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    calls = fakeBackEnd({ lock_engage: () => null });
  });
  afterEach(() => {
    stop?.();
    vi.useRealTimers();
  });

  // The moment of the lock, in ms after the last input, for each setting.
  const lockedAfter = async (auto: number, limitMs: number) => {
    lockStore.setState({ known: true, status: status({ auto_minutes: auto }), locked: false });
    stop = startIdleLock(window);
    const start = Date.now();
    for (let t = 0; t <= limitMs; t += 1000) {
      await vi.advanceTimersByTimeAsync(1000);
      if (lockStore.getState().locked) return Date.now() - start;
    }
    return null;
  };

  it('with 1 minute locks between 60 and 70 s after the last input; with 0 never', async () => {
    const after = await lockedAfter(1, 120_000);
    expect(after).toBeGreaterThan(60_000);
    expect(after).toBeLessThanOrEqual(70_000);
    expect(calls).toContain('lock_engage');
    stop();
    expect(await lockedAfter(0, 3_600_000)).toBeNull();
  });

  it('mouse movement, wheel and keys count as activity', async () => {
    lockStore.setState({ known: true, status: status(), locked: false });
    stop = startIdleLock(window);
    for (const ev of [new MouseEvent('mousemove'), new WheelEvent('wheel'), new KeyboardEvent('keydown', { key: 'a' })]) {
      await vi.advanceTimersByTimeAsync(50_000);
      window.dispatchEvent(ev);
    }
    await vi.advanceTimersByTimeAsync(50_000);
    expect(lockStore.getState().locked).toBe(false);
    await vi.advanceTimersByTimeAsync(IDLE_TICK_MS * 2);
    expect(lockStore.getState().locked).toBe(true);
  });

  it('a moved page clock is checked at once, without waiting for the tick', async () => {
    lockStore.setState({ known: true, status: status(), locked: false });
    stop = startIdleLock();
    await moveClock(60_000);
    expect(lockStore.getState().locked).toBe(false);
    await moveClock(1);
    expect(lockStore.getState().locked).toBe(true);
    expect(calls).toContain('lock_engage');
    stop();
    await moveClock(3_600_000);  // a stopped idle lock checks nothing
  });
});
