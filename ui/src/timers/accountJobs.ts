// The jobs tied to the signed-in account: started when SignInStore's account becomes set, stopped
// when it changes or is cleared; a new account starts them again from the beginning.
import type { Account } from '../api/records';
import { signInStore } from '../stores/signin';
import { stopAll, type Stop } from './clock';

export interface AccountJob {
  name: string;
  start(account: Account): Stop;
}

const none: Stop = () => undefined;

export function startAccountJobs(jobs: readonly AccountJob[]): Stop {
  let current: Account | null = null;
  let stopJobs = none;
  const follow = (account: Account | null) => {
    if (account === current) return;
    stopJobs();
    stopJobs = none;
    current = account;
    if (account) stopJobs = stopAll(jobs.map((job) => job.start(account)));
  };
  follow(signInStore.getState().account);
  const off = signInStore.subscribe((s) => follow(s.account));
  return () => {
    off();
    follow(null);
  };
}
