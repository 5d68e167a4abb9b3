import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../../test/render';
import { seedStores } from '../../test/stores';
import { toast } from './toast';
import { ToastStack } from './ToastStack';

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    seedStores({ toasts: [] });
  });
  afterEach(() => vi.useRealTimers());

  it('each toast leaves 3500 ms after it appeared, in the order raised, newest at the bottom', () => {
    const view = render(<ToastStack />);
    const texts = () => [...view.container.querySelectorAll('.z-toast')].map((el) => el.textContent);
    const errors = () => [...view.container.querySelectorAll('.z-toast-error')].map((el) => el.textContent);

    let first = 0;
    let second = 0;
    act(() => void (first = toast('Збережено')));
    act(() => vi.advanceTimersByTime(1000));
    act(() => void (second = toast('Не вдалося', 'error')));
    expect(second).toBe(first + 1);
    expect(texts()).toEqual(['Збережено', 'Не вдалося']);
    expect(errors()).toEqual(['Не вдалося']);

    act(() => vi.advanceTimersByTime(2499)); // 3499 ms after the first
    expect(texts()).toEqual(['Збережено', 'Не вдалося']);
    act(() => vi.advanceTimersByTime(1)); // 3500 ms after the first
    expect(texts()).toEqual(['Не вдалося']);
    act(() => vi.advanceTimersByTime(999)); // 3499 ms after the second
    expect(texts()).toEqual(['Не вдалося']);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual([]);
    view.unmount();
  });
});
