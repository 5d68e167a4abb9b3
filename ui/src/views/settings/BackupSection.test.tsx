import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { lockStore } from '../../stores/lock';
import { signInStore } from '../../stores/signin';
import { syncStore } from '../../sync/syncStore';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { BackupSection, STRENGTH_DELAY_MS } from './BackupSection';

let view: Rendered;
const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const button = (text: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.includes(text))!;
const field = (label: string) => $<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});
const prompt = () => dialogStore.getState().prompts[0];
const answer = async (value: unknown) => {
  const p = prompt();
  await act(async () => {
    (p.resolve as (v: unknown) => void)(value);
    dialogActions.resolvePrompt();
  });
  await settle();
};
const toasts = () => dialogStore.getState().toasts.map((t) => `${t.tone}:${t.text}`);

const STRONG = { score: 4, acceptable: true, warning: null };
const SUMMARY = { created_at: 1_800_000_000, counts: { host: 2 }, secrets: 1, keys: 0, unknown: 0 };

function backEnd(over: Record<string, Responder> = {}) {
  const args: Record<string, Record<string, unknown>[]> = {};
  const record = (name: string, r: Responder): Responder => (a) => {
    (args[name] ??= []).push(a);
    return r(a);
  };
  const responders: Record<string, Responder> = {
    password_strength: () => STRONG,
    'plugin:dialog|save': () => '/tmp/out.age',
    'plugin:dialog|open': () => '/tmp/in.age',
    ...over,
  };
  const calls = fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([k, r]) => [k, record(k, r)])));
  return { calls, args };
}

async function openPanelWith(phrase: string, repeat = phrase) {
  await act(async () => button('Створити копію…').click());
  type(field('Фраза для копії'), phrase);
  type(field('Повторіть фразу'), repeat);
  await act(async () => vi.advanceTimersByTime(STRENGTH_DELAY_MS));
  await settle();
}

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  resetStores();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

describe('the create panel', () => {
  it('asks the meter once typing pauses for 200 ms, and never for an empty field', async () => {
    const { calls, args } = backEnd({ password_strength: () => ({ score: 0, acceptable: false, warning: 'Щонайменше 10 символів' }) });
    view = render(<BackupSection />);
    await act(async () => button('Створити копію…').click());
    for (const text of ['a', 'ab', 'abc', 'a']) {
      type(field('Фраза для копії'), text);
      await act(async () => vi.advanceTimersByTime(STRENGTH_DELAY_MS - 1));
    }
    expect(calls).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(calls).toEqual(['password_strength']);
    expect(args.password_strength[0]).toEqual({ password: 'a' });
    expect($('.bk-fill')!.dataset.fill).toBe('20');
    expect($('.bk-fill')!.className).toContain('bk-weak');
    expect($('.bk-label')!.textContent).toBe('Щонайменше 10 символів');

    type(field('Фраза для копії'), '');
    await act(async () => vi.advanceTimersByTime(1000));
    expect(calls).toEqual(['password_strength']);
    expect($('.bk-fill')!.dataset.fill).toBe('0');
    expect($('.bk-label')!.textContent).toBe("Кілька слів, які легко запам'ятати й важко вгадати");
  });

  it('keeps "Зберегти копію…" off until the reply is acceptable and both fields agree', async () => {
    backEnd();
    view = render(<BackupSection />);
    await act(async () => button('Створити копію…').click());
    type(field('Фраза для копії'), 'кіт-сонце-ріка-весна');
    type(field('Повторіть фразу'), 'кіт-сонце-ріка-весна');
    expect(button('Зберегти копію…').disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(STRENGTH_DELAY_MS));
    await settle();
    expect(button('Зберегти копію…').disabled).toBe(false);
    expect($('.bk-label')!.textContent).toBe('Надійна');
    expect($('.bk-fill')!.className).toContain('bk-good');
    type(field('Повторіть фразу'), 'кіт-сонце-ріка');
    expect(view.container.textContent).toContain('Не збігається');
    expect(button('Зберегти копію…').disabled).toBe(true);
  });
});

