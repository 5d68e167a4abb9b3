import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __resetClipboardForTest } from '../../terminal/clipboard';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { StrengthMeter } from './parts';
import { REVEAL_MS, SecretReveal } from './SecretReveal';
import { VaultDialogs } from './VaultDialogs';
import { setVaultHooks } from './vaultHooks';

let view: Rendered | undefined;
const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const inputs = () => [...document.querySelectorAll<HTMLInputElement>('.z-dialog input[type="password"], [data-secret-reveal] input')];
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await advance(0);
};
const strong = () => ({ score: 4, acceptable: true, warning: null });

function backEnd(extra: Record<string, Responder> = {}) {
  const strength: string[] = [];
  const calls = fakeBackEnd({
    password_strength: (a) => {
      strength.push(a.password as string);
      return (a.password as string).length >= 10 ? strong() : { score: 0, acceptable: false, warning: 'Закороткий' };
    },
    ...extra,
  });
  return { calls, strength };
}

beforeAll(() => initLanguage('uk'));
// What the dialogs asked of the sync loop, in order.
let runs: string[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  runs = [];
  setVaultHooks({ refreshStatus: async () => void runs.push('status'), syncNow: async () => void runs.push('sync') });
  __resetClipboardForTest();
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

const segments = () => [...document.querySelectorAll('[data-segment]')].map((s) => s.getAttribute('data-segment'));

describe('the strength meter', () => {
  it.each([
    [null, ['off', 'off', 'off', 'off'], 'Щонайменше 10 символів. Найкраще — кілька випадкових слів.'],
    [{ score: 0, acceptable: false, warning: 'Надто просто' }, ['danger', 'off', 'off', 'off'], 'Надто просто'],
    [{ score: 2, acceptable: false, warning: 'Ще трохи' }, ['warning', 'warning', 'off', 'off'], 'Ще трохи'],
    [{ score: 4, acceptable: true, warning: null }, ['good', 'good', 'good', 'good'], 'Надійний пароль'],
  ])('colours %j as %j with its hint', (result, lit, hint) => {
    view = render(<StrengthMeter result={result} />);
    expect(segments()).toEqual(lit);
    expect($('.vault-meter-hint').textContent).toBe(hint);
  });
});

describe('the create and recovery-key dialogs', () => {
  it('asks the strength once per pause, holds the button on a different repeat, and clears on an empty field', async () => {
    const { strength } = backEnd();
    view = render(<VaultDialogs />);
    act(() => dialogActions.openVault('create'));
    const [first, repeat] = inputs();
    for (const text of ['c', 'co', 'cor', 'correct horse']) {
      type(first, text);
      await advance(150);
    }
    expect(strength).toEqual([]);
    await advance(200);
    expect(strength).toEqual(['correct horse']);
    expect(segments()).toEqual(['good', 'good', 'good', 'good']);
    type(repeat, 'correct house');
    expect(document.body.textContent).toContain('Паролі не збігаються');
    expect(button('Створити сейф').disabled).toBe(true);
    type(repeat, 'correct horse');
    expect(document.body.textContent).not.toContain('Паролі не збігаються');
    expect(button('Створити сейф').disabled).toBe(false);
    // Until the new text is judged, the verdict on the old one passes nothing.
    type(first, 'abc');
    type(repeat, 'abc');
    expect(button('Створити сейф').disabled).toBe(true);
    await advance(200);
    expect(strength).toEqual(['correct horse', 'abc']);
    expect(segments()).toEqual(['danger', 'off', 'off', 'off']);
    expect(button('Створити сейф').disabled).toBe(true);
    type(first, '');
    await advance(500);
    expect(strength).toEqual(['correct horse', 'abc']);
    expect(segments()).toEqual(['off', 'off', 'off', 'off']);
    expect(button('Створити сейф').disabled).toBe(true);
  });

  it('creates, shows the key once, copies and saves it, and closes only once the box is ticked', async () => {
    let picked: string | null = null;
    const { calls } = backEnd({
      vault_create: (a) => {
        expect(a).toEqual({ password: 'correct horse', remember: true });
        return { recovery_key: 'ZARN-AAAAA-BBBBB' };
      },
      'plugin:clipboard-manager|write_text': () => null,
      'plugin:dialog|save': (a) => {
        expect(a).toEqual({ options: { title: 'Зберегти ключ відновлення', defaultPath: 'Zarn-ключ-відновлення.txt' } });
        return picked;
      },
      save_recovery_file: () => null,
    });
    view = render(<VaultDialogs />);
    act(() => dialogActions.openVault('create'));
    const [first, repeat] = inputs();
    type(first, 'correct horse');
    type(repeat, 'correct horse');
    await advance(200);
    await click(button('Створити сейф'));
    expect(dialogStore.getState().vault).toEqual({ kind: 'recovery-key', key: 'ZARN-AAAAA-BBBBB', fresh: true });
    expect(runs).toEqual(['status']);
    expect($('[data-recovery-key]').textContent).toBe('ZARN-AAAAA-BBBBB');

    await click(button('Копіювати'));
    expect(button('Скопійовано')).toBeTruthy();
    await advance(1500);
    expect(button('Копіювати')).toBeTruthy();

    await click(button('Зберегти у файл'));
    expect(calls).not.toContain('save_recovery_file');
    expect(dialogStore.getState().toasts).toEqual([]);
    picked = '/tmp/key.txt';
    await click(button('Зберегти у файл'));
    expect(calls.filter((c) => c === 'save_recovery_file')).toHaveLength(1);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Ключ відновлення збережено у файл']);

    fire(document.activeElement ?? document.body, key('Escape'));
    await click($('.z-dialog [aria-label="Закрити"]'));
    expect(button('Готово').disabled).toBe(true);
    expect(dialogStore.getState().vault?.kind).toBe('recovery-key');
    expect(runs).toEqual(['status']);
    await click($<HTMLInputElement>('.z-dialog input[type="checkbox"]'));
    await click(button('Готово'));
    expect(dialogStore.getState().vault).toBeNull();
    expect(runs).toEqual(['status', 'sync']);
  });
  it.each([
    [true, false, ['sync']],
    [false, true, []],
  ])('a key shown fresh %s says the previous one works no more: %s, and done runs %j', async (fresh, notice, after) => {
    backEnd();
    view = render(<VaultDialogs />);
    act(() => dialogActions.setVaultDialog({ kind: 'recovery-key', key: 'ZARN-CCCCC', fresh }));
    expect(document.body.textContent!.includes('Попередній ключ відновлення більше не діє.')).toBe(notice);
    await click($<HTMLInputElement>('.z-dialog input[type="checkbox"]'));
    fire(document.body, key('Escape'));
    await advance(0);
    expect(dialogStore.getState().vault).toBeNull();
    expect(runs).toEqual(after);
  });
});

describe('unlock, recover and change', () => {
  it('shows a refused unlock in the box, unlocks and syncs, and goes to recover and back', async () => {
    const { calls } = backEnd({
      vault_unlock: (a) => {
        if (a.password !== 'right') throw { kind: 'invalid', message: 'Неправильний майстер-пароль' };
        return null;
      },
    });
    view = render(<VaultDialogs />);
    act(() => dialogActions.openVault('unlock'));
    expect(button('Розблокувати').disabled).toBe(true);
    const [field] = inputs();
    type(field, 'wrong');
    await click(button('Розблокувати'));
    expect($('.vault-error').textContent).toBe('Неправильний майстер-пароль');
    expect(dialogStore.getState().vault?.kind).toBe('unlock');
    await click(button('Забули пароль? Використати ключ відновлення'));
    expect(dialogStore.getState().vault?.kind).toBe('recover');
    expect(button('Відновити').disabled).toBe(true);
    await click(button('Назад'));
    type(inputs()[0], 'right');
    await act(async () => $<HTMLFormElement>('.z-dialog form').requestSubmit());
    await advance(0);
    expect(dialogStore.getState().vault).toBeNull();
    expect(calls.filter((c) => c === 'vault_unlock')).toHaveLength(2);
    expect(runs).toEqual(['status', 'sync']);
  });

  it.each([
    ['recover', 'Відновити', 'vault_recover', 'Доступ відновлено, майстер-пароль змінено', 1],
    ['change', 'Змінити', 'vault_change_password', 'Майстер-пароль змінено', 0],
  ] as const)('%s sends the new password, toasts and closes', async (kind, action, cmd, toast, syncs) => {
    const sent: unknown[] = [];
    backEnd({ [cmd]: (a) => (sent.push(a), null) });
    view = render(<VaultDialogs />);
    act(() => dialogActions.openVault(kind));
    if (kind === 'recover') type($<HTMLInputElement>('.z-dialog input.vault-mono'), ' zarn-aaaaa ');
    const [first, repeat] = inputs();
    type(first, 'correct horse');
    type(repeat, 'correct horse');
    await advance(200);
    await click(button(action));
    expect(sent).toEqual([kind === 'recover' ? { recoveryKey: ' zarn-aaaaa ', newPassword: 'correct horse', remember: true } : { newPassword: 'correct horse' }]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual([toast]);
    expect(dialogStore.getState().vault).toBeNull();
    expect(runs.filter((r) => r === 'sync')).toHaveLength(syncs);
  });
});

describe('SecretReveal', () => {
  it('asks the PIN, counts a wrong one down, waits when told, shows the secret and hides it after 30 s', async () => {
    const sent: unknown[] = [];
    fakeBackEnd({
      host_reveal_secret: (a) => {
        sent.push(a.confirm);
        if (a.confirm === '1234') return { secret: 's3cret', need: null, attempts_left: 5, wait_seconds: 0 };
        if (a.confirm === '0000') return { secret: null, need: 'pin', attempts_left: 0, wait_seconds: 30 };
        return { secret: null, need: 'pin', attempts_left: a.confirm === null ? 5 : 4, wait_seconds: 0 };
      },
    });
    view = render(<SecretReveal hostId="h1" isPassword />);
    await click(button('Показати збережений пароль'));
    expect(document.body.textContent).toContain('Введіть PIN Zarn, щоб побачити збережений пароль');
    const pin = $<HTMLInputElement>('[aria-label="PIN Zarn"]');
    expect(pin.inputMode).toBe('numeric');
    expect(button('Показати').disabled).toBe(true);
    type(pin, '9999');
    await click(button('Показати'));
    expect($('[role="alert"]').textContent).toBe('Неправильний PIN. Залишилось спроб: 4');
    expect($<HTMLInputElement>('[aria-label="PIN Zarn"]').value).toBe('');
    type($<HTMLInputElement>('[aria-label="PIN Zarn"]'), '0000');
    await click(button('Показати'));
    expect($('[role="alert"]').textContent).toBe('Забагато спроб — зачекайте 30 с');
    type($<HTMLInputElement>('[aria-label="PIN Zarn"]'), '1234');
    await click(button('Показати'));
    expect(sent).toEqual([null, '9999', '0000', '1234']);
    expect($('.vault-secret').textContent).toBe('s3cret');
    expect(document.body.textContent).toContain('Сховається сам за 30 секунд');
    await advance(REVEAL_MS - 1);
    expect($('.vault-secret')).not.toBeNull();
    await advance(1);
    expect(document.querySelector('.vault-secret')).toBeNull();
    expect(button('Показати збережений пароль')).toBeTruthy();
  });

  it('names a passphrase and the lock password, takes Enter in the field, and cancelling clears the question', async () => {
    fakeBackEnd({ host_reveal_secret: () => ({ secret: null, need: 'password', attempts_left: 5, wait_seconds: 0 }) });
    view = render(<SecretReveal hostId="h1" isPassword={false} />);
    await click(button('Показати збережену passphrase'));
    expect(document.body.textContent).toContain('Введіть пароль блокування Zarn, щоб побачити збережений пароль');
    const field = $<HTMLInputElement>('[aria-label="Пароль блокування Zarn"]');
    type(field, 'x');
    const enter = key('Enter');
    await act(async () => fire(field, enter));
    await advance(0);
    // Taken here, so the host editor around it does not save on it.
    expect(enter.defaultPrevented).toBe(true);
    expect($('[role="alert"]').textContent).toBe('Неправильний пароль Zarn. Залишилось спроб: 5');
    await click(button('Скасувати'));
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(button('Показати збережену passphrase')).toBeTruthy();
  });
});
