import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce, FIT_DEBOUNCE_MS } from './debounce';
import { WriteChain } from './writeChain';

describe('debounce', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs once, the wait after the last call, with the last arguments', () => {
    const fn = vi.fn();
    const d = debounce(fn, FIT_DEBOUNCE_MS);
    d(1);
    vi.advanceTimersByTime(79);
    d(2);
    vi.advanceTimersByTime(79);
    expect(fn).not.toHaveBeenCalled();
    expect(d.pending()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([[2]]);
    expect(d.pending()).toBe(false);
  });

  it('a cancelled run never happens', () => {
    const fn = vi.fn();
    const d = debounce(fn, 120);
    d();
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).not.toHaveBeenCalled();
  });
});

describe('WriteChain', () => {
  it('keeps the order per session though sends finish out of order; a failure does not stop the chain', async () => {
    const log: string[] = [];
    const chain = new WriteChain(
      (id, data) =>
        new Promise((resolve, reject) =>
          setTimeout(() => {
            log.push(`${id}:${data}`);
            if (data === 'bad') reject(new Error('write failed'));
            else resolve(null);
          }, data === 'a' ? 20 : 1),
        ),
    );
    const all = [chain.write('s1', 'a'), chain.write('s1', 'bad'), chain.write('s2', 'x'), chain.write('s1', 'c')];
    await Promise.all(all);
    expect(log.filter((l) => l.startsWith('s1'))).toEqual(['s1:a', 's1:bad', 's1:c']);
    // the other session did not wait for the slow first write
    expect(log.indexOf('s2:x')).toBeLessThan(log.indexOf('s1:a'));
    await new Promise((r) => setTimeout(r, 0));
    expect(chain.size).toBe(0);
  });
});
