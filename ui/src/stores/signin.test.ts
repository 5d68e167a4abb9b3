// The sign-in store against the page's local storage, also where the storage refuses: each
// case is a page load of its own, since the guest flag is read when the store is made.
import { afterEach, describe, expect, it, vi } from 'vitest';

async function pageLoad() {
  vi.resetModules();
  const [signin, bridge] = await Promise.all([import('./signin'), import('../test/bridge')]);
  return { ...signin, bridge };
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('signInStore', () => {
  it('is a guest only for a stored "1", and a storage that cannot be read means no guest', async () => {
    const cases: [string | null, boolean, boolean][] = [
      [null, false, false],
      ['1', false, true],
      ['1 ', false, false],
      ['true', false, false],
      ['1', true, false],
    ];
    for (const [stored, refuses, guest] of cases) {
      if (stored !== null) localStorage.setItem('zarn-guest', stored);
      if (refuses)
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
          throw new DOMException('denied', 'SecurityError');
        });
      const s = await pageLoad();
      expect([stored, refuses, s.signInStore.getState().guest]).toEqual([stored, refuses, guest]);
      vi.restoreAllMocks();
      localStorage.clear();
    }
  });

  it('signs in, goes on as a guest and signs out, whatever the storage says', async () => {
    for (const refuses of [false, true]) {
      const s = await pageLoad();
      const logouts: number[] = [];
      s.bridge.fakeBackEnd({
        auth_logout: () => {
          logouts.push(1);
          throw { kind: 'connection', message: 'offline' };
        },
      });
      if (refuses)
        for (const m of ['setItem', 'removeItem'] as const)
          vi.spyOn(Storage.prototype, m).mockImplementation(() => {
            throw new DOMException('full', 'QuotaExceededError');
          });
      const state = () => {
        const { account, guest } = s.signInStore.getState();
        return { account, guest, mode: s.signInMode(s.signInStore.getState()), stored: localStorage.getItem('zarn-guest') };
      };
      const account = { email: 'anna@example.com', name: null };
      s.signInActions.continueAsGuest();
      expect(state()).toEqual({ account: null, guest: true, mode: 'guest', stored: refuses ? null : '1' });
      // A guest who signs out calls nothing: there is no session to end.
      await s.signInActions.signOut();
      expect([state(), logouts.length]).toEqual([{ account: null, guest: false, mode: null, stored: null }, 0]);
      s.signInActions.continueAsGuest();
      s.signInActions.signedIn(account);
      expect(state()).toEqual({ account, guest: false, mode: 'google', stored: null });
      // The service's failure to end the session does not keep the view signed in.
      await s.signInActions.signOut();
      expect([state(), logouts.length]).toEqual([{ account: null, guest: false, mode: null, stored: null }, 1]);
      vi.restoreAllMocks();
    }
  });
});
