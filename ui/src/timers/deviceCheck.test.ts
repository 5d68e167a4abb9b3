// The device sign-in check on a fake clock: when it runs, when a window focus may run one, and
// what a new device gives.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceInfo, LockStatus } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { resetNotificationPermission } from '../stores/attention';
import { dialogStore } from '../stores/dialogs';
import { lockStore } from '../stores/lock';
import { signInStore } from '../stores/signin';
import { fakeBackEnd } from '../test/bridge';
import { resetStores } from '../test/stores';
import { deviceLabel, startDeviceCheck } from './deviceCheck';
import { DEVICE_CHECK_EVERY_MS, DEVICE_CHECK_FIRST_MS, DEVICE_CHECK_FOCUS_GAP_MS } from './schedule';

beforeAll(() => initLanguage('uk'));

const ACCOUNT = { email: 'anna@example.com', name: 'Anna' };
const LOCK: LockStatus = { enabled: true, kind: 'pin', auto_minutes: 0, owner_email: null, wait_seconds: 0, locked: true };
const device = (fields: Partial<DeviceInfo>): DeviceInfo => ({
  id: 1, device: null, os: null, app_version: null, ip: null, created_at: 0, last_seen_at: 0, current: false, ...fields,
});

let checks: number[];
let answer: () => unknown;
let notified: [string, string | undefined][];
let stop: () => void = () => undefined;

const focus = () => window.dispatchEvent(new Event('focus'));
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const sinceStart = (() => {
  let t0 = 0;
  return { mark: () => (t0 = Date.now()), of: (at: number) => at - t0 };
})();

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  resetNotificationPermission();
  signInStore.setState({ ready: true, configured: true, account: ACCOUNT, guest: false });
  lockStore.setState({ known: true, status: null, locked: false });
  checks = [];
  answer = () => [];
  fakeBackEnd({
    devices_check: () => {
      checks.push(Date.now());
      return answer();
    },
  });
  notified = [];
  vi.stubGlobal(
    'Notification',
    Object.assign(
      function Notification(title: string, options: NotificationOptions) {
        notified.push([title, options.body]);
      },
      { permission: 'granted', requestPermission: async () => 'granted' },
    ),
  );
  sinceStart.mark();
});
afterEach(() => {
  stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the device sign-in check', () => {
  it('runs 15 s after start and then every 5 minutes, a focus in between changing nothing', async () => {
    stop = startDeviceCheck();
    await advance(DEVICE_CHECK_FIRST_MS - 1);
    expect(checks).toEqual([]);
    await advance(1);
    // A focus runs one once the last is a minute old; the 5-minute timer runs regardless.
    await advance(DEVICE_CHECK_FOCUS_GAP_MS * 4);
    focus();
    await advance(DEVICE_CHECK_EVERY_MS * 2 - DEVICE_CHECK_FIRST_MS - DEVICE_CHECK_FOCUS_GAP_MS * 4);
    expect(checks.map(sinceStart.of)).toEqual([
      DEVICE_CHECK_FIRST_MS,
      DEVICE_CHECK_FIRST_MS + DEVICE_CHECK_FOCUS_GAP_MS * 4,
      DEVICE_CHECK_EVERY_MS,
      DEVICE_CHECK_EVERY_MS * 2,
    ]);
  });

  it('makes no check on three focuses within a minute of a check, and one on a focus a minute after it', async () => {
    stop = startDeviceCheck();
    await advance(DEVICE_CHECK_FIRST_MS);
    expect(checks).toHaveLength(1);
    for (const wait of [1_000, 20_000, 38_999]) {
      await advance(wait);
      focus();
    }
    await advance(0);
    expect(checks).toHaveLength(1);
    await advance(1);
    focus();
    await advance(0);
    expect(checks.map(sinceStart.of)).toEqual([DEVICE_CHECK_FIRST_MS, DEVICE_CHECK_FIRST_MS + DEVICE_CHECK_FOCUS_GAP_MS]);
  });

  it.each<[string, () => void]>([
    ['without an account', () => signInStore.setState({ account: null, guest: true })],
    ['while locked', () => lockStore.setState({ status: LOCK, locked: true })],
  ])('asks nothing %s, on the timers or a focus', async (_what, arrange) => {
    arrange();
    stop = startDeviceCheck();
    focus();
    await advance(DEVICE_CHECK_EVERY_MS * 2);
    focus();
    await advance(0);
    expect(checks).toEqual([]);
  });

  it('never has two checks under way, and a failure is silent', async () => {
    const held: ((v: unknown) => void)[] = [];
    answer = () => new Promise((r) => held.push(r));
    stop = startDeviceCheck();
    await advance(DEVICE_CHECK_FIRST_MS);
    await advance(DEVICE_CHECK_EVERY_MS);
    focus();
    await advance(0);
    expect(checks).toHaveLength(1);
    held.shift()!([]);
    answer = () => {
      throw { kind: 'auth', message: 'Сесія Zarn завершилась — увійдіть знову' };
    };
    await advance(DEVICE_CHECK_EVERY_MS);
    expect(checks).toHaveLength(2);
    expect(dialogStore.getState().toasts).toEqual([]);
  });

  it('gives each new device an error toast and a system notification, in list order', async () => {
    answer = () => [device({ device: 'Laptop', os: 'linux', ip: '1.2.3.4' }), device({ id: 2, device: 'Anna’s laptop', os: 'MacOS', ip: '203.0.113.7' }), device({ id: 3 })];
    stop = startDeviceCheck();
    await advance(DEVICE_CHECK_FIRST_MS);
    const title = 'Новий вхід у ваш акаунт Zarn';
    const bodies = [
      'Laptop (Linux) · 1.2.3.4. Не ви? Налаштування → Акаунт → Мої пристрої → «Вийти».',
      'Anna’s laptop (macOS) · 203.0.113.7. Не ви? Налаштування → Акаунт → Мої пристрої → «Вийти».',
      'Невідомий пристрій. Не ви? Налаштування → Акаунт → Мої пристрої → «Вийти».',
    ];
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual(bodies.map((b) => [`${title}: ${b}`, 'error']));
    await vi.waitFor(() => expect(notified).toEqual(bodies.map((b) => [title, b])));
  });

  it.each<[string, Partial<DeviceInfo>, string]>([
    ['no name, no system', {}, 'Невідомий пристрій'],
    ['a known system in any case', { device: 'Desk', os: 'WINDOWS' }, 'Desk (Windows)'],
    ['a system the list does not know, as sent', { device: 'Desk', os: 'Haiku' }, 'Desk (Haiku)'],
    ['an empty system', { device: 'Desk', os: '' }, 'Desk'],
  ])('labels a device with %s', (_what, fields, label) => {
    expect(deviceLabel(device(fields))).toBe(label);
  });
});
