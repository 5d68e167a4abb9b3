// The session-log settings on the fake bridge: what each change writes, the days offered, the
// totals, and a refused write.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { LogsStatus } from '../../api/records';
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
