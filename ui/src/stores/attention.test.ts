import { afterEach, describe, expect, it, vi } from 'vitest';
import { notifyAttention, resetNotificationPermission, type AttentionTarget } from './attention';

function target(activeTabId: string, split: string[]) {
  return { activeTabId, split, setNotice: vi.fn(), toast: vi.fn() } satisfies AttentionTarget;
}

describe('notifyAttention', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    resetNotificationPermission();
  });

  it('a tab in the visible split while the window is focused gets no badge and no toast', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const t = target('a', ['a', 'b']);
    notifyAttention('b', { title: 'Готово', body: 'make', kind: 'done' }, t);
    expect(t.setNotice).not.toHaveBeenCalled();
    expect(t.toast).not.toHaveBeenCalled();
  });

  it('a background tab while focused gets the badge and a toast', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const t = target('a', ['b', 'c']); // split without the active tab is not on screen
    notifyAttention('b', { title: 'Помилка', body: 'make', kind: 'fail' }, t);
    expect(t.setNotice).toHaveBeenCalledWith('b', { kind: 'fail', text: 'Помилка\nmake' });
    expect(t.toast).toHaveBeenCalledWith('Помилка. make', 'error');
  });

  it('a background tab while unfocused gets the badge and a system notification, not a toast', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const shown: unknown[] = [];
    const requestPermission = vi.fn(async () => 'granted' as const);
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function Notification(title: string, options: NotificationOptions) {
          shown.push([title, options.body]);
        },
        { permission: 'default', requestPermission },
      ),
    );
    const t = target('a', []);
    notifyAttention('b', { title: 'Чекає', body: '', kind: 'waiting' }, t);
    notifyAttention('b', { title: 'Готово', body: 'ls', kind: 'done' }, t);
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    expect(shown).toEqual([['Чекає', ''], ['Готово', 'ls']]);
    expect(t.setNotice).toHaveBeenNthCalledWith(1, 'b', { kind: 'waiting', text: 'Чекає' });
    expect(t.toast).not.toHaveBeenCalled();
    expect(requestPermission).toHaveBeenCalledTimes(1); // asked once for the page
  });
});
