import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reconnectDelay, ReconnectSchedule } from './reconnect';

describe('reconnectDelay', () => {
  it.each([
    [1, 2],
    [2, 5],
    [3, 10],
    [4, 20],
    [5, 30],
    [6, 30],
    [40, 30],
  ])('attempt %i waits %i s', (attempt, seconds) => {
    expect(reconnectDelay(attempt)).toBe(seconds);
  });
});

describe('ReconnectSchedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits longer at each consecutive drop and runs the attempt when the wait is over', () => {
    const s = new ReconnectSchedule();
    const run = vi.fn();
    expect(s.schedule(run)).toEqual({ attempt: 1, seconds: 2 });
    vi.advanceTimersByTime(1999);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect([run.mock.calls.length, s.waiting]).toEqual([1, false]);
    expect(s.schedule(run)).toEqual({ attempt: 2, seconds: 5 });
    vi.advanceTimersByTime(5000);
    expect(s.schedule(run)).toEqual({ attempt: 3, seconds: 10 });
  });

  it('a success or a cancelled countdown starts again from 2 s; reconnecting now keeps the count', () => {
    const s = new ReconnectSchedule();
    const run = vi.fn();
    s.schedule(run);
    s.schedule(run);
    s.stop();
    expect(s.schedule(run).attempt).toBe(3);
    s.cancel();
    vi.advanceTimersByTime(60_000);
    expect(run).not.toHaveBeenCalled();
    expect(s.schedule(run)).toEqual({ attempt: 1, seconds: 2 });
    s.succeeded();
    expect(s.schedule(run)).toEqual({ attempt: 1, seconds: 2 });
  });
});
