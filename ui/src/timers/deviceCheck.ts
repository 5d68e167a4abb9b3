// The device sign-in check: `devices_check` 15 s after start, every 5 minutes, and when the
// window gains focus unless a check started in the last minute; only while an account is set
// and the application is not locked, one check at a time. Each new device becomes an error toast
// and a system notification.
import { api } from '../api/api';
import type { DeviceInfo } from '../api/records';
import { tr } from '../i18n/tr';
import { notifySystem } from '../stores/attention';
import { dialogActions } from '../stores/dialogs';
import { lockStore } from '../stores/lock';
import { signInStore } from '../stores/signin';
import { clock, listenOn, stopAll, type Stop } from './clock';
import { DEVICE_CHECK_EVERY_MS, DEVICE_CHECK_FIRST_MS, DEVICE_CHECK_FOCUS_GAP_MS } from './schedule';

const OS_NAMES: Record<string, string> = { windows: 'Windows', macos: 'macOS', linux: 'Linux', ios: 'iOS', android: 'Android' };

/** The device's name, with its operating system in parentheses when known. */
export function deviceLabel(d: Pick<DeviceInfo, 'device' | 'os'>): string {
  const name = d.device ? d.device : tr('Невідомий пристрій');
  const os = d.os ? (OS_NAMES[d.os.toLowerCase()] ?? d.os) : '';
  return os ? `${name} (${os})` : name;
}

function announce(d: DeviceInfo): void {
  const title = tr('Новий вхід у ваш акаунт Zarn');
  const body = tr('{0}{1}. Не ви? Налаштування → Акаунт → Мої пристрої → «Вийти».', deviceLabel(d), d.ip ? ` · ${d.ip}` : '');
  dialogActions.toast(`${title}: ${body}`, 'error');
  void notifySystem(title, body);
}

export function startDeviceCheck(win: Window = window): Stop {
  let lastStart = -Infinity;
  let running = false;
  let stopped = false;
  // The timers always may run; a focus only when the last check is a minute old.
  const check = async (byTimer: boolean) => {
    if (running || (!byTimer && clock.now() - lastStart < DEVICE_CHECK_FOCUS_GAP_MS)) return;
    if (!signInStore.getState().account || lockStore.getState().locked) return;
    running = true;
    lastStart = clock.now();
    try {
      const found = await api.devicesCheck();
      if (!stopped && Array.isArray(found)) found.forEach(announce);
    } catch {
      // a background check says nothing when it fails
    } finally {
      running = false;
    }
  };
  return stopAll([
    clock.after(DEVICE_CHECK_FIRST_MS, () => void check(true)),
    clock.every(DEVICE_CHECK_EVERY_MS, () => void check(true)),
    listenOn(win, 'focus', () => void check(false)),
    () => {
      stopped = true;
    },
  ]);
}
