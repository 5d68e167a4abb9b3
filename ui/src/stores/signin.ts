// The sign-in gate: whether this build can sign in, who is signed in, and guest mode.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { Account } from '../api/records';

export interface SignInState {
  ready: boolean;
  configured: boolean;
  account: Account | null;
  guest: boolean;
}

export const GUEST_KEY = 'zarn-guest';

function storedGuest(): boolean {
  try {
    return localStorage.getItem(GUEST_KEY) === '1';
  } catch {
    return false;
  }
}

function storage(fn: () => void) {
  try {
    fn();
  } catch {
    // storage errors change nothing the user sees
  }
}

export const signInStore = createStore<SignInState>()(() => ({
  ready: false,
  configured: false,
  account: null,
  guest: storedGuest(),
}));

export function useSignIn<T>(selector: (s: SignInState) => T): T {
  return useStore(signInStore, selector);
}

export const signInActions = {
  set(patch: Partial<SignInState>) {
    signInStore.setState(patch);
  },
  signedIn(account: Account) {
    storage(() => localStorage.removeItem(GUEST_KEY));
    signInStore.setState({ account, guest: false });
  },
  continueAsGuest() {
    storage(() => localStorage.setItem(GUEST_KEY, '1'));
    signInStore.setState({ guest: true });
  },
  async signOut() {
    if (signInStore.getState().account) await api.authLogout().catch(() => undefined);
    storage(() => localStorage.removeItem(GUEST_KEY));
    signInStore.setState({ account: null, guest: false });
  },
  // Asks once; a failure means a build without sign-in.
  async refresh() {
    try {
      const s = await api.authStatus();
      signInStore.setState({ ready: true, configured: !!s.configured, account: s.account ?? null });
    } catch {
      signInStore.setState({ ready: true, configured: false });
    }
  },
};

export function signInMode(s: SignInState): 'google' | 'guest' | null {
  return s.account ? 'google' : s.guest ? 'guest' : null;
}

export function gatePassed(s: SignInState): boolean {
  return s.ready && (!s.configured || s.account !== null || s.guest);
}
