// The update checks and install on a fake clock against a stand-in bridge: when checks run,
// what a failure leaves, when a version is announced, and what an install reports.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import { settingsStore } from '../stores/settings';
import { signInStore } from '../stores/signin';
import { fakeBackEnd } from '../test/bridge';
import { clock } from '../timers/clock';
import { UPDATE_FIRST_CHECK_MS, UPDATE_INTERVAL_MS } from '../timers/schedule';
import { startUpdateSchedule } from '../timers/updateCheck';
import { checkForUpdates, installUpdate, updatesStore, type UpdateInfo } from './updatesStore';

beforeAll(() => initLanguage('uk'));

const RELEASE: UpdateInfo = { version: '0.3.0', current: '0.2.8', notes: 'Нове', date: null };
const FAILED = { kind: 'connection', message: 'Не вдалося перевірити оновлення: the server answered with status 503' };
const INITIAL = { available: null, checking: false, checkedAt: null, error: null, dialog: false, progress: null, toast: null };

let checks: number;
let check: () => unknown;
let install: (args: Record<string, unknown>) => unknown;
let stop: () => void = () => undefined;

const settle = () => vi.advanceTimersByTimeAsync(0);
const state = () => updatesStore.getState();
const now = () => clock.now();
const ANNA = { email: 'anna@example.com', name: 'Anna' };

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as { __zarnAbout?: unknown }).__zarnAbout = { version: '0.2.8', site: '', updates: 'https://updates.example/updates/latest.json' };
  updatesStore.setState(INITIAL);
  settingsStore.getState().set({ autoUpdate: null, updateToastShown: null });
  signInStore.setState({ ready: true, configured: true, account: null, guest: false });
  checks = 0;
  check = () => RELEASE;
  install = () => new Promise(() => undefined);
  fakeBackEnd({
    update_check: () => (checks++, check()),
    update_install: (args) => install(args),
  });
});
afterEach(() => {
  stop();
  delete (globalThis as { __zarnAbout?: unknown }).__zarnAbout;
  vi.useRealTimers();
});

describe('the update schedule', () => {
  it('checks 15 s after start and every 6 hours while automatic checks are on', async () => {
    settingsStore.getState().set({ autoUpdate: true });
    stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(UPDATE_FIRST_CHECK_MS - 1);
    expect(checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toBe(1);
    await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS * 2);
    expect(checks).toBe(3);
    settingsStore.getState().set({ autoUpdate: false });
    await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS);
    expect(checks).toBe(3);
  });

  it('leaves a user without an account alone until they sign in with Google', async () => {
    stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS + UPDATE_FIRST_CHECK_MS);
    expect(checks).toBe(0);
    signInStore.setState({ account: ANNA });
    await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS);
    expect(checks).toBe(1);
  });

  it('sets no timer at all in a build without a feed', () => {
    (globalThis as { __zarnAbout?: unknown }).__zarnAbout = { version: '0.2.8', site: '', updates: '' };
    settingsStore.getState().set({ autoUpdate: true });
    const before = vi.getTimerCount();
    stop = startUpdateSchedule();
    expect(vi.getTimerCount()).toBe(before);
  });
});

describe('a check', () => {
  it('that fails automatically says nothing and never counts as checked', async () => {
    check = () => Promise.reject(FAILED);
    await checkForUpdates(false, now);
    expect(state()).toMatchObject({ checking: false, error: null, checkedAt: null, available: null });
    // After a good check, a failed one leaves its time and its find.
    check = () => RELEASE;
    await checkForUpdates(true, now);
    const at = state().checkedAt;
    expect(at).not.toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    check = () => Promise.reject(FAILED);
    await checkForUpdates(false, now);
    expect(state()).toMatchObject({ checkedAt: at, available: RELEASE, error: null });
  });

  it('that fails by hand shows why and keeps the release found before', async () => {
    await checkForUpdates(true, now);
    check = () => Promise.reject(FAILED);
    await checkForUpdates(true, now);
    expect(state()).toMatchObject({ available: RELEASE, error: FAILED.message, checking: false });
  });

  it('announces a version once: a toast for an automatic find, none for a manual one', async () => {
    await checkForUpdates(false, now);
    expect(state().toast).toBe('0.3.0');
    updatesStore.setState({ toast: null });
    settingsStore.getState().set({ updateToastShown: '0.3.0' });
    await checkForUpdates(false, now);
    expect(state().toast).toBeNull();
    check = () => ({ ...RELEASE, version: '0.3.1' });
    await checkForUpdates(true, now);
    expect(state()).toMatchObject({ toast: null, available: { version: '0.3.1' } });
    expect(settingsStore.getState().updateToastShown).toBe('0.3.1');
  });

  it('answered null clears the release', async () => {
    await checkForUpdates(true, now);
    check = () => null;
    await checkForUpdates(true, now);
    expect(state().available).toBeNull();
    expect(state().checkedAt).not.toBeNull();
  });

  it('does not start while another check or an install runs', async () => {
    await checkForUpdates(true, now);
    void installUpdate();
    await settle();
    await checkForUpdates(true, now);
    expect(checks).toBe(1);
  });
});

describe('an install', () => {
  it('shows each progress message and, when it fails, gives up the release', async () => {
    await checkForUpdates(true, now);
    updatesStore.setState({ dialog: true });
    let channel = 0;
    let refuse: (e: unknown) => void = () => undefined;
    install = (args) => {
      channel = Number(String(args.onProgress).replace('__CHANNEL__:', ''));
      return new Promise((_, r) => (refuse = r));
    };
    void installUpdate();
    expect(state().progress).toEqual({ kind: 'downloading', downloaded: 0, total: null });
    await settle();
    __receiveForTest([['c', channel, 0, { kind: 'downloading', downloaded: 10, total: 40 }]]);
    expect(state().progress).toEqual({ kind: 'downloading', downloaded: 10, total: 40 });
    __receiveForTest([['c', channel, 1, { kind: 'installing' }]]);
    expect(state().progress).toEqual({ kind: 'installing' });
    refuse({ kind: 'connection', message: 'Не вдалося встановити оновлення: the signature does not match the package' });
    await settle();
    expect(state()).toMatchObject({
      progress: null,
      available: null,
      dialog: true,
      error: 'Не вдалося встановити оновлення: the signature does not match the package',
    });
  });
});
