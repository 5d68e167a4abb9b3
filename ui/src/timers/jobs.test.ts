// The page's jobs together on one fake clock: every job starts, none calls a command of an area
// that is not built, and their stop leaves no timer and no listener behind; the account jobs
// follow the signed-in account.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Account, LockStatus } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { lockStore } from '../stores/lock';
import { settingsStore } from '../stores/settings';
import { signInStore } from '../stores/signin';
import { tabActions } from '../stores/tabStore';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { startAccountJobs, type AccountJob } from './accountJobs';
import { PAGE_JOBS, startTimers } from './jobs';

beforeAll(() => initLanguage('uk'));

const LOCK: LockStatus = { enabled: true, kind: 'pin', auto_minutes: 1, owner_email: null, wait_seconds: 0, locked: false };

let calls: string[];
let stop: () => void = () => undefined;

beforeEach(() => {
  vi.useFakeTimers();
  resetStores({ hosts: [hostRow('web', { hostname: 'web.example' }), hostRow('db', { hostname: 'db.example' })], hostsLoaded: true, tunnelStatus: { t1: { tunnel_id: 't1' } } });
  tabActions.updateTab(tabActions.openTab('web'), { status: 'connected', sessionId: 'ssh-1' });
  settingsStore.getState().set({ hostReach: true, autoUpdate: true });
  lockStore.setState({ known: true, status: LOCK, locked: false });
  signInStore.setState({ ready: true, configured: false, account: null, guest: false });
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('the page jobs', () => {
  it('call only the commands of the jobs whose areas exist, and stop without a trace', async () => {
    // The only answers the back end gives; anything else is rejected as unknown.
    calls = fakeBackEnd({
      tunnel_status: () => [{ tunnel_id: 't1', host_id: 'web' }],
      ssh_probe: () => true,
      tunnel_links_probe: () => null,
      hosts_reach: ({ hostIds }) => (hostIds as string[]).map((id) => ({ id, ms: 3, error: null })),
      secret_reminders: () => [],
      host_certs: () => [],
      lock_engage: () => null,
    });
    stop = startTimers();
    for (let minute = 0; minute < 60; minute++) {
      await vi.advanceTimersByTimeAsync(60_000);
      for (const [target, type] of [[window, 'focus'], [window, 'online'], [document, 'visibilitychange']] as const) target.dispatchEvent(new Event(type));
    }
    const seams = PAGE_JOBS.filter((j) => j.seam).flatMap((j) => j.commands);
    expect(new Set(calls)).toEqual(new Set(['tunnel_status', 'ssh_probe', 'tunnel_links_probe', 'hosts_reach', 'secret_reminders', 'host_certs', 'lock_engage']));
    expect(calls.filter((c) => seams.includes(c) || c === 'devices_check')).toEqual([]);

    stop();
    expect(vi.getTimerCount()).toBe(0);
    const made = calls.length;
    for (const [target, type] of [[window, 'focus'], [window, 'online'], [document, 'visibilitychange'], [window, 'keydown']] as const) target.dispatchEvent(new Event(type));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(calls.length).toBe(made);
  });
});

describe('the account jobs', () => {
  const ANNA: Account = { email: 'anna@example.com', name: 'Anna' };
  const BOB: Account = { email: 'bob@example.com', name: 'Bob' };
  let log: string[];
  const job = (name: string): AccountJob => ({
    name,
    start: (account) => {
      log.push(`${name} start ${account.email}`);
      return () => log.push(`${name} stop ${account.email}`);
    },
  });

  it('start when an account is set, start again for another one, and stop when it is cleared', () => {
    log = [];
    stop = startAccountJobs([job('ping'), job('sync')]);
    expect(log).toEqual([]);
    signInStore.setState({ account: ANNA });
    signInStore.setState({ guest: false });
    expect(log).toEqual(['ping start anna@example.com', 'sync start anna@example.com']);
    log = [];
    signInStore.setState({ account: BOB });
    expect(log).toEqual(['sync stop anna@example.com', 'ping stop anna@example.com', 'ping start bob@example.com', 'sync start bob@example.com']);
    log = [];
    signInStore.setState({ account: null });
    stop();
    expect(log).toEqual(['sync stop bob@example.com', 'ping stop bob@example.com']);
  });

  it('start at once for an account already known, and stop with the page', () => {
    log = [];
    signInStore.setState({ account: ANNA });
    stop = startAccountJobs([job('ping')]);
    stop();
    signInStore.setState({ account: BOB });
    expect(log).toEqual(['ping start anna@example.com', 'ping stop anna@example.com']);
  });
});
