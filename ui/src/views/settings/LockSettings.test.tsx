import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { LockStatus } from '../../api/records';
import { lockStore } from '../../stores/lock';
import { fakeBackEnd } from '../../test/bridge';
import { render, type Rendered } from '../../test/render';
import { LockSettings } from './LockSettings';

let view: Rendered;
const inputs = () => [...view.container.querySelectorAll<HTMLInputElement>('input.ls-input')];
const button = (text: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!;
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const status = (over: Partial<LockStatus>): LockStatus => ({
  enabled: false, kind: null, auto_minutes: 15, owner_email: null, wait_seconds: 0, locked: false, ...over,
});

beforeAll(() => initLanguage('uk'));
afterEach(() => view.unmount());

describe('LockSettings', () => {
  it('sets up a PIN only when both fields hold the same 4-12 digits', async () => {
    const calls = fakeBackEnd({ lock_setup: () => null, lock_status: () => status({ enabled: true, kind: 'pin' }) });
    lockStore.setState({ known: true, status: status({}), locked: false });
    view = render(<LockSettings />);
    await act(async () => view.container.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    const [first, second] = inputs();
    type(first, '12ab34567890123');
    expect(first.value).toBe('123456789012');
    type(second, '1234');
    expect(view.container.textContent).toContain('Не збігається');
    expect(button('Зберегти').disabled).toBe(true);
    type(first, '1234');
    expect(view.container.textContent).not.toContain('Не збігається');
    expect(button('Зберегти').disabled).toBe(false);
    await act(async () => button('Зберегти').click());
    await settle();
    expect(calls).toEqual(['lock_setup', 'lock_status']);
    expect(lockStore.getState().status?.enabled).toBe(true);
  });

  it('shows the switch and the chosen kind of secret, and the new fields follow the kind', async () => {
    fakeBackEnd({});
    lockStore.setState({ known: true, status: status({}), locked: false });
    view = render(<LockSettings />);
    const toggle = () => view.container.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    await act(async () => toggle().click());
    const kinds = () => [...view.container.querySelectorAll<HTMLButtonElement>('[role="radio"]')].map((b) => [b.textContent, b.getAttribute('aria-checked'), b.classList.contains('setting-seg-on')]);
    expect(kinds()).toEqual([['PIN-код', 'true', true], ['Пароль', 'false', false]]);
    expect(inputs()[0].placeholder).toBe('Новий PIN (4–12 цифр)');
    await act(async () => button('Пароль').click());
    expect(kinds()).toEqual([['PIN-код', 'false', false], ['Пароль', 'true', true]]);
    expect(inputs()[0].placeholder).toBe('Новий пароль (від 6 символів)');
  });

  it('turning the switch off asks for the current secret and keeps the lock on a wrong one', async () => {
    const calls = fakeBackEnd({ lock_disable: () => ({ ok: false, attempts_left: 4, wait_seconds: 0 }) });
    lockStore.setState({ known: true, status: status({ enabled: true, kind: 'password' }), locked: false });
    view = render(<LockSettings />);
    expect(view.container.textContent).toContain('Змінити пароль');
    await act(async () => view.container.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    const [current] = inputs();
    expect(current.placeholder).toBe('Поточний пароль');
    expect(button('Вимкнути').disabled).toBe(true);
    type(current, 'wrong-one');
    await act(async () => button('Вимкнути').click());
    await settle();
    expect(calls).toEqual(['lock_disable']);
    expect(view.container.textContent).toContain('Неправильно. Залишилось спроб: 4');
    expect(lockStore.getState().status?.enabled).toBe(true);
  });

  it('a lock drops what was typed into its fields', async () => {
    fakeBackEnd({});
    const cases: [string, LockStatus, string[]][] = [
      ['a new PIN', status({}), ['58203917', '58203917']],
      ['the current password', status({ enabled: true, kind: 'password' }), ['my-current-secret']],
    ];
    for (const [i, [name, st, typed]] of cases.entries()) {
      if (i) view.unmount();
      lockStore.setState({ known: true, status: st, locked: false });
      view = render(<LockSettings />);
      await act(async () => view.container.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
      inputs().forEach((input, n) => type(input, typed[n]));
      expect(inputs().map((x) => x.value), name).toEqual(typed);
      await act(async () => lockStore.setState({ locked: true }));
      expect(inputs(), name).toEqual([]);
      await act(async () => lockStore.setState({ locked: false }));
      await act(async () => view.container.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
      expect(inputs().every((x) => x.value === ''), name).toBe(true);
    }
  });
});
