// The sign-in ping: `auth_ping` at once and every 6 hours while an account is set. Only an
// explicit false signs the view out (the service no longer knows the session); a failed or
// unreachable call changes nothing.
import { api } from '../api/api';
import type { Account } from '../api/records';
import { signInStore } from '../stores/signin';
import { clock, stopAll, type Stop } from './clock';
import { SIGN_IN_PING_EVERY_MS } from './schedule';

export function startSignInPing(account: Account): Stop {
  let stopped = false;
  const ping = async () => {
    let alive: boolean;
    try {
      alive = await api.authPing();
    } catch {
      return;
    }
    // An answer for an account that is no longer the signed-in one changes nothing.
    if (alive === false && !stopped && signInStore.getState().account === account) signInStore.setState({ account: null });
  };
  void ping();
  return stopAll([
    clock.every(SIGN_IN_PING_EVERY_MS, () => void ping()),
    () => {
      stopped = true;
    },
  ]);
}
