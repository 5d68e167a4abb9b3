// The session-log settings on the fake bridge: what each change writes, the days offered, the
// totals, a refused write, and the cloud switch with its pending count and upload errors.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { LogsCloudStatus, LogsStatus } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { fakeBackEnd } from '../../test/bridge';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { LogSettingsSection } from './LogSettingsSection';

beforeAll(() => initLanguage('uk'));

let status: LogsStatus;
let writes: Record<string, unknown>[];
let refuse: boolean;
let view: Rendered | null = null;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 100; i++) await Promise.resolve();
  });
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const toggle = () => q<HTMLInputElement>('[data-log-settings] input[type="checkbox"]')!;
const days = () => q<HTMLSelectElement>('[data-log-settings] select')!;
function choose(value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(days(), value);
    days().dispatchEvent(new Event('change', { bubbles: true }));
  });
}

beforeEach(() => {
  status = { enabled: true, days: 30, count: 3, bytes: 3 * 1024 * 1024 };
  writes = [];
  refuse = false;
  resetStores({ logsEnabled: true });
  fakeBackEnd({
    logs_status: () => ({ ...status }),
    logs_set: (args) => {
      if (refuse) return Promise.reject({ kind: 'storage', message: 'База даних недоступна' });
      writes.push(args);
      status = { ...status, enabled: args.enabled as boolean, days: args.days as number };
      return null;
    },
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

async function show() {
  view = render(<LogSettingsSection />);
  await settle();
}

describe('the session-log settings', () => {
  it('shows the switch, the days and the totals once the status is read', async () => {
    await show();
    expect(toggle().checked).toBe(true);
    expect(q('[data-log-settings] .hd-switch')!.textContent).toBe(
      'Записувати журнали сесійЛише вивід, без натискань клавіш; паролі й токени — ‹секрет›. Для нових підключень',
    );
    expect([days().getAttribute('aria-label'), days().value]).toEqual(['Скільки зберігати журнали', '30']);
    expect([...days().options].map((o) => o.textContent)).toEqual(['7 днів', '30 днів', '90 днів', '365 днів']);
    expect(q('[data-log-totals]')!.textContent).toBe('Журналів: 3 · 3,0 МБ');
  });

  it.each<[string, Partial<LogsStatus>, (() => void) | 'switch', Record<string, unknown>, boolean]>([
    ['turning recording off keeps the days', { days: 90 }, 'switch', { enabled: false, days: 90 }, false],
    ['turning it on keeps the days', { enabled: false, days: 7 }, 'switch', { enabled: true, days: 7 }, true],
    ['another period keeps the switch', {}, () => choose('365'), { enabled: true, days: 365 }, true],
    ['a stored period none of the choices keeps it', { days: 45 }, 'switch', { enabled: false, days: 45 }, false],
  ])('%s', async (_, stored, action, written, recording) => {
    status = { ...status, ...stored };
    await show();
    if (action === 'switch') fire(toggle(), mouse('click'));
    else action();
    await settle();
    expect(writes).toEqual([written]);
    expect(catalogueStore.getState().logsEnabled).toBe(recording);
    expect([toggle().checked, days().value]).toEqual([written.enabled, String(written.days)]);
  });

  it('offers a stored period that none of the choices is', async () => {
    status = { ...status, days: 45, bytes: 1536 };
    await show();
    expect([...days().options].map((o) => o.value)).toEqual(['7', '30', '45', '90', '365']);
    expect(days().value).toBe('45');
    expect(q('[data-log-totals]')!.textContent).toBe('Журналів: 3 · 2 КБ');
  });

  it('shows a refused write as a toast and keeps showing what is stored', async () => {
    refuse = true;
    await show();
    fire(toggle(), mouse('click'));
    await settle();
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['База даних недоступна', 'error']]);
    expect(toggle().checked).toBe(true);
  });
});

describe('the cloud sub-block', () => {
  let cloud: LogsCloudStatus;
  let cloudWrites: unknown[];
  let changes: number;
  let syncOn: boolean;
  const countChange = () => changes++;
  const cloudSwitch = () => q<HTMLInputElement>('[data-log-cloud] input[type="checkbox"]');
  const texts = (sel: string) => [...document.querySelectorAll(sel)].map((el) => el.textContent);

  beforeEach(() => {
    cloud = { enabled: false, available: true, pending: 0, error: '' };
    cloudWrites = [];
    changes = 0;
    syncOn = true;
    window.addEventListener('zarn-local-change', countChange);
    fakeBackEnd({
      logs_status: () => ({ ...status }),
      logs_cloud_status: () => ({ ...cloud }),
      logs_cloud_set: (args) => {
        if (args.enabled === true && !syncOn)
          return Promise.reject({ kind: 'auth', message: 'Хмарні журнали потребують входу через Google і синхронізації' });
        cloudWrites.push(args.enabled);
        cloud = { ...cloud, enabled: args.enabled as boolean, error: args.enabled ? cloud.error : '' };
        return null;
      },
    });
  });
  afterEach(() => {
    window.removeEventListener('zarn-local-change', countChange);
    initLanguage('uk');
  });

  it.each<[string, Partial<LogsCloudStatus>, boolean, boolean, string, string[]]>([
    ['not available and off: disabled, with what it needs', { available: false }, false, true, 'Потрібен вхід через Google і ввімкнена синхронізація (Налаштування → Акаунт і синхронізація).', []],
    ['available and off', {}, false, false, 'Зашифровані на цьому ПК — їх видно з інших ваших пристроїв', []],
    ['on with nothing waiting', { enabled: true }, true, false, 'Зашифровані на цьому ПК — їх видно з інших ваших пристроїв', []],
    ['on with logs waiting', { enabled: true, pending: 3 }, true, false, 'Зашифровані на цьому ПК — їх видно з інших ваших пристроїв', ['Чекають вивантаження: 3']],
    ['on while sync went off: it can still be turned off', { enabled: true, available: false, pending: 1 }, true, false, 'Потрібен вхід через Google і ввімкнена синхронізація (Налаштування → Акаунт і синхронізація).', ['Чекають вивантаження: 1']],
  ])('%s', async (_, stored, checked, disabled, hint, pending) => {
    cloud = { ...cloud, ...stored };
    await show();
    expect([cloudSwitch()!.checked, cloudSwitch()!.matches(':disabled')]).toEqual([checked, disabled]);
    expect(texts('[data-log-cloud] .hd-switch small')).toEqual([hint]);
    expect(texts('[data-log-cloud] .settings-note').some((t) => t!.startsWith('Журнали нових сесій вивантажуються'))).toBe(cloud.available);
    expect(texts('[data-log-pending]')).toEqual(pending);
  });

  it('is not there while recording is off', async () => {
    status = { ...status, enabled: false };
    await show();
    expect(q('[data-log-cloud]')).toBeNull();
  });

  it.each<[string, Partial<LogsCloudStatus>, boolean, unknown[], number, boolean, string[]]>([
    ['turned on, asks for a sync', {}, true, [true], 1, true, []],
    ['turned off, asks for nothing and forgets the error', { enabled: true, error: 'хмарні журнали: HTTP 500' }, true, [false], 0, false, []],
    ['refused once sync went off meanwhile, stays off', {}, false, [], 0, false, ['Хмарні журнали потребують входу через Google і синхронізації']],
  ])('%s', async (_, stored, sync, written, syncs, on, toasts) => {
    cloud = { ...cloud, ...stored };
    await show();
    syncOn = sync;
    fire(cloudSwitch()!, mouse('click'));
    await settle();
    expect([cloudWrites, changes, cloudSwitch()!.checked]).toEqual([written, syncs, on]);
    expect(texts('[data-log-cloud-error]')).toEqual([]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(toasts);
  });

  it("shows each of the last upload's errors on its own line, in English through the text table", async () => {
    initLanguage('en');
    cloud = {
      ...cloud,
      enabled: true,
      error: 'журнали команди: ключа команди ще немає; журнал «a.log» завеликий для хмари — лишається на цьому ПК; хмарні журнали: Сервер Zarn: HTTP 500; сервер ще не підтримує хмарні журнали',
    };
    await show();
    expect(texts('[data-log-cloud-error]')).toEqual([
      'team logs: no team key yet',
      'log «a.log» is too large for the cloud — it stays on this PC',
      'cloud logs: Zarn server: HTTP 500',
      'the server does not support cloud logs yet',
    ]);
  });
});
