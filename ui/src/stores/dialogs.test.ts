import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetStores } from '../test/stores';
import { dialogActions, dialogStore } from './dialogs';

beforeEach(() => resetStores());
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('vanish 3500 ms after each was raised, in order', () => {
    vi.useFakeTimers();
    dialogActions.toast('first');
    vi.advanceTimersByTime(1000);
    dialogActions.toast('second', 'error');
    vi.advanceTimersByTime(2499);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['first', 'second']);
    vi.advanceTimersByTime(1);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(dialogStore.getState().toasts).toEqual([]);
  });
});
