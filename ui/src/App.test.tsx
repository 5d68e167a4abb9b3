import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeAll, describe, expect, it } from 'vitest';
import { App, screenFor } from './App';
import { initLanguage } from './i18n/tr';
import { lockStore } from './stores/lock';
import { signInStore } from './stores/signin';
import { fakeBackEnd } from './test/bridge';

beforeAll(() => {
  initLanguage('uk');
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

describe('screenFor', () => {
  it('waits for both answers and puts the lock above everything', () => {
    const s = (o: object) => ({ ready: true, configured: false, account: null, guest: false, ...o });
    const cases: [object, object, string][] = [
      [{ ready: false }, { known: true, locked: false }, 'blank'],
      [{}, { known: false, locked: false }, 'blank'],
      [{}, { known: true, locked: false }, 'main'],
      [{ guest: true }, { known: true, locked: false }, 'main'],
      [{ configured: true }, { known: true, locked: false }, 'login'],
      [{ configured: true }, { known: true, locked: true }, 'lock'],
      [{ configured: true, account: { email: 'a', name: 'A' } }, { known: true, locked: true }, 'main-locked'],
      [{ configured: false }, { known: true, locked: true }, 'main-locked'],
    ];
    for (const [sign, lock, screen] of cases)
      expect(screenFor(s(sign), lock as { known: boolean; locked: boolean })).toBe(screen);
  });
});

describe('App', () => {
  it('draws nothing until sign-in and lock status are known, then the main layout', async () => {
    let answerAuth: () => void = () => {};
    const authAnswered = new Promise<void>((r) => (answerAuth = r));
    fakeBackEnd({
      auth_status: async () => {
        await authAnswered;
        return { configured: false, account: null };
      },
      list_hosts: () => [],
      list_groups: () => [],
      list_snippets: () => [],
      list_tunnels: () => [],
      list_notes: () => [],
      list_variables: () => [],
      local_shells: () => [],
    });
    signInStore.setState({ ready: false });
    lockStore.setState({ known: false, status: null, locked: false });
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<App />));
    expect(lockStore.getState().known).toBe(true);
    expect(host.innerHTML).toBe('');
    answerAuth();
    await act(async () => {
      await authAnswered;
      await new Promise((r) => setTimeout(r, 0));
    });
    // lock_status is unknown to this back end: the failure counts as known and not locked.
    expect(lockStore.getState()).toEqual({ known: true, status: null, locked: false });
    expect(signInStore.getState().ready).toBe(true);
    expect(host.querySelector('.main-layout')).not.toBeNull();
    expect(host.textContent).toContain('Готовий до підключення');
    expect(host.querySelector('.login-screen')).toBeNull();
    await act(async () => root.unmount());
  });
});
