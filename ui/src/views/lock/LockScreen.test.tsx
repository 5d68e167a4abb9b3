import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { LockStatus } from '../../api/records';
import { lockStore, useLock } from '../../stores/lock';
import { fakeBackEnd } from '../../test/bridge';
import { render, type Rendered } from '../../test/render';
import { DialogFrame } from '../dialogs/DialogFrame';
import { LockScreen } from './LockScreen';

const status = (over: Partial<LockStatus> = {}): LockStatus => ({
  enabled: true, kind: 'pin', auto_minutes: 15, owner_email: null, wait_seconds: 0, locked: true, ...over,
});

let view: Rendered;
const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel)!;
const buttonByText = (text: string) =>
  [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.includes(text))!;
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeAll(() => initLanguage('uk'));
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  view?.unmount();
  vi.useRealTimers();
});

describe('LockScreen', () => {
  it('keeps only digits of a PIN, counts wrong entries down and waits after the fifth', async () => {
    let fails = 0;
    const tried: unknown[] = [];
    fakeBackEnd({
      lock_unlock: (args) => {
        tried.push(args.secret);
        fails++;
        return { ok: false, attempts_left: Math.max(0, 5 - fails), wait_seconds: fails >= 5 ? 30 : 0 };
      },
    });
    lockStore.setState({ known: true, status: status(), locked: true });
    view = render(<LockScreen />);
    const input = $<HTMLInputElement>('input');
    type(input, '12a3b4');
    expect(input.value).toBe('1234');
    for (let i = 1; i <= 5; i++) {
      type(input, '1234');
      await act(async () => buttonByText('Розблокувати').click());
      await settle();
    }
    expect(tried).toEqual(['1234', '1234', '1234', '1234', '1234']);
    expect(input.value).toBe('');
    expect(view.container.textContent).toContain('Забагато спроб');
    expect(view.container.textContent).toContain('Наступна спроба через 30 с');
    expect(input.disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(29_000));
    expect(view.container.textContent).toContain('Наступна спроба через 1 с');
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(input.disabled).toBe(false);
  });

  it('shows the remaining attempts and starts a running wait from the status', async () => {
    fakeBackEnd({ lock_unlock: () => ({ ok: false, attempts_left: 3, wait_seconds: 0 }) });
    lockStore.setState({ known: true, status: status({ kind: 'password', wait_seconds: 12 }), locked: true });
    view = render(<LockScreen />);
    expect(view.container.textContent).toContain('Наступна спроба через 12 с');
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    const input = $<HTMLInputElement>('input');
    expect(input.placeholder).toBe('Пароль');
    type(input, 'pass word');
    expect(input.value).toBe('pass word');
    await act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    expect(view.container.textContent).toContain('Неправильно. Залишилось спроб: 3');
  });

  it('offers only the wipe without an owner, enabled once the word is typed in any case', async () => {
    const calls = fakeBackEnd({ lock_wipe: () => null });
    const reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload });
    lockStore.setState({ known: true, status: status(), locked: true });
    view = render(<LockScreen />);
    await act(async () => buttonByText('Забули PIN?').click());
    expect(view.container.textContent).toContain('Блокування вмикали в гостьовому режимі');
    expect(buttonByText('Увійти через Google')).toBeUndefined();
    await act(async () => buttonByText("Скинути Zarn на цьому комп'ютері").click());
    const wipe = buttonByText('Скинути Zarn');
    const input = $<HTMLInputElement>('input');
    expect(input.placeholder).toBe('Введіть СКИНУТИ, щоб підтвердити');
    type(input, 'скину');
    expect(wipe.disabled).toBe(true);
    type(input, '  сКинути ');
    expect(wipe.disabled).toBe(false);
    localStorage.setItem('x', '1');
    await act(async () => wipe.click());
    await settle();
    expect(calls).toEqual(['lock_wipe']);
    expect(localStorage.getItem('x')).toBeNull();
    expect(reload).toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it('takes the keys from the terminal at once, and gives them back after the unlock', async () => {
    fakeBackEnd({ lock_unlock: () => ({ ok: true, attempts_left: 5, wait_seconds: 0 }), lock_status: () => status({ locked: false }) });
    const terminal = document.createElement('textarea');
    document.body.appendChild(terminal);
    terminal.focus();
    lockStore.setState({ known: true, status: status(), locked: true });
    function Shown() {
      return useLock((s) => s.locked) ? <LockScreen /> : null;
    }
    view = render(<Shown />);
    // No waiting for the field's own timers: a key typed right after the lock goes to it.
    expect(document.activeElement).toBe($('input'));
    type($<HTMLInputElement>('input'), '2580');
    await act(async () => buttonByText('Розблокувати').click());
    await settle();
    expect(view.container.querySelector('.lock-screen')).toBeNull();
    expect(document.activeElement).toBe(terminal);
    terminal.remove();
  });

  it('a dialog left open under the lock has the focus again after the unlock', async () => {
    fakeBackEnd({ lock_unlock: () => ({ ok: true, attempts_left: 5, wait_seconds: 0 }), lock_status: () => status({ locked: false }) });
    lockStore.setState({ known: true, status: status(), locked: false });
    function Layout() {
      const locked = useLock((s) => s.locked);
      return (
        <>
          <div inert={locked}>
            <DialogFrame title="Налаштування" onClose={() => undefined}>
              <button data-inside>Тема</button>
            </DialogFrame>
          </div>
          {locked && <LockScreen />}
        </>
      );
    }
    view = render(<Layout />);
    const inside = $('[data-inside]');
    act(() => inside.focus());
    act(() => lockStore.setState({ locked: true }));
    expect(document.activeElement).toBe($('.lock-screen input'));
    type($<HTMLInputElement>('.lock-screen input'), '2580');
    await act(async () => buttonByText('Розблокувати').click());
    await settle();
    expect(view.container.querySelector('.lock-screen')).toBeNull();
    expect(document.activeElement).toBe(inside);
  });
});

