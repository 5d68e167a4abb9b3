// The reachability job on a fake clock against a scripted hosts_reach: when hosts are checked,
// the batches, one full check at a time, the changed hosts after a list change, the setting.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabActions } from '../stores/tabStore';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { followSession, reachOf, reachStore, type Reach } from '../hosts/reach';
import { REACH_SCAN_SLICE, startReachability } from './reachability';
import { REACH_FULL_EVERY_MS, REACH_TICK_MS } from './schedule';

beforeAll(() => initLanguage('uk'));

let asked: string[][];
let answer: (ids: string[]) => unknown;
let stop: () => void = () => undefined;
let visibility: DocumentVisibilityState;
let calls: string[];

const WEB = hostRow('web', { hostname: 'web.example' });
const DB = hostRow('db', { hostname: 'db.example', port: 2222 });
const answered = (ids: string[]) => ids.map((id, i) => ({ id, ms: 10 + i, error: null }));
const loadHosts = (hosts: HostRow[]) => catalogueStore.setState({ hosts, hostsLoaded: true });
const reachCalls = () => asked.length;
const flush = () => vi.advanceTimersByTimeAsync(0);
const ids = () => Object.keys(reachStore.getState().byHost).sort();

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  settingsStore.getState().set({ hostReach: true });
  reachStore.setState({ byHost: {} });
  asked = [];
  answer = answered;
  calls = fakeBackEnd({
    hosts_reach: ({ hostIds }) => {
      asked.push(hostIds as string[]);
      return answer(hostIds as string[]);
    },
  });
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('the schedule', () => {
  it('checks once the host list is first loaded, then on the tick at most once in 299 s', async () => {
    stop = startReachability();
    await flush();
    expect(asked).toEqual([]);
    loadHosts([WEB, DB]);
    await flush();
    expect(asked).toEqual([['web', 'db']]);
    expect(reachStore.getState().byHost.db).toEqual({ ms: 11, error: null, at: Date.now(), addr: 'db.example:2222' });

    // Ticks every 30 s; the one at 300 s is the first that is due again.
    await vi.advanceTimersByTimeAsync(Math.floor(REACH_FULL_EVERY_MS / REACH_TICK_MS) * REACH_TICK_MS);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(REACH_TICK_MS);
    expect(asked).toHaveLength(2);
  });

  it('checks again at once when the network comes back, and when a hidden page shows again', async () => {
    loadHosts([WEB]);
    stop = startReachability();
    await flush();
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(asked).toHaveLength(2);

    // Hidden through the moment a check was due: none while hidden, one on showing.
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(REACH_FULL_EVERY_MS + REACH_TICK_MS);
    expect(asked).toHaveLength(2);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(asked).toHaveLength(3);
  });

  it('sends 64 ids to a call, one call after another, and runs one full check at a time', async () => {
    const many = Array.from({ length: 130 }, (_, i) => hostRow(`h${i}`));
    const held: (() => void)[] = [];
    answer = (list) => new Promise((r) => held.push(() => r(answered(list))));
    loadHosts(many);
    stop = startReachability();
    await flush();
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(asked.map((a) => a.length)).toEqual([64]);
    for (const size of [64, 2]) {
      held.shift()!();
      await flush();
      expect(asked.at(-1)).toHaveLength(size);
    }
    held.shift()!();
    await flush();
    expect(asked.map((a) => a[0])).toEqual(['h0', 'h64', 'h128']);
    expect(ids()).toHaveLength(130);
  });

  it('after a list change checks only the hosts without a result for their present address', async () => {
    loadHosts([WEB, DB]);
    stop = startReachability();
    await flush();
    const NEW = hostRow('new', { hostname: 'new.example' });
    loadHosts([WEB, { ...DB, port: 22 }, NEW, hostRow('serial', { kind: 'serial' })]);
    await flush();
    expect(asked).toEqual([['web', 'db'], ['db', 'new']]);
    expect(reachOf(reachStore.getState().byHost, { ...DB, port: 22 })?.addr).toBe('db.example:22');

    // A host whose tab connected is no longer asked about.
    tabActions.updateTab(tabActions.openTab('web'), { status: 'connected' });
    loadHosts([{ ...WEB, port: 2200 }]);
    await flush();
    expect(asked).toHaveLength(2);
  });

  it('runs only while the setting is on: off clears the results and drops late answers, on checks at once', async () => {
    let release!: () => void;
    loadHosts([WEB]);
    stop = startReachability();
    await flush();
    expect(ids()).toEqual(['web']);

    answer = (list) => new Promise((r) => (release = () => r(answered(list))));
    window.dispatchEvent(new Event('online'));
    await flush();
    settingsStore.getState().set({ hostReach: false });
    expect(ids()).toEqual([]);
    release();
    await flush();
    expect(ids()).toEqual([]);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(REACH_FULL_EVERY_MS + REACH_TICK_MS);
    expect(asked).toHaveLength(2);

    answer = answered;
    settingsStore.getState().set({ hostReach: true });
    await flush();
    expect([asked.length, ids()]).toEqual([3, ['web']]);
  });

  it('takes a new host list in a task of its own, once for changes that come together', async () => {
    stop = startReachability();
    loadHosts([WEB]);
    expect(reachCalls()).toBe(0);
    await flush();
    expect(asked).toEqual([['web']]);
    loadHosts([WEB, DB]);
    loadHosts([WEB, DB, hostRow('new', { hostname: 'new.example' })]);
    expect(calls.filter((c) => c === 'hosts_reach')).toHaveLength(1);
    await flush();
    expect(asked).toEqual([['web'], ['db', 'new']]);
  });

  it('goes over a long list a slice per task, and starts again on a list that changed meanwhile', async () => {
    const many = Array.from({ length: 2 * REACH_SCAN_SLICE + 10 }, (_, i) => hostRow(`h${i}`));
    const held: (() => void)[] = [];
    answer = (list) => new Promise((r) => held.push(() => r(answered(list))));
    stop = startReachability();
    loadHosts(many);
    // The list's own task (which goes over the first slice), then one for each further slice.
    for (let step = 0; step < 2; step++) {
      await vi.advanceTimersToNextTimerAsync();
      expect(reachCalls()).toBe(0);
    }
    await vi.advanceTimersToNextTimerAsync();
    expect(asked.map((a) => a.length)).toEqual([64]);
    // A change mid-way: only the new list's hosts without a result are asked for, once.
    const after = [...many.slice(0, 64), hostRow('late', { hostname: 'late.example' })];
    loadHosts(many.slice(1));
    await vi.advanceTimersToNextTimerAsync();
    loadHosts(after);
    while (held.length > 0) {
      held.shift()!();
      await flush();
    }
    expect(asked.filter((a) => a.includes('late'))).toEqual([['late']]);
    expect(asked.flat().filter((id) => id === 'h1')).toHaveLength(1);
  });

  it('copies the results from before once for a whole check, not once a batch, and keeps what a session set meanwhile', async () => {
    // 20,000 results from before, counted each time they are all read.
    let reads = 0;
    const before: Record<string, Reach> = {};
    for (let i = 0; i < 20000; i++) before[`old${i}`] = { ms: 5, error: null, at: 0, addr: `old${i}:22` };
    const counted = new Proxy(before, {
      ownKeys: (t) => {
        reads++;
        return Reflect.ownKeys(t);
      },
    });
    reachStore.setState({ byHost: counted });
    // Every results object the store is given, in turn.
    const given = new Set<object>();
    const off = reachStore.subscribe((s) => given.add(s.byHost));
    const many = Array.from({ length: 64 * 4 }, (_, i) => hostRow(`h${i}`));
    const held: (() => void)[] = [];
    answer = (list) => new Promise((r) => held.push(() => r(answered(list))));
    loadHosts(many);
    stop = startReachability();
    await flush();
    for (let batch = 0; batch < 4; batch++) {
      if (batch === 2) followSession('h0', true);
      held.shift()!();
      await flush();
    }
    off();
    // One copy for the first two batches, the session's own, one copy again for the last two.
    expect([reads, given.size]).toEqual([1, 3]);
    expect(reachStore.getState().byHost.h0?.error).toBe("з'єднання втрачено");
    expect(ids()).toHaveLength(20000 + 64 * 4);
  });

  it('keeps nothing from a refused call and tries again when due', async () => {
    answer = () => {
      throw { kind: 'invalid', message: 'Zarn заблоковано' };
    };
    loadHosts([WEB]);
    stop = startReachability();
    await flush();
    expect([asked.length, ids()]).toEqual([1, []]);
    answer = answered;
    await vi.advanceTimersByTimeAsync(REACH_FULL_EVERY_MS + REACH_TICK_MS);
    expect([asked.length, ids()]).toEqual([2, ['web']]);
  });
});