describe('the export', () => {
  it('without a lock saves at once under the UTC-dated name and closes the panel', async () => {
    vi.setSystemTime(new Date('2026-12-14T01:00:00+02:00'));
    const { calls, args } = backEnd({
      backup_export: () => ({ done: true, need: null, attempts_left: 5, wait_seconds: 0, summary: SUMMARY, warnings: ['«db»: файл ключа недоступний, хост не синхронізовано'] }),
    });
    view = render(<BackupSection />);
    await openPanelWith('кіт-сонце-ріка-весна');
    await act(async () => button('Зберегти копію…').click());
    await settle();
    expect(calls).toEqual(['password_strength', 'plugin:dialog|save', 'backup_export']);
    expect(args['plugin:dialog|save'][0]).toEqual({
      options: { title: 'Зберегти резервну копію', defaultPath: 'zarn-backup-2026-12-13.age', filters: [{ name: 'Резервна копія Zarn (age)', extensions: ['age'] }] },
    });
    expect(args.backup_export[0]).toMatchObject({ path: '/tmp/out.age', passphrase: 'кіт-сонце-ріка-весна', confirm: null });
    expect(args.backup_export[0].settings).toBeTypeOf('object');
    expect(prompt()).toBeUndefined();
    expect(toasts()).toEqual([
      'ok:Копію збережено: хостів: 2 (з паролями — 1)',
      'error:Не ввійшло в копію: «db»: файл ключа недоступний, хост не синхронізовано',
    ]);
    expect($('[data-backup-create]')).toBeNull();
  });

  it('with a PIN lock asks, counts wrong PINs down and ends with the wait after the fifth', async () => {
    let left = 5;
    const { args } = backEnd({
      backup_export: (a) => {
        if (a.confirm === null) return { done: false, need: 'pin', attempts_left: 5, wait_seconds: 0, summary: null, warnings: [] };
        left -= 1;
        return { done: false, need: 'pin', attempts_left: left, wait_seconds: left === 0 ? 30 : 0, summary: null, warnings: [] };
      },
    });
    view = render(<BackupSection />);
    await openPanelWith('кіт-сонце-ріка-весна');
    await act(async () => button('Зберегти копію…').click());
    await settle();
    expect(prompt()).toMatchObject({ type: 'input', title: 'Резервна копія з паролями', label: 'PIN Zarn', confirmLabel: 'Зберегти копію', secret: true, error: undefined });
    await answer('0000');
    expect(prompt()).toMatchObject({ label: 'PIN Zarn', error: 'Неправильний PIN. Залишилось спроб: 4' });
    for (let i = 0; i < 4; i++) await answer('0000');
    expect(prompt()).toBeUndefined();
    expect(args.backup_export.map((a) => a.confirm)).toEqual([null, '0000', '0000', '0000', '0000', '0000']);
    expect($('.bk-error')!.textContent).toBe('Забагато спроб — зачекайте 30 с');
    expect(button('Зберегти копію…').disabled).toBe(false);
  });

  it('cancelling the PIN prompt ends quietly; a refusal shows in the panel and keeps the phrases', async () => {
    let refuse = false;
    backEnd({
      backup_export: () => {
        if (refuse) throw { kind: 'invalid', message: 'Занадто простий — додайте слів або символів' };
        return { done: false, need: 'password', attempts_left: 5, wait_seconds: 0, summary: null, warnings: [] };
      },
    });
    view = render(<BackupSection />);
    await openPanelWith('кіт-сонце-ріка-весна');
    await act(async () => button('Зберегти копію…').click());
    await settle();
    expect(prompt()).toMatchObject({ label: 'Пароль Zarn' });
    await answer(null);
    expect($('.bk-error')).toBeNull();
    expect(button('Зберегти копію…').disabled).toBe(false);
    refuse = true;
    await act(async () => button('Зберегти копію…').click());
    await settle();
    expect($('.bk-error')!.textContent).toBe('Занадто простий — додайте слів або символів');
    expect(field('Фраза для копії').value).toBe('кіт-сонце-ріка-весна');
  });
});

describe('a lock', () => {
  it('drops the typed phrases with the create panel', async () => {
    lockStore.setState({ locked: false });
    backEnd();
    view = render(<BackupSection />);
    await openPanelWith('кіт-сонце-ріка-весна');
    expect(field('Фраза для копії').value).toBe('кіт-сонце-ріка-весна');
    await act(async () => lockStore.setState({ locked: true }));
    expect($('input[type="password"]')).toBeNull();
    expect(view.container.innerHTML).not.toContain('кіт-сонце-ріка-весна');
    await act(async () => lockStore.setState({ locked: false }));
    await act(async () => button('Створити копію…').click());
    expect(field('Фраза для копії').value).toBe('');
    expect(field('Повторіть фразу').value).toBe('');
  });
});

