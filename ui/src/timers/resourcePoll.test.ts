// The resource poll against the fake bridge, on a fake clock: when it asks, what it shows, when
// it stops, and nothing while the window is hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import { sampleReply } from '../resources/testReply';
import { startResourcePoller, type ResourceView } from './resourcePoll';

type Answer = ReturnType<typeof sampleReply> | null | Error;

let calls: { at: number; sessionId: unknown }[] = [];
let views: ResourceView[] = [];
let stop: (() => void) | null = null;
let hidden = false;

// Answers in turn; the last one repeats.
function backEnd(answers: Answer[]) {
  calls = [];
  fakeBackEnd({
    session_resources: (args) => {
      calls.push({ at: Date.now(), sessionId: args.sessionId });
      const answer = answers.length > 1 ? answers.shift()! : answers[0];
      if (answer instanceof Error) throw { kind: 'invalid', message: 'сервер не відповів' };
      return answer;
    },
  });
}

function start(initial?: ResourceView) {
  views = [];
  stop = startResourcePoller({ sessionId: 's-1', initial, onChange: (v) => views.push(v) });
}

const startedAt = () => calls.map((c) => c.at - T0);
const statuses = () => views.map((v) => v.status);
const T0 = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});
afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

describe('the resource poller', () => {
  it('asks at once, 1 s after the first reply, then every 3 s', async () => {
    backEnd([sampleReply()]);
    start();
    await vi.advanceTimersByTimeAsync(999);
    expect(startedAt()).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1 + 3000 * 3);
    expect(startedAt()).toEqual([0, 1000, 4000, 7000, 10000]);
    expect(calls.every((c) => c.sessionId === 's-1')).toBe(true);
    expect(new Set(statuses())).toEqual(new Set(['ok']));
  });

  it('turns two replies into rates over the time between them', async () => {
    backEnd([
      sampleReply({ cpu_total: 1000, cpu_idle: 700, net_rx: 0, net_tx: 0 }),
      sampleReply({ cpu_total: 1200, cpu_idle: 850, net_rx: 4096, net_tx: 1024 }),
    ]);
    start();
    await vi.advanceTimersByTimeAsync(0);
    expect(views[0].stats).toMatchObject({ cpu: null, rx: null, tx: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(views[1].stats).toMatchObject({ cpu: 25, rx: 4096, tx: 1024 });
  });

  it('keeps figures on a failure, backs off after three in a row and comes back', async () => {
    const fail = new Error();
    backEnd([sampleReply(), fail, fail, fail, fail, sampleReply()]);
    start();
    await vi.advanceTimersByTimeAsync(1000 + 3000 + 3000 + 15000 + 15000);
    expect(startedAt()).toEqual([0, 1000, 4000, 7000, 22000, 37000]);
    expect(statuses()).toEqual(['ok', 'stale', 'stale', 'stale', 'stale', 'ok']);
    expect(views.slice(1, 5).every((v) => v.stats === views[0].stats)).toBe(true);
    // After a failure the previous reply is gone: no rates yet, and the quick second ask.
    expect(views[5].stats?.cpu).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(startedAt().at(-1)).toBe(38000);
  });

  it('says error when a failure comes before any figures', async () => {
    backEnd([new Error()]);
    start();
    await vi.advanceTimersByTimeAsync(3000 * 3 + 15000);
    expect(startedAt()).toEqual([0, 3000, 6000, 21000]);
    expect(views.map((v) => [v.status, v.stats])).toEqual(Array(4).fill(['error', null]));
  });

  it('stops for good on a null reply', async () => {
    backEnd([sampleReply(), null]);
    start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(startedAt()).toEqual([0, 1000]);
    expect(views.at(-1)).toEqual({ status: 'nodata', stats: null });
  });

  it('asks nothing while the window is hidden, and forgets the reply before it', async () => {
    backEnd([sampleReply({ cpu_total: 1000 }), sampleReply({ cpu_total: 1100 }), sampleReply({ cpu_total: 1300 }), sampleReply({ cpu_total: 1400 })]);
    start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(startedAt()).toEqual([0, 1000]);
    hidden = true;
    await vi.advanceTimersByTimeAsync(3000 * 10);
    expect(startedAt()).toEqual([0, 1000]);
    hidden = false;
    await vi.advanceTimersByTimeAsync(3000);
    expect(startedAt()).toEqual([0, 1000, 34000]);
    // A fresh start after the window came back: no processor share across the gap, then 1 s.
    expect(views.at(-1)?.stats?.cpu).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(startedAt()).toEqual([0, 1000, 34000, 35000]);
  });

  it('drops a reply that comes after it was stopped and asks no more', async () => {
    let release: (v: unknown) => void = () => {};
    calls = [];
    fakeBackEnd({
      session_resources: () => {
        calls.push({ at: Date.now(), sessionId: 's-1' });
        return new Promise((r) => (release = r));
      },
    });
    start();
    await vi.advanceTimersByTimeAsync(0);
    stop!();
    release(sampleReply());
    await vi.advanceTimersByTimeAsync(60_000);
    expect([calls.length, views.length]).toEqual([1, 0]);
  });

  it('one call at a time: a slow answer pushes the next ask back', async () => {
    let release: (v: unknown) => void = () => {};
    calls = [];
    fakeBackEnd({
      session_resources: () => {
        calls.push({ at: Date.now(), sessionId: 's-1' });
        return calls.length === 2 ? new Promise((r) => (release = r)) : sampleReply();
      },
    });
    start();
    await vi.advanceTimersByTimeAsync(1000 + 10_000);
    expect(startedAt()).toEqual([0, 1000]);
    release(sampleReply());
    await vi.advanceTimersByTimeAsync(3000);
    expect(startedAt()).toEqual([0, 1000, 14000]);
  });
});