describe('the restore', () => {
  it('asks the phrase again after a refusal, confirms with the date and summary, then restores', async () => {
    let inspect = 0;
    const report = { counts: { group: 1, host: 2, tunnel: 1 }, skipped: 1, errors: ['a', 'b', 'c', 'd'], settings: { themeId: 'x' } };
    const { calls, args } = backEnd({
      backup_inspect: () => {
        inspect += 1;
        if (inspect === 1) throw { kind: 'invalid', message: 'Неправильна фраза' };
        return { ...SUMMARY, created_at: 0, unknown: 2 };
      },
      backup_restore: () => report,
      list_hosts: () => [],
      list_groups: () => [],
      list_snippets: () => [],
      list_tunnels: () => [],
      list_notes: () => [],
      list_variables: () => [],
    });
    view = render(<BackupSection />);
    await act(async () => button('Відновити з копії…').click());
    await settle();
    expect(args['plugin:dialog|open'][0]).toEqual({
      options: { title: 'Резервна копія Zarn', multiple: false, directory: false, filters: [{ name: 'Резервна копія Zarn (age)', extensions: ['age'] }] },
    });
    expect(prompt()).toMatchObject({ type: 'input', title: 'Відновити з копії', label: 'Фраза копії', confirmLabel: 'Далі', error: undefined });
    await answer('wrong phrase');
    expect(prompt()).toMatchObject({ type: 'input', error: 'Неправильна фраза' });
    await answer('right phrase');
    expect(prompt()).toMatchObject({
      type: 'confirm',
      title: 'Відновити з копії від —?',
      confirmLabel: 'Відновити',
      note: 'Записів, яких ця версія Zarn не знає: 2 — їх буде пропущено (оновіть Zarn).',
    });
    expect((prompt() as { message: string }).message).toMatch(/^У копії: хостів: 2 \(з паролями — 1\)\. /);
    await answer(true);
    expect(args.backup_restore[0]).toEqual({ path: '/tmp/in.age', passphrase: 'right phrase' });
    expect(calls).toContain('list_hosts');
    expect(toasts()).toEqual(['ok:Відновлено: хостів: 2 · груп: 1 · тунелів: 1 · пропущено: 1', 'error:a; b; c']);
    expect(button('Відновити з копії…').disabled).toBe(false);
  });

  it('with sync on gives one sync run 2 s after the restore', async () => {
    signInStore.setState({ ready: true, configured: true, account: { email: 'anna@example.com', name: 'Anna' }, guest: false });
    syncStore.setState({ status: { enabled: true, unlocked: true, last_sync: null, pending: 0 }, syncing: false });
    const lists = Object.fromEntries(['list_hosts', 'list_groups', 'list_snippets', 'list_tunnels', 'list_notes', 'list_variables'].map((c) => [c, () => []]));
    const { calls } = backEnd({
      backup_inspect: () => SUMMARY,
      backup_restore: () => ({ counts: { host: 2 }, skipped: 0, errors: [], settings: null }),
      sync_now: () => ({ pulled: 0, pushed: 2, conflicts: 0, errors: [], remote_settings: null, last_sync: 1, vault_gone: false, teams: null, team_ended: [] }),
      vault_status: () => syncStore.getState().status,
      ...lists,
    });
    view = render(<BackupSection />);
    await act(async () => button('Відновити з копії…').click());
    await settle();
    await answer('right phrase');
    await answer(true);
    await act(async () => vi.advanceTimersByTime(1999));
    expect(calls).not.toContain('sync_now');
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(calls.filter((c) => c === 'sync_now')).toHaveLength(1);
    signInStore.setState({ account: null });
    syncStore.setState({ status: null });
  });

  it('names what the backup would make this computer trust before it restores anything', async () => {
    const listed = (count: number, names: string[]) => ({ count, names });
    const none = { proxy_commands: listed(0, []), host_cas: listed(0, []), known_hosts: listed(0, []), highlight_rules: 0 };
    const cases: [string, Record<string, unknown> | undefined, string | undefined][] = [
      [
        "someone else's backup with a command, a CA for every host, a pinned key and rules",
        {
          proxy_commands: listed(1, ["gw: sh -c 'id > /tmp/owned' %h"]),
          host_cas: listed(12, ['*', '*.a.test']),
          known_hosts: listed(1, ['bank.example:22']),
          highlight_rules: 2,
        },
        "Копія змінить, чому довіряє цей комп'ютер:\n" +
          'Команди підключення: 1 (Zarn спитає перед першим запуском кожної)\n' +
          "  gw: sh -c 'id > /tmp/owned' %h\n" +
          'Центри сертифікації хостів: 12\n  *\n  *.a.test\n  і ще 10\n' +
          'Закріплені ключі серверів: 1\n  bank.example:22\n' +
          'Правила підсвічування: 2',
      ],
      ['a backup that changes no trust', none, undefined],
      ['an older back end that names nothing', undefined, undefined],
    ];
    for (const [i, [name, trust, code]] of cases.entries()) {
      if (i) view.unmount();
      resetStores();
      const { calls } = backEnd({ backup_inspect: () => ({ ...SUMMARY, trust }) });
      view = render(<BackupSection />);
      await act(async () => button('Відновити з копії…').click());
      await settle();
      await answer('right phrase');
      expect(prompt(), name).toMatchObject({ type: 'confirm', confirmLabel: 'Відновити' });
      expect((prompt() as { code?: string }).code, name).toBe(code);
      await answer(false);
      expect(calls, name).not.toContain('backup_restore');
    }
  });

  it('a cancelled file dialog or phrase prompt ends the flow without a call', async () => {
    const { calls } = backEnd({ 'plugin:dialog|open': () => null });
    view = render(<BackupSection />);
    await act(async () => button('Відновити з копії…').click());
    await settle();
    expect(prompt()).toBeUndefined();
    expect(calls).toEqual(['plugin:dialog|open']);
  });
});
